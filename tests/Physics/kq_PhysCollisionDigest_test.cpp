// The rows of many random body-pair and body-against-world scenes, every
// field as bit patterns, folded into one digest per group and compared with
// the digest recorded from the code before its speed work: quicker code must
// answer exactly as before (rows, points, normals, fractions, the faces'
// flags and the intersection words), in both builds.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>

#include "kq_PhysBodyPairs.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_PhysWorldSupport.h"

using namespace worldfix;

namespace {

// Runs seeded scenes through the collision code and hashes what comes back; one Digest carries on
// through all scenes of a group. The seed alone fixes the forms, poses and options, so the order
// of the draws and of the Add calls is part of the recorded values: inserting, dropping or
// swapping one changes the digests. PairScene calls the body-pair collision directly, while
// WorldScene goes through the Mover, World and Collide helpers. Floats enter as raw bits, so even
// 0 and -0 count as different. Both tests also count the scenes with contacts, so that a digest of
// empty answers cannot pass.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// FNV-1a over 32-bit words.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Add(uint32_t w) {
    // Bytes are taken low first by shifting, so the digest does not depend on the machine's byte
    // order. The product wraps modulo 2^64.
    for (int i = 0; i < 4; i++) {
      h ^= (w >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  // With overloads for uint32_t and float, a plain int argument would be ambiguous, which is why
  // callers cast.
  void Add(float f) { Add(Bits(f)); }
  void Add(const kqV3& v) {
    for (float f : v.v) Add(f);
  }
};

// Inputs from an integer generator, the same in both builds: uniform
// floats with 2^-20 steps.
struct Inputs {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
  // Uses the top 20 bits, as the low bits of such a generator repeat quickly. They fit a float
  // exactly: a draw of 524288 is 0.5, so In(-1, 1) gives 0.
  float In(float lo, float hi) {
    return lo + (hi - lo) * (float)(Next() >> 12) * (1.0f / 1048576.0f);
  }
};

// A rotation from a random quaternion, normalised with sqrtf; a spread
// of 0 gives the identity.
kqM34 Pose(Inputs* in, kqV3 at, float spread) {
  float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  // Three numbers are drawn even for a spread of 0, so the later draws of a scene do not shift.
  // The first component stays 1, which keeps n at 1 or more and the division valid.
  for (int i = 1; i < 4; i++) q[i] = in->In(-spread, spread);
  const float n = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const float w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  kqM34 m;
  // The first three rows are the images of the axes and the fourth is the position. For a quarter
  // turn about z, w = z = 0.7071 and row 0 becomes (0, 1, 0).
  m.row[0] = P3(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
  m.row[1] = P3(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
  m.row[2] = P3(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
  m.row[3] = at;
  return m;
}

kqV3 Around(Inputs* in, float r) { return P3(in->In(-r, r), in->In(-r, r), in->In(-r, r)); }

// The values index kWorldDigests and enter the seeds, so reordering them invalidates the recorded
// digests.
enum Kind { kBox, kSphere, kCapsule, kHull, kRounded, kKinds };

kqForm* MakeForm(FormMaker* make, Inputs* in, int kind) {
  switch (kind) {
    case kBox: {
      const kqV3 h = P3(in->In(0.2f, 1.5f), in->In(0.2f, 1.0f), in->In(0.2f, 1.5f));
      return make->Box(P3(-h.v[0], -h.v[1], -h.v[2]), h);
    }
    case kSphere: return make->Sphere(Around(in, 0.1f), in->In(0.1f, 0.8f));
    case kCapsule: {
      const float half = in->In(0.1f, 0.9f);
      return make->TicTac(P3(-half, in->In(-0.1f, 0.1f), 0), P3(half, 0, in->In(-0.1f, 0.1f)),
                          in->In(0.1f, 0.5f));
    }
    case kHull:
    case kRounded: {
      std::vector<kqV3> points;
      // The ten points are drawn before the rounding, so a hull and a rounded hull from the same
      // state share their points.
      for (int i = 0; i < 10; i++) points.push_back(Around(in, 0.6f));
      return kind == kHull ? make->Hull(points)
                           : make->Hull(points, KQ_FORM_ROUNDED_POLYHEDRON, in->In(0.02f, 0.2f));
    }
  }
  return nullptr;
}

struct PairBody {
  kqPhysBody body;
  kqM34 end;
};

class PhysCollisionDigest : public FormTest {
protected:
  void SetUp() override {
    // The base runs first, so it cannot replace the tolerance set next.
    FormTest::SetUp();
    kqgPhys_tolerance2 = 0.015f;
  }

  kqPhysBody* Body(kqForm* form, float inverse_mass, const kqM34& start, const kqM34& end) {
    // The body keeps a pointer to the end pose in its own record, and the caller holds the first
    // body while adding the second, so records must not move.
    bodies_.emplace_back();
    PairBody& pb = bodies_.back();
    memset(&pb.body, 0, sizeof pb.body);
    pb.end = end;
    pb.body.shape = make.Shape({form});
    pb.body.mass = 1.0f / inverse_mass;
    pb.body.inverse_mass = inverse_mass;
    pb.body.dyn_matrix = start;
    pb.body.transform = &pb.end;
    // A ring of one: the body is its own successor.
    pb.body.ring_next = &pb.body;
    return &pb.body;
  }

  // Body B moves toward A (standing, or moving a little) from about
  // 1.5 m to a place near A's surface, turning on the way.
  void PairScene(Digest* d, int ka, int kb, uint32_t seed, int* touching) {
    Inputs in = {seed};
    kqForm* fa = MakeForm(&make, &in, ka);
    kqForm* fb = MakeForm(&make, &in, kb);
    // The low seed bits choose the variant: both zero means no rotation, bit 2 keeps A standing,
    // and bit 3 gives A an inverse mass of 0.5, that is a mass of 2.
    const float spread = (seed & 3) == 0 ? 0.0f : 0.6f;
    const kqM34 a0 = Pose(&in, Around(&in, 0.05f), spread);
    const kqM34 a1 = (seed & 4) ? a0 : Pose(&in, Around(&in, 0.05f), spread);
    kqV3 dir = Around(&in, 1.0f);
    const float len = sqrtf(dir.v[0] * dir.v[0] + dir.v[1] * dir.v[1] + dir.v[2] * dir.v[2]);
    kqV3 start, end;
    const float reach = in.In(0.2f, 1.6f);
    // Both places lie along one random direction: the start 2 from the origin, the end 0.2 to 1.6,
    // shifted by up to 0.1 per axis.
    for (int k = 0; k < 3; k++) {
      start.v[k] = 2.0f * dir.v[k] / len;
      end.v[k] = reach * dir.v[k] / len + in.In(-0.1f, 0.1f);
    }
    const kqM34 b0 = Pose(&in, start, spread), b1 = Pose(&in, end, spread);
    kqPhysBody* a = Body(fa, (seed & 8) ? 0.5f : 1.0f, a0, a1);
    kqPhysBody* b = Body(fb, 1.0f, b0, b1);
    kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
    // Zeroed so that a field the collision code leaves alone hashes the same on each run.
    memset(rows, 0, sizeof rows);
    const int32_t answer = kq_Phys_CollideBodies(a, b, rows, 0);
    d->Add((uint32_t)answer);
    d->Add((uint32_t)kqgObject_collision.count);
    d->Add(a->flags);
    d->Add(b->flags);
    *touching += kqgObject_collision.count > 0;
    for (int i = 0; i < kqgObject_collision.count; i++) {
      const kqContactRow& r = rows[i];
      // Addresses change from run to run, so bodies and forms are hashed by their role. Bits 0 and
      // 1 tell which side is B, and the type starts at bit 8.
      d->Add((r.bodyA == b ? 1u : 0u) | (r.bodyB == b ? 2u : 0u) | (r.type << 8));
      d->Add(r.fraction);
      d->Add(r.value);
      d->Add(r.pointA);
      d->Add(r.normalA);
      d->Add(r.pointB);
      d->Add(r.normalB);
      d->Add((uint32_t)(r.formA == fa ? 1 : r.formA == fb ? 2 : 3));
      d->Add(r.feature.group);
    }
    bodies_.clear();
  }

  // A body dropped, slid and turned onto a bumpy patch of 2 x 4 x 6
  // triangles.
  void WorldScene(Digest* d, int kind, uint32_t seed, int* touching) {
    Inputs in = {seed};
    World w;
    // Corner heights for 4 by 6 cells, one more than the cells each way, so neighbouring cells
    // meet without gaps.
    float h[5][7];
    for (auto& row : h)
      for (float& y : row) y = in.In(-0.15f, 0.15f);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 6; j++) {
        const kqV3 p00 = P3(i - 2.0f, h[i][j], j - 3.0f), p10 = P3(i - 1.0f, h[i + 1][j], j - 3.0f);
        const kqV3 p01 = P3(i - 2.0f, h[i][j + 1], j - 2.0f);
        const kqV3 p11 = P3(i - 1.0f, h[i + 1][j + 1], j - 2.0f);
        // The cell is split along p00 to p11, and both triangles wind so that their normals point
        // up. About one in 16 gets the flag.
        w.Add(p00, p01, p11, (in.Next() >> 28) == 0 ? KQ_FACE_EDGE2 : 0u);
        w.Add(p00, p11, p10, (in.Next() >> 28) == 0 ? KQ_FACE_DOUBLE_SIDED : 0u);
      }
    kqForm* form = MakeForm(&make, &in, kind);
    const float spread = (seed & 3) == 0 ? 0.0f : 0.5f;
    const kqV3 at = P3(in.In(-1.0f, 1.0f), in.In(0.3f, 1.5f), in.In(-1.5f, 1.5f));
    // The end height is absolute, not relative to the start, so some bodies end among the bumps
    // and others clear of them.
    const kqV3 to =
        P3(at.v[0] + in.In(-0.4f, 0.4f), in.In(-0.1f, 0.9f), at.v[2] + in.In(-0.4f, 0.4f));
    Mover m(Pose(&in, at, spread), Pose(&in, to, spread), {form});
    m.body.com = Around(&in, 0.05f);
    m.body.body_velocity = Around(&in, 1.0f);
    m.body.omega = Around(&in, 1.0f);
    m.body.world_intersect = (uint8_t)((seed & 16) != 0);
    Call call;
    Collide(&call, &m, &w);
    d->Add((uint32_t)call.answer);
    d->Add((uint32_t)m.body.world_intersect);
    *touching += call.answer > 0;
    // All faces are hashed, including those without a row, to catch a changed flag anywhere in the
    // patch.
    for (const kqFace& f : w.faces) d->Add(f.flags);
    for (const kqContactRow& r : call.rows) {
      d->Add(r.fraction);
      d->Add(r.type);
      d->Add(r.formB.edge);
      // The face becomes its index plus 1, leaving 0 for a row without a face.
      d->Add(r.feature.face ? (uint32_t)(r.feature.face - &w.faces[0]) + 1u : 0u);
      d->Add(r.pointA);
      d->Add(r.normalA);
      d->Add(r.pointB);
      d->Add(r.normalB);
    }
  }

  // A deque, because adding at the end leaves existing elements where they are.
  std::deque<PairBody> bodies_;
};

struct PairGroup {
  int a, b;
  uint64_t digest;
};

// Recorded from the code before its speed work.
const PairGroup kPairGroups[] = {
    {kSphere, kBox, 0x4f065fda3d7239e9ull},     {kBox, kSphere, 0x9835d4aa900924b4ull},
    {kSphere, kHull, 0x1cf54cab11e6af0dull},    {kCapsule, kCapsule, 0x1fd5f5a1270d9b65ull},
    {kCapsule, kBox, 0xcdcccfa30417fc22ull},    {kBox, kBox, 0xaea9b822eabb15caull},
    {kSphere, kSphere, 0x12f60f041fdb882ull},   {kCapsule, kSphere, 0x3b0f0691a1c1b584ull},
    {kRounded, kBox, 0x58e744fecbbd42b8ull},    {kCapsule, kRounded, 0xd4e851df2a6c60cfull},
    {kSphere, kRounded, 0xedb68995abd19d60ull}, {kHull, kCapsule, 0x4145e5f9f5fcfe93ull},
};
// The sphere, capsule and rounded forms' world digests were recorded again
// once a sphere's face contact point lay on the face normal through its
// centre.
const uint64_t kWorldDigests[kKinds] = {0x75113f77cdb5af11ull, 0x9b007696e9a4d744ull,
                                        0x76875f10f38c1415ull, 0x24e31610982f0583ull,
                                        0xb4d4f245df92c616ull};

// The scene counts are part of the digests too; changing one calls for recording them again.
enum { kPairScenes = 400, kWorldScenes = 300 };

TEST_F(PhysCollisionDigest, BodyPairsAnswerAsBefore) {
  for (const PairGroup& g : kPairGroups) {
    Digest d;
    int touching = 0;
    // The multiplier is odd, so the low four seed bits run through all 16 variants in turn, 25
    // times each over 400 scenes.
    for (int i = 0; i < kPairScenes; i++)
      PairScene(&d, g.a, g.b, (uint32_t)(i * 2654435761u + g.a * 97 + g.b), &touching);
    // A mismatch prints the new digest in hex, in the form the table uses.
    EXPECT_EQ(g.digest, d.h) << "forms " << g.a << "," << g.b << ": 0x" << std::hex << d.h;
    EXPECT_GT(touching, kPairScenes / 5) << "forms " << g.a << "," << g.b << " make contacts";
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PhysCollisionDigest, WorldCollisionAnswersAsBefore) {
  for (int kind = 0; kind < kKinds; kind++) {
    Digest d;
    int touching = 0;
    for (int i = 0; i < kWorldScenes; i++)
      WorldScene(&d, kind, (uint32_t)(i * 40503u + kind * 7), &touching);
    EXPECT_EQ(kWorldDigests[kind], d.h) << "form " << kind << ": 0x" << std::hex << d.h;
    EXPECT_GT(touching, kWorldScenes / 5) << "form " << kind << " makes contacts";
  }
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
