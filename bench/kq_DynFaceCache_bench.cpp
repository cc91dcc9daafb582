// Face cache updates over the octree benchmarks' terrain (100,352 faces in
// one lump octree). First, refills of a 4 m region at random poses against
// a brute-force refill written here (every face of the terrain through the
// plane, bounding-box and clipping tests, into the same window); the face
// sets must agree first. Then 1000 bodies moving 0.05 m per frame, updated
// as the physics core does (mostly without a refill), against refilling
// every cache every frame. Prints faces gathered per second and both ratios
// (reference time / engine time: above 1 the engine is faster).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_BenchTerrain.h"
#include "kq_CollisionCache.h"
#include "kq_DynFaceCache.h"
#include "kq_Matrix.h"

namespace {

using namespace bench_terrain;

// Checks the engine's face cache against BruteRefill, then times it. Keys reduces each window to
// pairs of lump and face index, and a difference in any of the 32 checked poses ends the run with
// code 1 before anything is timed. The second half gives each moving body its own cache over one
// shared ring, and the frames lambda replays the same paths with or without forced refills.
// Clearing a cache's valid field is what forces a refill, and a changed rebuild_frame is what
// reveals one.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// Divides the quaternion by its length, so callers can pass four raw random numbers; all four zero
// would divide by zero. The rows are the images of the x, y and z axes, with the origin in row 3.
// For (0, 0, 1, 1), a quarter turn about z, row 0 comes out as (0, 1, 0): the x axis turns onto y.
kqM34 Pose(float qx, float qy, float qz, float qw, kqV3 origin) {
  const float n = sqrtf(qx * qx + qy * qy + qz * qz + qw * qw);
  const float x = qx / n, y = qy / n, z = qz / n, w = qw / n;
  kqM34 m;
  m.row[0] = V(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
  m.row[1] = V(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
  m.row[2] = V(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
  m.row[3] = origin;
  return m;
}

// ---- The brute-force refill ---------------------------------------------------------------

int Clip(const kqV3* in, int n, kqV3* out, int axis, float limit, float sign) {
  // Clips a convex polygon against one plane, keeping the side where sign * (coordinate - limit)
  // <= 0: sign 1 keeps what lies below the limit, -1 what lies above. The result is the new vertex
  // count, 0 if nothing is left. in and out must be different arrays, since in is still read while
  // out is written.
  int m = 0;
  for (int i = 0; i < n; i++) {
    const kqV3& a = in[i];
    const kqV3& b = in[(i + 1) % n];
    const float da = sign * (a.v[axis] - limit), db = sign * (b.v[axis] - limit);
    if (da <= 0) out[m++] = a;
    // The comparisons are strict, so a vertex exactly on the plane is kept once by the line above
    // and adds no second, identical crossing point.
    if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
      // The signs differ here, so the divisor cannot be zero. With a at 1, b at 4, limit 2 and
      // sign 1, da = -1, db = 2 and t = 1/3, which puts the crossing at 2.
      const float t = da / (da - db);
      for (int k = 0; k < 3; k++) out[m].v[k] = a.v[k] + (b.v[k] - a.v[k]) * t;
      // Overwrites the interpolated coordinate with the limit, so that rounding cannot leave the
      // new vertex slightly outside the box.
      out[m++].v[axis] = limit;
    }
  }
  return m;
}

// Tells whether a triangle reaches into the box, both given in the same frame. The cheap
// rejections come first: all three vertices beyond one side of the box, then a plane further from
// the centre than the box's corners. What passes both is clipped against all six sides, and it
// meets the box if at least three vertices remain.
bool Meets(const kqV3 v[3], const kqBBox& box, const kqV3& centre, float radius) {
  for (int i = 0; i < 3; i++) {
    if (v[0].v[i] < box.min.v[i] && v[1].v[i] < box.min.v[i] && v[2].v[i] < box.min.v[i])
      return false;
    if (v[0].v[i] > box.max.v[i] && v[1].v[i] > box.max.v[i] && v[2].v[i] > box.max.v[i])
      return false;
  }
  kqPlane p;
  kq_Plane_FromPoints(&p, &v[0], &v[1], &v[2]);
  if (fabsf(p.nx * centre.v[0] + p.ny * centre.v[1] + p.nz * centre.v[2] - p.d) > radius)
    return false;
  // Each clip adds at most one vertex to a convex polygon, so 3 + 6 = 9 entries are enough.
  kqV3 a[9] = {v[0], v[1], v[2]}, b[9];
  int n = 3;
  for (int axis = 0; axis < 3 && n >= 3; axis++) {
    n = Clip(a, n, b, axis, box.min.v[axis], -1);
    // The second clip of an axis brings the polygon back into a, where the next axis expects it.
    // If the first clip leaves fewer than three vertices, this one is skipped and the loop ends.
    if (n >= 3) n = Clip(b, n, a, axis, box.max.v[axis], 1);
  }
  return n >= 3;
}

// Refills the cache by testing every face of every model lump.
void BruteRefill(kqCollisionCache* cache, const kqBBox& box, const kqM34& pose,
                 kqLump* const lumps[kModels]) {
  cache->rebuild_frame = pose;
  // The inverse takes world points into the cache's frame, the only one in which the region is an
  // axis-aligned box; the tests below work there.
  kq_M34_InvertRigid(&cache->rebuild_inverse, &pose);
  cache->region = box;
  cache->valid = 1;
  kqV3 centre;
  float d2 = 0;
  for (int i = 0; i < 3; i++) {
    centre.v[i] = (box.min.v[i] + box.max.v[i]) * 0.5f;
    d2 += (box.max.v[i] - box.min.v[i]) * (box.max.v[i] - box.min.v[i]);
  }
  // Half the diagonal, the distance from the centre to a corner: for the region from -2 to 2, d2
  // is 48 and the radius about 3.46.
  const float radius = 0.5f * sqrtf(d2);
  kqFaceList* window = cache->window;
  // Must precede the loops, which append at window->count and stop at window->capacity.
  kq_FaceList_TakeWindow(window);
  for (int g = 0; g < kModels; g++) {
    const kqModel* model = (const kqModel*)lumps[g]->payload;
    const int n = kq_Model_GetFaceCount(model);
    for (int f = 0; f < n; f++) {
      kqV3 w[3], q[3];
      kq_Model_GetFaceVertices(model, f, &w[0], &w[1], &w[2]);
      // Only the copies in q move into the cache's frame. The entry written below keeps the world
      // vertices in w, and its plane is built from them.
      for (int k = 0; k < 3; k++) kq_M34_TransformPoint(&q[k], &w[k], &cache->rebuild_inverse);
      if (!Meets(q, box, centre, radius)) continue;
      // A full window drops further faces. The break leaves only this lump's loop, but later lumps
      // stop in the same way at their first hit.
      if (window->count == window->capacity) break;
      kqFace& face = ((kqFace*)window->entries)[window->count++];
      face.lump = lumps[g];
      face.index = f;
      face.flags = kq_Model_GetFaceFlags(model, f) & 0xE0u;
      face.material = kq_Model_GetFaceMaterial(model, f);
      kq_Plane_FromPoints(&face.plane, &w[0], &w[1], &w[2]);
      memcpy(face.v, w, sizeof w);
    }
  }
  // Closes the window: the pool's count advances by the entries written, and the capacity shrinks
  // to them so that the window no longer claims the unused rest.
  window->pool->count += window->count;
  window->capacity = window->count;
}

// The set ignores order, so two windows compare equal even if their refills found the faces in a
// different sequence. A face listed twice counts once.
std::set<std::pair<const kqLump*, int>> Keys(const kqFaceList* list) {
  std::set<std::pair<const kqLump*, int>> out;
  for (int i = 0; i < list->count; i++) {
    const kqFace& f = ((const kqFace*)list->entries)[i];
    out.insert({f.lump, f.index});
  }
  return out;
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_Model_InitList();
  kqModel* models[kModels];
  static kqLump model_lumps[kModels];
  kqLump* lumps[kModels];
  const float span = kCells * kCell;
  for (int g = 0; g < kModels; g++) {
    // Bit 0 of g picks the x offset and the remaining bits the z offset, so model 3 starts at
    // (span, span).
    models[g] = TerrainModel((float)(g & 1) * span, (float)(g >> 1) * span);
    model_lumps[g].type = KQ_LUMP_TYPE_MODEL;
    model_lumps[g].payload = models[g];
    lumps[g] = &model_lumps[g];
  }
  size_t list_values = 0;
  kqOctree* octree = BuildOctree(models, &list_values, lumps);
  static kqLump world, octree_lump;
  kq_M34_Copy(&octree_lump.matrix, kq_M34_Identity());
  octree_lump.flags = KQ_LUMP_FLAG_OWNS_OCTREE;
  octree_lump.octree_or_bounds = octree;
  world.first_child = &octree_lump;
  printf("terrain: %d faces in one lump octree\n", kModels * kCells * kCells * 2);

  // The fixed seed repeats the sequence from run to run. Positions stay 10 m inside the range from
  // 0 to 2 * span, more than the 3.46 m a turned region reaches from its centre.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1), at(10.0f, 2 * span - 10.0f);

  // ---- Refills of a 4 m region ----
  enum { kPoses = 256 };
  std::vector<kqM34> poses;
  for (int i = 0; i < kPoses; i++) {
    const float x = at(rng), z = at(rng);
    poses.push_back(Pose(u(rng), u(rng), u(rng), u(rng), V(x, Height(x, z), z)));
  }
  const kqBBox region = {{{-2, -2, -2}}, {{2, 2, 2}}};
  // Both caches take their windows from this buffer, and both windows are read together in the
  // comparison, so it has to hold two refills at once.
  kqFaceList* buffer = kq_DynFaceBuffer_Create(1000);
  kqCollisionCache* engine = kq_CollisionCache_Create(NULL, &world, buffer, 0, 0, 0, 0, 0, 0);
  kqCollisionCache* brute = kq_CollisionCache_Create(NULL, &world, buffer, 0, 0, 0, 0, 0, 0);
  int differing = 0;
  long faces = 0;
  for (int i = 0; i < 32; i++) {
    engine->valid = 0;
    kq_DynFaceCache_Update(engine, &region, &poses[i], NULL, NULL, NULL);
    BruteRefill(brute, region, poses[i], lumps);
    differing += Keys(engine->window) != Keys(brute->window);
    faces += engine->window->count;
  }
  printf("4 m region: %.1f faces per refill; %d of 32 face sets differ from brute force\n",
         faces / 32.0, differing);
  if (differing != 0) return 1;
  long gathered = 0;
  // One brute-force refill tests every face of the terrain, so it gets far fewer rounds. The rates
  // below are per refill, which makes the different counts harmless.
  const int engine_rounds = 4096, brute_rounds = 16;
  const auto times = BenchInterleaved(
      {[&] {
         for (int i = 0; i < engine_rounds; i++) {
           engine->valid = 0;
           kq_DynFaceCache_Update(engine, &region, &poses[i % kPoses], NULL, NULL, NULL);
           gathered += engine->window->count;
         }
       },
       [&] {
         for (int i = 0; i < brute_rounds; i++)
           BruteRefill(brute, region, poses[i % kPoses], lumps);
       }},
      5);
  const BenchSummary e = BenchSummarise(times[0]), b = BenchSummarise(times[1]);
  const double engine_rate = engine_rounds / e.median, brute_rate = brute_rounds / b.median;
  // The faces per second use the average count of the 32 checked poses, not a count taken from the
  // timed runs.
  printf(
      "refills: engine %.0f/s (%.3g faces gathered/s), brute force %.1f/s, engine/brute force "
      "%.0f (goal at least 50)\n",
      engine_rate, engine_rate * faces / 32.0, brute_rate, engine_rate / brute_rate);
  (void)gathered;

  // ---- 1000 moving bodies ----
  enum { kBodies = 1000, kFrames = 50 };
  kqFaceList* ring = kq_DynFaceBuffer_Create(60000);
  struct Body {
    kqCollisionCache* cache;
    kqM34 pose, start;
    kqV3 step;  // 0.05 m per frame
  };
  std::vector<Body> bodies(kBodies);
  const kqBBox box = {{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
  for (Body& body : bodies) {
    body.cache = kq_CollisionCache_Create(NULL, &world, ring, 0, 0, 0, 0, 0, 0);
    const float x = at(rng), z = at(rng);
    body.start = Pose(u(rng), u(rng), u(rng), u(rng), V(x, Height(x, z), z));
    // The small addend keeps the division defined even if a and c are both 0. The step is
    // horizontal, so a body keeps its starting height and does not follow the terrain.
    const float a = u(rng), c = u(rng), len = sqrtf(a * a + c * c) + 1e-6f;
    body.step = V(0.05f * a / len, 0, 0.05f * c / len);
  }
  long refills = 0, updates = 0;
  // Each run starts from the stored poses with invalid caches, so repeated runs do the same work.
  // The first frame therefore refills all 1000 caches even in the kept variant, which is already
  // 2% of its 50,000 updates.
  auto frames = [&](bool refill_every_frame) {
    for (Body& body : bodies) {
      body.pose = body.start;
      body.cache->valid = 0;
    }
    for (int f = 0; f < kFrames; f++)
      for (Body& body : bodies) {
        const kqM34 previous = body.pose;
        for (int i = 0; i < 3; i++) body.pose.row[3].v[i] += body.step.v[i];
        // 3 x 0.04 s x the velocity (0.05 m per 0.04 s).
        const kqV3 d = V(3 * body.step.v[0], 3 * body.step.v[1], 3 * body.step.v[2]);
        if (refill_every_frame) body.cache->valid = 0;
        const kqM34 before = body.cache->rebuild_frame;
        kq_DynFaceCache_Update(body.cache, &box, &body.pose, &previous, &d, NULL);
        // Works as a refill test because the pose changes on each frame, so a refill leaves a
        // different rebuild_frame behind.
        refills += memcmp(&before, &body.cache->rebuild_frame, sizeof before) != 0;
        updates++;
      }
  };
  // The default margin (0.1 m on every side), then a margin of 1 m.
  for (float margin : {0.1f, 1.0f}) {
    for (Body& body : bodies)
      for (int i = 0; i < 3; i++) {
        body.cache->margin.min.v[i] = -margin;
        body.cache->margin.max.v[i] = margin;
      }
    // One untimed run supplies the refill share. The timed runs below go on adding to these
    // counters, but the share has been taken by then.
    refills = updates = 0;
    frames(false);
    const double refill_share = (double)refills / (double)updates;
    const auto moving = BenchInterleaved({[&] { frames(false); }, [&] { frames(true); }}, 5);
    const BenchSummary kept = BenchSummarise(moving[0]), every = BenchSummarise(moving[1]);
    printf(
        "1000 bodies, margin %.1f m, %d frames: %.1f%% of the updates refill; %.0f updates/s, "
        "refilling every frame %.0f updates/s, ratio %.1f (goal at least 20)\n",
        margin, kFrames, 100.0 * refill_share, kBodies * kFrames / kept.median,
        kBodies * kFrames / every.median, every.median / kept.median);
  }

  // Teardown runs from user to used: the caches before the buffers that hold their windows, then
  // the octree, then the models its lumps point to.
  for (Body& body : bodies) MemFree(body.cache);
  MemFree(ring);
  MemFree(engine);
  MemFree(brute);
  MemFree(buffer);
  kq_Octree_Destroy(octree);
  for (kqModel* m : models) kq_Model_Release(m);
  MemShutdown();
  return 0;
}
