// The whole mechanics step on stacks, pyramids, chains and resting boxes:
// the engine (actions, the collision pass of the list, the collision
// events) against ODE (dWorldQuickStep with a contact joint per dCollide
// contact) and Bullet (btDiscreteDynamicsWorld with its sequential-impulse
// solver), each given the same scenes: 0.5 m boxes of 1 kg on a ground
// plane, 0.04 s steps, friction 0.3, no restitution, sleeping on in every
// engine. Each scene is first checked to stay standing in each engine
// (below). At their default solver iterations both references let a column
// of ten fall at 0.04 s steps, so each reference is run at the fewest
// iterations of a ladder (kIterations) with which it stands, and the
// number used is printed; a reference that stands at none runs at the
// last. Then
// bodies x steps per second are measured, every contender built afresh and
// run in turn per repetition, and the ratio engine speed / reference speed
// printed (above 1: the engine is ahead). ODE and Bullet are references
// only, used when their headers and libraries are found.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_DynScenes.h"

#if KQ_BENCH_HAVE_ODE
#include <ode/ode.h>
#endif
#if KQ_BENCH_HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

using scenes::kBoxHalf;
using scenes::kRestGap;

constexpr int kSteps = 100;        // 4 s of each scene per repetition
constexpr float kFriction = 0.3f;  // the engine's default substance
// Solver iterations tried for a reference, fewest first.
constexpr int kIterations[] = {10, 20, 50, 100, 150, 200, 300};

// One box of a scene; a link hangs under an earlier box on a point joint.
struct Place {
  float half[3];
  float at[3];
  int parent;  // index of the box it hangs under, -1 for none
  float parent_anchor[3], anchor[3];
};

struct Layout {
  const char* name;
  std::vector<Place> boxes;
};

Place CubeAt(float x, float y, float z) {
  return {{kBoxHalf, kBoxHalf, kBoxHalf}, {x, y, z}, -1, {0, 0, 0}, {0, 0, 0}};
}
float Level(int i) { return kRestGap + kBoxHalf + (float)i * (2 * kBoxHalf + kRestGap); }

void Columns(Layout* l, int columns, int height) {
  for (int c = 0; c < columns; c++)
    for (int i = 0; i < height; i++)
      l->boxes.push_back(CubeAt((float)c - 0.5f * (float)(columns - 1), Level(i), 0.0f));
}

std::vector<Layout> Layouts() {
  std::vector<Layout> out;
  Layout column = {"column of 10", {}};
  Columns(&column, 1, 10);
  out.push_back(column);
  Layout four = {"four columns of 10", {}};
  Columns(&four, 4, 10);
  out.push_back(four);
  Layout ten = {"ten columns of 10", {}};
  Columns(&ten, 10, 10);
  out.push_back(ten);
  Layout pyramid = {"pyramid of 10 rows", {}};
  const float pitch = 2 * kBoxHalf + 0.05f;
  for (int r = 0; r < 10; r++)
    for (int i = 0; i < 10 - r; i++)
      pyramid.boxes.push_back(CubeAt(((float)i - 0.5f * (float)(9 - r)) * pitch, Level(r), 0.0f));
  out.push_back(pyramid);
  Layout chain = {"chain of 20 links", {}};
  const float link = 2 * scenes::kLinkHalf + scenes::kLinkGap;
  for (int i = 0; i < 20; i++) {
    Place p = {{scenes::kLinkHalf, scenes::kLinkThin, scenes::kLinkThin},
               {(float)i * link - 6.0f, kRestGap + scenes::kLinkThin, 0.0f},
               i - 1,
               {0.5f * link, 0, 0},
               {-0.5f * link, 0, 0}};
    chain.boxes.push_back(p);
  }
  out.push_back(chain);
  Layout resting = {"100 resting boxes", {}};
  for (int i = 0; i < 10; i++)
    for (int j = 0; j < 10; j++)
      resting.boxes.push_back(CubeAt((float)i - 4.5f, Level(0), (float)j - 4.5f));
  out.push_back(resting);
  return out;
}

// A contender: builds the layout, steps it, reports positions, and frees it.
struct Contender {
  virtual ~Contender() = default;
  virtual void Build(const Layout& l) = 0;
  virtual void Step() = 0;
  virtual void Position(size_t i, float out[3]) = 0;
  virtual void Free() = 0;
  // Solver iterations of the next Build; 0 for a contender without them.
  virtual void SetIterations(int) {}
  virtual bool HasIterations() const { return false; }
};

// ---- The engine -------------------------------------------------------------------------

struct Engine : Contender {
  scenes::Scene* scene = NULL;
  void Build(const Layout& l) override {
    scene = new scenes::Scene;
    scene->Start();
    scene->FlatGround();
    std::vector<kqLump*> made;
    for (const Place& p : l.boxes) {
      const kqV3 half = scenes::V(p.half[0], p.half[1], p.half[2]);
      const kqM34 pose = scenes::At(p.at[0], p.at[1], p.at[2]);
      if (p.parent < 0) {
        made.push_back(scene->Box(half, pose));
      } else {
        made.push_back(
            scene->Box(half, pose, scenes::kBoxMass, made[(size_t)p.parent],
                       scenes::V(p.parent_anchor[0], p.parent_anchor[1], p.parent_anchor[2]),
                       scenes::V(p.anchor[0], p.anchor[1], p.anchor[2])));
      }
    }
  }
  void Step() override { scene->Step(); }
  void Position(size_t i, float out[3]) override {
    memcpy(out, scene->body(i)->dyn_matrix.row[3].v, 12);
  }
  void Free() override {
    scene->Stop();
    delete scene;
    scene = NULL;
  }
};

// ---- ODE --------------------------------------------------------------------------------

#if KQ_BENCH_HAVE_ODE
struct Ode : Contender {
  dWorldID world = NULL;
  dSpaceID space = NULL;
  dJointGroupID contacts = NULL;
  std::vector<dBodyID> bodies;
  int iterations = 20;  // ODE's default
  void SetIterations(int n) override { iterations = n; }
  bool HasIterations() const override { return true; }

  static void Near(void* data, dGeomID a, dGeomID b) {
    Ode* self = static_cast<Ode*>(data);
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    if (ba != NULL && bb != NULL && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
    dContact c[4];
    const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; i++) {
      c[i].surface.mode = dContactApprox1;
      c[i].surface.mu = kFriction;
      dJointID j = dJointCreateContact(self->world, self->contacts, &c[i]);
      dJointAttach(j, ba, bb);
    }
  }
  void Build(const Layout& l) override {
    world = dWorldCreate();
    dWorldSetGravity(world, 0, -scenes::kGravity, 0);
    dWorldSetAutoDisableFlag(world, 1);
    dWorldSetQuickStepNumIterations(world, iterations);
    // A thin contact layer keeps resting boxes touching from step to step.
    dWorldSetContactSurfaceLayer(world, 0.001);
    space = dHashSpaceCreate(0);
    contacts = dJointGroupCreate(0);
    dCreatePlane(space, 0, 1, 0, 0);
    for (const Place& p : l.boxes) {
      dBodyID b = dBodyCreate(world);
      dMass m;
      dMassSetBoxTotal(&m, scenes::kBoxMass, 2 * p.half[0], 2 * p.half[1], 2 * p.half[2]);
      dBodySetMass(b, &m);
      dBodySetPosition(b, p.at[0], p.at[1], p.at[2]);
      dGeomID g = dCreateBox(space, 2 * p.half[0], 2 * p.half[1], 2 * p.half[2]);
      dGeomSetBody(g, b);
      if (p.parent >= 0) {
        dJointID j = dJointCreateBall(world, 0);
        dJointAttach(j, bodies[(size_t)p.parent], b);
        dJointSetBallAnchor(j, p.at[0] + p.anchor[0], p.at[1] + p.anchor[1], p.at[2] + p.anchor[2]);
      }
      bodies.push_back(b);
    }
  }
  void Step() override {
    dSpaceCollide(space, this, Near);
    dWorldQuickStep(world, scenes::kStep);
    dJointGroupEmpty(contacts);
  }
  void Position(size_t i, float out[3]) override {
    const dReal* p = dBodyGetPosition(bodies[i]);
    for (int k = 0; k < 3; k++) out[k] = (float)p[k];
  }
  void Free() override {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
    bodies.clear();
  }
};
#endif

// ---- Bullet -----------------------------------------------------------------------------

#if KQ_BENCH_HAVE_BULLET
struct Bullet : Contender {
  btDefaultCollisionConfiguration* config = NULL;
  btCollisionDispatcher* dispatcher = NULL;
  btBroadphaseInterface* broadphase = NULL;
  btSequentialImpulseConstraintSolver* solver = NULL;
  btDiscreteDynamicsWorld* world = NULL;
  std::vector<btCollisionShape*> shapes;
  std::vector<btRigidBody*> bodies;
  std::vector<btTypedConstraint*> joints;
  btRigidBody* ground = NULL;
  int iterations = 10;  // Bullet's default
  void SetIterations(int n) override { iterations = n; }
  bool HasIterations() const override { return true; }

  btRigidBody* Add(btCollisionShape* shape, float mass, const btVector3& at) {
    shapes.push_back(shape);
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btTransform t;
    t.setIdentity();
    t.setOrigin(at);
    btRigidBody::btRigidBodyConstructionInfo info(mass, new btDefaultMotionState(t), shape,
                                                  inertia);
    info.m_friction = kFriction;
    info.m_restitution = 0;
    btRigidBody* b = new btRigidBody(info);
    world->addRigidBody(b);
    return b;
  }
  void Build(const Layout& l) override {
    config = new btDefaultCollisionConfiguration();
    dispatcher = new btCollisionDispatcher(config);
    broadphase = new btDbvtBroadphase();
    solver = new btSequentialImpulseConstraintSolver();
    world = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config);
    world->setGravity(btVector3(0, -scenes::kGravity, 0));
    world->getSolverInfo().m_numIterations = iterations;
    // The ground as a large static box: a box meets Bullet's static plane
    // at one point a step and sinks through it at 0.04 s steps.
    ground = Add(new btBoxShape(btVector3(50, 0.5f, 50)), 0, btVector3(0, -0.5f, 0));
    for (const Place& p : l.boxes) {
      // A 5 mm collision margin: the default 4 cm rounds a 0.5 m box's edges.
      btBoxShape* shape = new btBoxShape(btVector3(p.half[0], p.half[1], p.half[2]));
      shape->setMargin(0.005f);
      btRigidBody* b = Add(shape, scenes::kBoxMass, btVector3(p.at[0], p.at[1], p.at[2]));
      if (p.parent >= 0) {
        btTypedConstraint* j = new btPoint2PointConstraint(
            *bodies[(size_t)p.parent], *b,
            btVector3(p.parent_anchor[0], p.parent_anchor[1], p.parent_anchor[2]),
            btVector3(p.anchor[0], p.anchor[1], p.anchor[2]));
        world->addConstraint(j, true);
        joints.push_back(j);
      }
      bodies.push_back(b);
    }
  }
  void Step() override { world->stepSimulation(scenes::kStep, 0); }
  void Position(size_t i, float out[3]) override {
    const btVector3& p = bodies[i]->getWorldTransform().getOrigin();
    for (int k = 0; k < 3; k++) out[k] = p[k];
  }
  void Free() override {
    for (btTypedConstraint* j : joints) {
      world->removeConstraint(j);
      delete j;
    }
    bodies.push_back(ground);
    for (btRigidBody* b : bodies) {
      world->removeRigidBody(b);
      delete b->getMotionState();
      delete b;
    }
    for (btCollisionShape* s : shapes) delete s;
    joints.clear();
    bodies.clear();
    shapes.clear();
    delete world;
    delete solver;
    delete broadphase;
    delete dispatcher;
    delete config;
  }
};
#endif

// Builds, steps kSteps times and answers whether every body stood: it
// moved less than 0.05 m sideways, and sank less than 0.05 m below where
// the gaps under it let it settle (the engine keeps its bodies apart by
// about the rest gap, the references close the gaps); the seconds the
// steps took go to *seconds.
bool Run(Contender* c, const Layout& l, double* seconds) {
  c->Build(l);
  *seconds = BenchSeconds([&] {
    for (int k = 0; k < kSteps; k++) c->Step();
  });
  bool standing = true;
  for (size_t i = 0; i < l.boxes.size(); i++) {
    const Place& b = l.boxes[i];
    float p[3];
    c->Position(i, p);
    const double dx = p[0] - b.at[0], dz = p[2] - b.at[2], dy = p[1] - b.at[1];
    const double gaps = floor((b.at[1] - b.half[1]) / (2 * kBoxHalf + kRestGap) + 0.5) + 1;
    if (!(dx * dx + dz * dz < 0.05 * 0.05) || !(dy > -0.05 - gaps * kRestGap) || !(dy < 0.05))
      standing = false;
  }
  c->Free();
  return standing;
}

}  // namespace

int main() {
  std::vector<const char*> names = {"engine"};
  std::vector<Contender*> contenders = {new Engine};
#if KQ_BENCH_HAVE_ODE
  dInitODE2(0);
  names.push_back("ODE");
  contenders.push_back(new Ode);
#else
  printf("ODE not found: no ODE reference\n");
#endif
#if KQ_BENCH_HAVE_BULLET
  names.push_back("Bullet");
  contenders.push_back(new Bullet);
#else
  printf("Bullet not found: no Bullet reference\n");
#endif
  printf(
      "The whole step, %d steps of 0.04 s per repetition, %d repetitions interleaved;\n"
      "bodies x steps per second (median), ratio = engine speed / reference speed\n",
      kSteps, (int)KQ_BENCH_REPETITIONS);
  for (const Layout& l : Layouts()) {
    std::vector<std::vector<double>> times(contenders.size());
    std::vector<bool> standing(contenders.size(), true);
    std::vector<int> used(contenders.size(), 0);
    for (size_t c = 0; c < contenders.size(); c++) {
      double s = 0;
      if (!contenders[c]->HasIterations()) {
        standing[c] = Run(contenders[c], l, &s);
        continue;
      }
      for (int n : kIterations) {
        used[c] = n;
        contenders[c]->SetIterations(n);
        standing[c] = Run(contenders[c], l, &s);
        if (standing[c]) break;
      }
    }
    for (int r = 0; r < KQ_BENCH_REPETITIONS; r++)
      for (size_t c = 0; c < contenders.size(); c++) {
        double s = 0;
        Run(contenders[c], l, &s);
        times[c].push_back(s);
      }
    const double work = (double)l.boxes.size() * kSteps;
    const BenchSummary e = BenchSummarise(times[0]);
    printf("%-20s %3zu bodies  engine %10.0f /s%s\n", l.name, l.boxes.size(), work / e.median,
           standing[0] ? "" : "  NOT STANDING");
    for (size_t c = 1; c < contenders.size(); c++) {
      const BenchSummary f = BenchSummarise(times[c]);
      // Speed ratio engine / reference = reference time / engine time.
      const BenchSummary ratio = BenchRatio(times[c], times[0]);
      printf("%-20s %12s %-6s %10.0f /s  %3d iterations%s  ratio %5.2f (%4.2f-%4.2f)\n", "", "",
             names[c], work / f.median, used[c], standing[c] ? "" : "  NOT STANDING", ratio.median,
             ratio.low, ratio.high);
    }
  }
  for (Contender* c : contenders) delete c;
#if KQ_BENCH_HAVE_ODE
  dCloseODE();
#endif
  return 0;
}
