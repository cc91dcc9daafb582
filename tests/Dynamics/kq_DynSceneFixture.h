// A started dynamics layer with free objects in the default list, for the
// tests of joints, springs and volumes. The memory must come back to the
// baseline taken after start-up.
#ifndef KQ_DYNSCENEFIXTURE_H
#define KQ_DYNSCENEFIXTURE_H

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

inline kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

struct TestRandom {
  uint32_t state;
  float Unit() {  // [0, 1)
    state = state * 1664525u + 1013904223u;
    return (float)(state >> 8) * (1.0f / 16777216.0f);
  }
  float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
  kqV3 Vector(float r) { return V(In(-r, r), In(-r, r), In(-r, r)); }
  // A random rigid frame with the origin within r.
  kqM34 Frame(float r) {
    kqM34 m;
    kqV3 axis = Vector(1.0f);
    if (axis.v[0] == 0.0f && axis.v[1] == 0.0f && axis.v[2] == 0.0f) axis = V(0, 0, 1);
    kq_M34_RotationAxis(&m, &axis, In(-180.0f, 180.0f));
    m.row[3] = Vector(r);
    return m;
  }
};

class DynScene : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    kq_Lump_ResetCounters();
    MakeBehaviourSizeClasses();
    form_.type = KQ_FORM_SPHERE;
    form_.sphere.radius = 0.5f;
    shape_.first = &form_;
    Prepare();
    MemGetStats(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
  }
  void TearDown() override {
    for (kqShape* s : spheres_) delete s;
    for (kqForm* f : sphere_forms_) delete f;
    spheres_.clear();
    sphere_forms_.clear();
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    lumps_.clear();
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    kq_AR_Shutdown();
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before_.live_blocks, after.live_blocks) << "back at the memory baseline";
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    MemShutdown();
  }
  // Makes what lives beyond one start-up before the baseline is taken.
  virtual void Prepare() {}

  // A free object of mass 1 and unit moments at the frame, in the default list.
  kqLump* Object(const char* name, const kqM34* frame = NULL) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    if (frame != NULL) lump->matrix = *frame;
    lump->body->dyn_matrix = lump->matrix;
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, 0x7));
    lump->body->mass = 1.0f;
    lump->body->moments = V(1, 1, 1);
    return lump;
  }

  // A sphere shape of its own, kept until the fixture ends; a test that
  // frees what uses it (volumes, media) does so before this TearDown.
  kqShape* Sphere(float radius) {
    kqForm* f = new kqForm();
    f->type = KQ_FORM_SPHERE;
    f->sphere.radius = radius;
    kqShape* s = new kqShape();
    s->first = f;
    sphere_forms_.push_back(f);
    spheres_.push_back(s);
    return s;
  }

  kqMemStats before_ = {};
  kqForm form_ = {};
  kqShape shape_ = {};
  std::vector<kqLump*> lumps_;
  std::vector<kqShape*> spheres_;
  std::vector<kqForm*> sphere_forms_;
};

#endif
