// Body-against-body collision per pair per round: box-box (resting and
// falling, random turns), sphere-box and capsule-capsule, against ODE's
// dCollide for the same primitives at the end pose (4 contacts asked for)
// with Bullet's btBoxBoxDetector beside the box pairs, and pairs the outcode
// pre-test rejects against touching ones. The engine sweeps the step where
// the references test one pose. Both libraries are references only, used
// when their headers and libraries are found.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysGlobals.h"
#include "kq_Shapes.h"

#if KQ_BENCH_HAVE_ODE
#include <ode/ode.h>
#endif
#if KQ_BENCH_HAVE_BULLET
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#endif

namespace {

// One repetition makes 256 x 200 = 51,200 pair tests, the figure every time and contact count is
// divided by.
enum { kPairs = 256, kRounds = 200 };

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// Row 3 is the position. It is written after the rotation call, so whatever that call leaves there
// is replaced.
kqM34 Pose(kqV3 axis, float degrees, kqV3 at) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  m.row[3] = at;
  return m;
}

// Forms and bodies that stay put for the run.
struct Scene {
  // Forms, shapes and bodies point at one another by raw address. A deque keeps its elements in
  // place as it grows at the end; a vector would move them and leave those pointers dangling. The
  // pointers in a Pair stay valid only while its Scene lives.
  std::deque<kqForm> forms;
  std::deque<std::vector<kqV3>> points;
  std::deque<std::vector<kqPlane>> planes;
  std::deque<kqShape> shapes;
  std::deque<kqPhysBody> bodies;
  std::deque<kqM34> ends;

  kqShape* Shape(kqForm* f) {
    shapes.emplace_back();
    kqShape* s = &shapes.back();
    memset(s, 0, sizeof *s);
    s->first = f;
    Shape_Update(s, 0);
    return s;
  }
  // Takes half extents: Box(2, 2, 0.5f) is a 4 x 4 x 1 slab. ODE's dCreateBox takes full lengths,
  // so OdePairs passes doubled numbers for the same box.
  kqShape* Box(float hx, float hy, float hz) {
    forms.emplace_back();
    kqForm* f = &forms.back();
    memset(f, 0, sizeof *f);
    f->type = KQ_FORM_ALIGNED_CUBOID;
    f->bounds.min = V(-hx, -hy, -hz);
    f->bounds.max = V(hx, hy, hz);
    points.emplace_back(8);
    planes.emplace_back(6);
    // The form only borrows its 8 vertices and 6 planes; the scene owns the arrays. They are
    // attached before kq_Form_Create so that the form has its storage by then.
    f->poly.vertices = points.back().data();
    f->poly.faces = planes.back().data();
    kq_Form_Create(f);
    return Shape(f);
  }
  kqShape* Sphere(float r) {
    forms.emplace_back();
    kqForm* f = &forms.back();
    memset(f, 0, sizeof *f);
    f->type = KQ_FORM_SPHERE;
    f->sphere.radius = r;
    kq_Form_Create(f);
    return Shape(f);
  }
  // The segment between the end centres runs along z and is 2 * half long, caps not counted. That
  // is also how ODE measures a capsule, so half 1.0 matches its length 2.0.
  kqShape* Capsule(float half, float r) {
    forms.emplace_back();
    kqForm* f = &forms.back();
    memset(f, 0, sizeof *f);
    f->type = KQ_FORM_TIC_TAC;
    f->tictac.end_a = V(0, 0, -half);
    f->tictac.end_b = V(0, 0, half);
    f->tictac.radius = r;
    kq_Form_Create(f);
    return Shape(f);
  }
  // The start pose is copied into the body, while the end pose goes into the scene's deque and the
  // body points at it. The ODE and Bullet runs read only that end pose, through transform.
  kqPhysBody* Body(kqShape* shape, float inverse_mass, const kqM34& start, const kqM34& end) {
    bodies.emplace_back();
    ends.push_back(end);
    kqPhysBody* b = &bodies.back();
    memset(b, 0, sizeof *b);
    b->shape = shape;
    // An inverse mass of 0 stands for a body that can't be moved; it gets a huge finite mass
    // instead of a division by zero. An inverse mass of 0.1 gives mass 10.
    b->mass = inverse_mass > 0 ? 1.0f / inverse_mass : 1e30f;
    b->inverse_mass = inverse_mass;
    if (inverse_mass == 0) b->flags = 0x4000 | 0x2000;
    b->dyn_matrix = start;
    b->transform = &ends.back();
    // A ring of one: the body is linked to itself, so a walk round the ring ends where it began.
    b->ring_next = b;
    return b;
  }
};

// One pair of a case: the two bodies with the primitive sizes the
// references need.
struct Pair {
  kqPhysBody* a;
  kqPhysBody* b;
};

enum Kind { kBoxBox, kSphereBox, kCapsuleCapsule };

struct Case {
  const char* name;
  Kind kind;
  // The fixed body's top is at height 0. A level cube of half size 0.5 therefore goes from 0.004
  // above it to 0.002 inside it when its centre drops from 0.504 to 0.498.
  float drop_start, drop_end;  // heights of the moving body's centre
  float tilt;                  // largest turn, degrees
};

// The seed fixes every draw, so the same case and seed give the same poses again. main relies on
// this to rebuild the resting pairs for its last comparison.
std::vector<Pair> MakePairs(Scene& scene, const Case& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Pair> pairs;
  for (int i = 0; i < kPairs; i++) {
    // The z part stays between 0.7 and 1.3, so the axis can't have zero length.
    const kqV3 axis = V(u(rng), u(rng), 0.3f * u(rng) + 1.0f);
    const float yaw = 180.0f * u(rng), tilt = c.tilt * u(rng);
    kqM34 turn = Pose(V(0, 0, 1), yaw, V(0, 0, 0)), start, end;
    if (tilt != 0) {
      kqM34 t = Pose(axis, tilt, V(0, 0, 0)), both;
      kq_M34_MulInto(&both, &t, &turn);
      turn = both;
    }
    start = turn;
    end = turn;
    start.row[3] = V(0.1f * u(rng), 0.1f * u(rng), c.drop_start);
    // x and y are taken from the start, so the body moves straight down without turning.
    end.row[3] = V(start.row[3].v[0], start.row[3].v[1], c.drop_end);
    Pair p;
    switch (c.kind) {
      case kBoxBox:
        // The ground slab is centred at -0.5 with half height 0.5, which puts its top at 0. Start
        // and end are equal, so it stands still. It must stay body a, since OdePairs and RunBullet
        // also put the ground first.
        p.a = scene.Body(scene.Box(2, 2, 0.5f), 0, Pose(V(0, 0, 1), 0, V(0, 0, -0.5f)),
                         Pose(V(0, 0, 1), 0, V(0, 0, -0.5f)));
        p.b = scene.Body(scene.Box(0.5f, 0.5f, 0.5f), 0.1f, start, end);
        break;
      case kSphereBox:
        p.a = scene.Body(scene.Box(2, 2, 0.5f), 0, Pose(V(0, 0, 1), 0, V(0, 0, -0.5f)),
                         Pose(V(0, 0, 1), 0, V(0, 0, -0.5f)));
        p.b = scene.Body(scene.Sphere(0.5f), 0.5f, start, end);
        break;
      case kCapsuleCapsule: {
        // The turn about x lays the capsule along y. With its centre at -0.3 and radius 0.3, its
        // top line is at height 0, like the slab's top in the other cases.
        const kqM34 lying = Pose(V(1, 0, 0), 90.0f, V(0, 0, -0.3f));
        p.a = scene.Body(scene.Capsule(1.0f, 0.3f), 0, lying, lying);
        // Capsules are built standing along z. The same quarter turn about y goes into both the
        // start and the end pose, so the moving capsule lies down throughout and the yaw sets the
        // crossing angle.
        const kqM34 along_x = Pose(V(0, 1, 0), 90.0f, V(0, 0, 0));
        kqM34 s2, e2;
        kq_M34_MulInto(&s2, &along_x, &start);
        kq_M34_MulInto(&e2, &along_x, &end);
        p.b = scene.Body(scene.Capsule(1.0f, 0.3f), 1.0f, s2, e2);
        break;
      }
    }
    pairs.push_back(p);
  }
  return pairs;
}

// The row buffer is static to keep it off the stack, and every pair reuses it. Only the counts are
// kept, summed over all rounds, so dividing by 51,200 gives contacts per pair.
int RunEngine(const std::vector<Pair>& pairs) {
  static kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
  int contacts = 0;
  for (int r = 0; r < kRounds; r++)
    for (const Pair& p : pairs) contacts += kq_Phys_CollideBodies(p.a, p.b, rows, 0);
  return contacts;
}

#if KQ_BENCH_HAVE_ODE
void OdePose(dGeomID g, const kqM34& m) {
  dGeomSetPosition(g, m.row[3].v[0], m.row[3].v[1], m.row[3].v[2]);
  // ODE's rotation maps body to world as column vectors: R[i][j] = row j, axis i.
  dMatrix3 R;
  // dMatrix3 stores three rows of four floats, the fourth being padding, hence the stride of 4.
  // For example, R[2] takes m.row[2].v[0], the world x of the body's z axis.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) R[4 * i + j] = m.row[j].v[i];
    R[4 * i + 3] = 0;
  }
  dGeomSetRotation(g, R);
}

struct OdePair {
  dGeomID a, b;
};

// The sizes here are written out by hand and must follow those in MakePairs, or the two sides
// measure different shapes. The geoms belong to no space (first argument 0) and are placed once,
// before the timing starts.
std::vector<OdePair> OdePairs(const std::vector<Pair>& pairs, Kind kind) {
  std::vector<OdePair> out;
  for (const Pair& p : pairs) {
    OdePair o;
    switch (kind) {
      case kBoxBox:
        o.a = dCreateBox(0, 4, 4, 1);
        o.b = dCreateBox(0, 1, 1, 1);
        break;
      case kSphereBox:
        o.a = dCreateBox(0, 4, 4, 1);
        o.b = dCreateSphere(0, 0.5);
        break;
      case kCapsuleCapsule:
        o.a = dCreateCapsule(0, 0.3, 2.0);
        o.b = dCreateCapsule(0, 0.3, 2.0);
        break;
    }
    OdePose(o.a, *p.a->transform);
    OdePose(o.b, *p.b->transform);
    out.push_back(o);
  }
  return out;
}

int RunOde(const std::vector<OdePair>& pairs) {
  dContactGeom contacts[4];
  int n = 0;
  for (int r = 0; r < kRounds; r++)
    for (const OdePair& p : pairs) n += dCollide(p.a, p.b, 4, contacts, sizeof contacts[0]);
  return n;
}
#endif

#if KQ_BENCH_HAVE_BULLET
// Counts the points the detector reports and drops their positions, normals and depths.
struct CountResult : btDiscreteCollisionDetectorInterface::Result {
  int count = 0;
  void setShapeIdentifiersA(int, int) override {}
  void setShapeIdentifiersB(int, int) override {}
  void addContactPoint(const btVector3&, const btVector3&, btScalar) override { count++; }
};

// btMatrix3x3 takes its elements row by row and maps column vectors, so the engine's rows go in as
// columns, the same transpose as in OdePose.
btTransform BulletPose(const kqM34& m) {
  btMatrix3x3 basis(m.row[0].v[0], m.row[1].v[0], m.row[2].v[0], m.row[0].v[1], m.row[1].v[1],
                    m.row[2].v[1], m.row[0].v[2], m.row[1].v[2], m.row[2].v[2]);
  return btTransform(basis, btVector3(m.row[3].v[0], m.row[3].v[1], m.row[3].v[2]));
}

// The two shapes are fixed to the box-box sizes, so this fits only pairs of that kind. Poses are
// converted inside the timed loop.
int RunBullet(const std::vector<Pair>& pairs) {
  static btBoxShape ground(btVector3(2, 2, 0.5f)), box(btVector3(0.5f, 0.5f, 0.5f));
  btBoxBoxDetector detector(&ground, &box);
  int n = 0;
  for (int r = 0; r < kRounds; r++)
    for (const Pair& p : pairs) {
      btDiscreteCollisionDetectorInterface::ClosestPointInput in;
      in.m_transformA = BulletPose(*p.a->transform);
      in.m_transformB = BulletPose(*p.b->transform);
      CountResult result;
      detector.getClosestPoints(in, result, nullptr);
      n += result.count;
    }
  return n;
}
#endif

}  // namespace

// An argument measures only the cases whose name contains it.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  MemInit(nullptr);
  kqgPhys_tolerance2 = 0.015f;
#if KQ_BENCH_HAVE_ODE
  dInitODE2(0);
#endif
  const Case cases[] = {
      {"box-box resting", kBoxBox, 0.504f, 0.498f, 0.0f},
      {"box-box falling, random turns", kBoxBox, 0.9f, 0.45f, 25.0f},
      {"sphere-box falling", kSphereBox, 0.9f, 0.45f, 0.0f},
      {"capsule-capsule crossing", kCapsuleCapsule, 0.9f, 0.3f, 10.0f},
  };
  printf("Body-against-body pairs, %d pairs x %d rounds per repetition (per pair)\n", kPairs,
         kRounds);
  std::vector<double> touching_box;
  for (const Case& c : cases) {
    if (only && !strstr(c.name, only)) continue;
    Scene scene;
    const std::vector<Pair> pairs = MakePairs(scene, c, 7);
    int engine_contacts = 0;
    // The engine is always entry 0. The references are added behind it in a set order, and the
    // times come back by the same index.
    std::vector<std::function<void()>> runs = {[&] { engine_contacts = RunEngine(pairs); }};
#if KQ_BENCH_HAVE_ODE
    const std::vector<OdePair> ode = OdePairs(pairs, c.kind);
    int ode_contacts = 0;
    runs.push_back([&] { ode_contacts = RunOde(ode); });
#endif
#if KQ_BENCH_HAVE_BULLET
    int bullet_contacts = 0;
    if (c.kind == kBoxBox) runs.push_back([&] { bullet_contacts = RunBullet(pairs); });
#endif
    const auto times = BenchInterleaved(runs);
    const double ops = (double)kPairs * kRounds;
    const BenchSummary e = BenchSummarise(times[0]);
    // The counts are assigned, not added up, on each repetition, so they cover a single one. A
    // median of 5.12 ms over 51,200 pairs prints as 100 ns per pair.
    printf("%-34s engine %8.1f ns/pair  %5.2f contacts/pair  %6.2f M contacts/s\n", c.name,
           e.median / ops * 1e9, engine_contacts / ops, engine_contacts / e.median * 1e-6);
    if (c.kind == kBoxBox && c.tilt == 0) touching_box = times[0];
    // Steps through the reference times in the order the runs were added: ODE first, then Bullet.
    // Without ODE, Bullet's times are at index 1.
    size_t next = 1;
#if KQ_BENCH_HAVE_ODE
    BenchPrintRatio(c.name, "ODE dCollide", times[0], times[next], ops);
    printf("%-34s ODE %5.2f contacts/pair (one pose, 4 asked)\n", "", ode_contacts / ops);
    next++;
#endif
#if KQ_BENCH_HAVE_BULLET
    if (c.kind == kBoxBox) {
      BenchPrintRatio(c.name, "btBoxBoxDetector", times[0], times[next], ops);
      printf("%-34s Bullet %5.2f contacts/pair\n", "", bullet_contacts / ops);
    }
#endif
    (void)next;
  }
  // This case has its own filter, matched against the short name: "apart" runs it alone, while
  // "box-box" also runs the first two cases.
  if (!only || strstr("box-box apart", only)) {
    Scene scene;
    // The cube's half diagonal is about 0.87, so with its centre at 2.9 it stays more than 2 above
    // the slab at any turn.
    Case far = {"box-box apart (outcodes reject)", kBoxBox, 3.0f, 2.9f, 25.0f};
    const std::vector<Pair> pairs = MakePairs(scene, far, 9);
    Scene touching_scene;
    const std::vector<Pair> touching = MakePairs(touching_scene, cases[0], 7);
    int a = 0, b = 0;
    const auto times =
        BenchInterleaved({[&] { a = RunEngine(pairs); }, [&] { b = RunEngine(touching); }});
    // The 0.2 goal is only part of the label; the ratio is printed and not checked.
    BenchPrintRatio("box-box apart vs resting (want <= 0.2)", "engine touching", times[0], times[1],
                    (double)kPairs * kRounds);
  }
  MemShutdown();
  return 0;
}
