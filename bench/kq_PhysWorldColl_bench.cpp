// Body against the world per body per round: contacts per second and calls
// per second for a 1 m box, a sphere and a capsule resting and sliding on a
// 64-face terrain patch held in the body's cache, against ODE's dCollide of
// the same form with a trimesh of the same triangles (4 contacts asked for)
// and, beside it, Bullet's contactPairTest against a btBvhTriangleMeshShape.
// The engine sweeps each form over its step; the references test one pose.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_BenchSupport.h"
#include "kq_FormQuery.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_Shapes.h"

#if KQ_BENCH_HAVE_ODE
#include <ode/ode.h>
#endif
#if KQ_BENCH_HAVE_BULLET
#include <btBulletCollisionCommon.h>
#endif

namespace {

// Compares the engine's body-against-world collision with ODE and Bullet on one shared bumpy grid.
// Terrain builds the triangles once, and for each chosen scene EngineBody sets up a form, a start
// and end pose and a face cache that points straight at those triangles. Main then collects one
// closure per available library, runs them through BenchInterleaved and turns median times and
// contact counts into rates. The references are placed at the engine body's end pose, so that pose
// must be set before their objects are made.
enum { kCellsX = 4, kCellsZ = 8, kFaces = 2 * kCellsX * kCellsZ, kCalls = 20000 };

// Gentle bumps from exact values: heights of the grid's points.
float Height(int i, int j) { return (float)((i * 7 + j * 3) % 5) * 0.01f; }

// The 5 x 9 grid points are stored row by row, x from -2 to 2 and z from -4 to 4, so point (i, j)
// has index j * 5 + i. Others keep pointers into these vectors, so they must not grow after
// construction.
struct Terrain {
  std::vector<kqFace> faces;
  std::vector<float> vertices;  // x y z per grid point
  std::vector<int> indices;     // three per face
  Terrain() {
    for (int j = 0; j <= kCellsZ; j++)
      for (int i = 0; i <= kCellsX; i++) {
        vertices.push_back(-2.0f + (float)i);
        vertices.push_back(Height(i, j));
        vertices.push_back(-4.0f + (float)j);
      }
    for (int j = 0; j < kCellsZ; j++)
      for (int i = 0; i < kCellsX; i++) {
        // a is the cell's first corner and b the point one row further on. Cell i = 1, j = 2 gives
        // a = 11 and b = 16, hence triangles 11, 16, 17 and 11, 17, 12.
        const int a = j * (kCellsX + 1) + i, b = a + kCellsX + 1;
        // This winding makes the cross product of the two edges below point up, towards the
        // bodies; swapping two indices would turn the face over.
        const int tri[2][3] = {{a, b, b + 1}, {a, b + 1, a + 1}};
        for (const auto& t : tri) {
          kqFace f = {};
          for (int k = 0; k < 3; k++) {
            indices.push_back(t[k]);
            f.v[k] = kqV3{{vertices[3 * t[k]], vertices[3 * t[k] + 1], vertices[3 * t[k] + 2]}};
          }
          kqV3 e1, e2, n;
          kq_V3_Sub(&e1, &f.v[1], &f.v[0]);
          kq_V3_Sub(&e2, &f.v[2], &f.v[0]);
          kq_V3_Cross(&n, &e1, &e2);
          kq_V3_Normalise(&n, &n);
          // The fourth number is normal dot corner, so a point p lies on the plane when n dot p
          // equals it.
          f.plane = kqPlane{n.v[0], n.v[1], n.v[2],
                            n.v[0] * f.v[0].v[0] + n.v[1] * f.v[0].v[1] + n.v[2] * f.v[0].v[2]};
          faces.push_back(f);
        }
      }
  }
};

struct Scene {
  const char* name;
  int form;     // 0 box, 1 sphere, 2 capsule
  float slide;  // metres per step along x
};

// The engine's body for a scene, its forms and cache.
struct EngineBody {
  // Members point at one another (shape to form, body to shape, end, cache and itself), so an
  // EngineBody must stay where it was constructed and not be copied.
  kqPhysBody body = {};
  kqM34 end;
  kqShape shape = {};
  kqForm form = {};
  kqV3 corners[8];
  kqPlane planes[6];
  kqFaceList window = {};
  kqCollisionCache cache = {};
  EngineBody(const Scene& s, Terrain* t) {
    if (s.form == 0) {
      form.type = KQ_FORM_ALIGNED_CUBOID;
      form.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
      // The box gets its corner and plane arrays before kq_Form_Create runs; the constructor
      // writes nothing into them itself.
      form.poly.vertices = corners;
      form.poly.faces = planes;
    } else if (s.form == 1) {
      form.type = KQ_FORM_SPHERE;
      form.sphere.radius = 0.5f;
    } else {
      form.type = KQ_FORM_TIC_TAC;
      form.tictac.radius = 0.3f;
      // End points 1 m apart plus a 0.3 cap on each side make the capsule 1.6 m long, the same as
      // the ODE and Bullet capsules made in main.
      form.tictac.end_a = kqV3{{-0.5f, 0, 0}};
      form.tictac.end_b = kqV3{{0.5f, 0, 0}};
    }
    kq_Form_Create(&form);
    shape.first = &form;
    Shape_Update(&shape, 0);
    body.shape = &shape;
    body.mass = 1.0f;
    body.ring_next = &body;
    // Distance from the form's centre down to its lowest point.
    const float bottom = s.form == 0 ? 0.5f : s.form == 1 ? 0.5f : 0.3f;
    body.dyn_matrix = *kq_M34_Identity();
    // The lowest point starts at y = 0.045, just above the highest bump at 0.04. The end pose
    // drops it to y = 0, so bumps reach up to 0.04 into the form.
    body.dyn_matrix.row[3] = kqV3{{-0.3f, 0.045f + bottom, 0.2f}};
    end = body.dyn_matrix;
    end.row[3].v[0] += s.slide;
    end.row[3].v[1] -= 0.045f;  // into the bumps: the references see contacts at the end
    body.transform = &end;
    // The whole terrain serves as the cached list, without a copy, so the Terrain must outlive
    // this body.
    window.count = window.capacity = (int32_t)t->faces.size();
    window.entries = t->faces.data();
    cache.window = &window;
    body.cache = &cache;
  }
};

}  // namespace

// An argument measures only the scenes whose name contains it.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  MemInit(nullptr);
  Terrain terrain;
  const Scene scenes[] = {
      {"box resting", 0, 0.0f},    {"box sliding", 0, 0.2f},     {"sphere resting", 1, 0.0f},
      {"sphere sliding", 1, 0.2f}, {"capsule resting", 2, 0.0f}, {"capsule sliding", 2, 0.2f},
  };
  printf("World collision per body per round, %d-face terrain in the cache, %d calls a run\n",
         kFaces, kCalls);
#if KQ_BENCH_HAVE_ODE
  dInitODE();
  dTriMeshDataID data = dGeomTriMeshDataCreate();
  // ODE keeps pointers to these arrays and does not copy them. Both strides are three 4-byte
  // values; there are 45 points and 192 indices.
  dGeomTriMeshDataBuildSingle(data, terrain.vertices.data(), 3 * sizeof(float),
                              (int)terrain.vertices.size() / 3, terrain.indices.data(),
                              (int)terrain.indices.size(), 3 * sizeof(int));
  dGeomID mesh = dCreateTriMesh(0, data, 0, 0, 0);
#endif
#if KQ_BENCH_HAVE_BULLET
  btTriangleMesh bt_tris;
  for (size_t i = 0; i < terrain.indices.size(); i += 3) {
    btVector3 v[3];
    for (int k = 0; k < 3; k++) {
      const float* p = &terrain.vertices[3 * terrain.indices[i + k]];
      v[k] = btVector3(p[0], p[1], p[2]);
    }
    bt_tris.addTriangle(v[0], v[1], v[2]);
  }
  // The shape refers to bt_tris, which therefore has to outlive it.
  btBvhTriangleMeshShape bt_mesh(&bt_tris, true);
  btDefaultCollisionConfiguration bt_config;
  btCollisionDispatcher bt_dispatcher(&bt_config);
  btDbvtBroadphase bt_broadphase;
  // The ground is never added to this world, because contactPairTest is given both objects
  // directly.
  btCollisionWorld bt_world(&bt_dispatcher, &bt_broadphase, &bt_config);
  btCollisionObject bt_ground;
  bt_ground.setCollisionShape(&bt_mesh);
  struct Counter : btCollisionWorld::ContactResultCallback {
    long contacts = 0;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      // Bullet calls this once per contact point, so the total counts points and not touching
      // pairs.
      contacts++;
      return 0;
    }
  };
#endif
  for (const Scene& s : scenes) {
    // Matches any part of the name: "sphere" runs two scenes, "sliding" three.
    if (only && !strstr(s.name, only)) continue;
    EngineBody e(s, &terrain);
    long engine_contacts = 0;
    std::vector<std::function<void()>> runs;
    runs.push_back([&] {
      kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
      long n = 0;
      for (int i = 0; i < kCalls; i++) {
        // Runs before every collide call, so its cost is included in the engine's time.
        kq_Phys_PrepareWorldHeightCutoff(&e.body);
        n += kq_Phys_CollideBodyWithWorld(&e.body, rows, 0);
      }
      // Assigned, not added, so however many repetitions run, the count stays that of one run of
      // kCalls.
      engine_contacts = n;
    });
#if KQ_BENCH_HAVE_ODE
    // ODE takes full side lengths, while btBoxShape below takes half extents; both give a 1 m
    // cube.
    dGeomID geom = s.form == 0   ? dCreateBox(0, 1, 1, 1)
                   : s.form == 1 ? dCreateSphere(0, 0.5)
                                 : dCreateCapsule(0, 0.3, 1.0);
    if (s.form == 2) {
      dMatrix3 r;
      // ODE's capsule lies along z, and a quarter turn about y brings it onto x.
      dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2);  // the capsule's axis along x
      dGeomSetRotation(geom, r);
    }
    dGeomSetPosition(geom, e.end.row[3].v[0], e.end.row[3].v[1], e.end.row[3].v[2]);
    long ode_contacts = 0;
    runs.push_back([&] {
      dContactGeom contacts[4];
      long n = 0;
      // The 4 passed as the limit must not exceed the size of the contacts array.
      for (int i = 0; i < kCalls; i++) n += dCollide(geom, mesh, 4, contacts, sizeof(dContactGeom));
      ode_contacts = n;
    });
#endif
#if KQ_BENCH_HAVE_BULLET
    btBoxShape bt_box(btVector3(0.5f, 0.5f, 0.5f));
    btSphereShape bt_sphere(0.5f);
    btCapsuleShapeX bt_capsule(0.3f, 1.0f);
    // The casts give the branches of the conditional one common type.
    btCollisionShape* bt_shape = s.form == 0   ? (btCollisionShape*)&bt_box
                                 : s.form == 1 ? (btCollisionShape*)&bt_sphere
                                               : (btCollisionShape*)&bt_capsule;
    btCollisionObject bt_body;
    bt_body.setCollisionShape(bt_shape);
    btTransform tr;
    tr.setIdentity();
    tr.setOrigin(btVector3(e.end.row[3].v[0], e.end.row[3].v[1], e.end.row[3].v[2]));
    bt_body.setWorldTransform(tr);
    long bt_contacts = 0;
    runs.push_back([&] {
      // A new counter for each run starts the total at zero again.
      Counter counter;
      for (int i = 0; i < kCalls; i++) bt_world.contactPairTest(&bt_body, &bt_ground, counter);
      bt_contacts = counter.contacts;
    });
#endif
    const auto times = BenchInterleaved(runs);
    // Seconds for all 20,000 calls: a median of 0.01 s means 2,000,000 calls/s.
    const double engine_s = BenchSummarise(times[0]).median;
    printf("%-16s engine: %.0f calls/s, %.0f contacts/s (%.2f a call)\n", s.name, kCalls / engine_s,
           engine_contacts / engine_s, (double)engine_contacts / kCalls);
#if KQ_BENCH_HAVE_ODE
    const double ode_s = BenchSummarise(times[1]).median;
    // Contacts per second as a share of ODE's, per repetition: the counts
    // are the same every repetition, the times are not.
    const BenchSummary share = BenchRatio(times[1], times[0]);
    const double counts = (double)engine_contacts / (ode_contacts > 0 ? ode_contacts : 1);
    printf(
        "%-16s ODE dCollide: %.0f calls/s, %.0f contacts/s (%.2f a call); engine/ODE "
        "contacts per second %.2f (%.2f-%.2f)\n",
        "", kCalls / ode_s, ode_contacts / ode_s, (double)ode_contacts / kCalls,
        share.median * counts, share.low * counts, share.high * counts);
    dGeomDestroy(geom);
#endif
#if KQ_BENCH_HAVE_BULLET
    // Bullet's closure is pushed last, so back() finds its times whether or not ODE was built in.
    const double bt_s = BenchSummarise(times.back()).median;
    printf("%-16s Bullet contactPairTest: %.0f calls/s, %.0f contacts/s (%.2f a call)\n", "",
           kCalls / bt_s, bt_contacts / bt_s, (double)bt_contacts / kCalls);
#endif
  }
#if KQ_BENCH_HAVE_ODE
  // The geom uses the mesh data, so it goes first, then the data, then the library.
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(data);
  dCloseODE();
#endif
  MemShutdown();
  return 0;
}
