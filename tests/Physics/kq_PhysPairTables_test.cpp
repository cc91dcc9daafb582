// Every cell of the two form-pair tables: for each ordered pair of form
// types a body that touches within the step and one that stops short, each
// row checked for frame consistency; every intersection cell on forms that
// overlap deeply, where only the cells without a test find nothing.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_PhysAliases.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContinuous.h"
#include "kq_PhysPairsLocal.h"

namespace {

const int32_t kTypes[] = {KQ_FORM_ALIGNED_CUBOID,
                          KQ_FORM_POLYHEDRON,
                          KQ_FORM_WIRE_FRAME,
                          KQ_FORM_POLYGON,
                          KQ_FORM_SPHERE,
                          KQ_FORM_TIC_TAC,
                          KQ_FORM_ROUNDED_POLYHEDRON,
                          KQ_FORM_CRUSHABLE_CUBOID};

double Dot3(const kqV3& a, const kqV3& b) {
  return (double)a.v[0] * b.v[0] + (double)a.v[1] * b.v[1] + (double)a.v[2] * b.v[2];
}

kqV3 PointAt(const kqPhysBody* b, const kqV3& p, float t) {
  kqV3 s, e, out;
  kq_M34_TransformPoint(&s, &p, &b->dyn_matrix);
  kq_M34_TransformPoint(&e, &p, kq_PhysBody_EndPose(b));
  for (int i = 0; i < 3; i++) out.v[i] = (1 - t) * s.v[i] + t * e.v[i];
  return out;
}

struct PairBody {
  kqPhysBody body;
  kqM34 end;
};

class PairTables : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    kqgPhys_tolerance2 = 0.015f;
  }

  // A form of the type about the origin, about 1 m across.
  kqForm* Form(int32_t type) {
    const std::vector<kqV3> cube =
        FormMaker::Corners(P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f));
    switch (type) {
      case KQ_FORM_ALIGNED_CUBOID:
      case KQ_FORM_CRUSHABLE_CUBOID: return make.Cube(0.5f, type);
      case KQ_FORM_POLYHEDRON: return make.Hull(cube);
      case KQ_FORM_WIRE_FRAME: {
        std::vector<uint16_t> edges;
        for (const kqEdge& e : kqgBox_edges) {
          edges.push_back(e[0]);
          edges.push_back(e[1]);
        }
        return make.Given(KQ_FORM_WIRE_FRAME, cube, edges, {});
      }
      case KQ_FORM_POLYGON:
        return make.Hull(
            {P3(0, -0.5f, -0.5f), P3(0, 0.5f, -0.5f), P3(0, 0.5f, 0.5f), P3(0, -0.5f, 0.5f)});
      case KQ_FORM_SPHERE: return make.Sphere(P3(0, 0, 0), 0.5f);
      case KQ_FORM_TIC_TAC: return make.TicTac(P3(0, -0.3f, 0), P3(0, 0.3f, 0), 0.3f);
      default: return make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
    }
  }

  kqPhysBody* Body(kqForm* form, float mass, const kqM34& start, const kqM34& end) {
    bodies_.emplace_back();
    PairBody& pb = bodies_.back();
    memset(&pb.body, 0, sizeof pb.body);
    pb.end = end;
    pb.body.shape = make.Shape({form});
    pb.body.mass = mass;
    pb.body.inverse_mass = 1.0f / mass;
    pb.body.dyn_matrix = start;
    pb.body.transform = &pb.end;
    pb.body.ring_next = &pb.body;
    return &pb.body;
  }

  void ExpectConsistent(const kqContactRow& r) {
    SCOPED_TRACE("row of kind " + std::to_string(r.type) + " at " + std::to_string(r.fraction));
    const float t = r.fraction > 1.0f ? 1.0f : r.fraction;
    EXPECT_GE(r.fraction, 0.0f);
    kqV3 pa, pb, gap, na, nb;
    kq_V3_AddScaled(&pa, &r.pointA, &r.bodyA->com, 1.0f);
    kq_V3_AddScaled(&pb, &r.pointB, &r.bodyB->com, 1.0f);
    const kqV3 wa = PointAt(r.bodyA, pa, t), wb = PointAt(r.bodyB, pb, t);
    kq_V3_Sub(&gap, &wa, &wb);
    EXPECT_LE(sqrt(Dot3(gap, gap)), 0.02);
    kq_V3_MulM33(&na, &r.normalA, &r.bodyA->dyn_matrix);
    kq_V3_MulM33(&nb, &r.normalB, &r.bodyB->dyn_matrix);
    EXPECT_NEAR(1.0, sqrt(Dot3(na, na)), 1e-3);
    EXPECT_NEAR(1.0, Dot3(na, nb), 1e-3);
    // The bodies meet along x: body 1's push has the sign of its side.
    // (Two flat polygons meet edge to edge in their common plane.)
    const kqV3 o = P3(0, 0, 0);
    const kqV3 c1 = PointAt(r.bodyA, o, t), c2 = PointAt(r.bodyB, o, t);
    if (r.formA->type != KQ_FORM_POLYGON || r.formB.form->type != KQ_FORM_POLYGON) {
      EXPECT_GT(na.v[0] * (c1.v[0] - c2.v[0]), 0.0);
    }
  }

  std::deque<PairBody> bodies_;
  kqContactRow rows_[KQ_PHYS_ROW_BUFFER_ROWS];
};

// Side B comes at side A along -x, turned by 45 degrees about x so that
// straight edges cross. Where a sphere or capsule meets a form that has no
// face sweep (WireFrame, CrushableCuboid) it comes past the form's edge.
TEST_F(PairTables, EveryCollisionCellTouchesWithinTheStepAndNotShortOfIt) {
  for (int32_t ta : kTypes)
    for (int32_t tb : kTypes) {
      for (int touch = 0; touch < 2; touch++) {
        SCOPED_TRACE(std::string(kqgForm_type_names[ta]) + " against " + kqgForm_type_names[tb] +
                     (touch ? ", touching" : ", short"));
        kqForm* fa = Form(ta);
        kqForm* fb = Form(tb);
        const bool round = ta == KQ_FORM_SPHERE || ta == KQ_FORM_TIC_TAC || tb == KQ_FORM_SPHERE ||
                           tb == KQ_FORM_TIC_TAC;
        const bool faceless = ta == KQ_FORM_WIRE_FRAME || ta == KQ_FORM_CRUSHABLE_CUBOID ||
                              tb == KQ_FORM_WIRE_FRAME || tb == KQ_FORM_CRUSHABLE_CUBOID;
        const float y = round && faceless ? 0.75f : 0.0f;
        // Turned about x, B's x extent stays; contact where A's maximum x
        // meets B's minimum x (the corner radius for the offset case).
        const float reach = fa->bounds.max.v[0] - fb->bounds.min.v[0];
        const float x0 = reach + 0.4f, x1 = touch ? reach - 0.1f : reach + 0.05f + (y ? 0.1f : 0);
        kqPhysBody* a = Body(fa, 1.0f, Move(0, 0, 0), Move(0, 0, 0));
        kqPhysBody* b = Body(fb, 2.0f, Place(P3(1, 0, 0), 45.0f, P3(x0, y, 0)),
                             Place(P3(1, 0, 0), 45.0f, P3(x1, y, 0)));
        for (auto& r : rows_) {
          memset(&r, 0xA5, sizeof r);
          r.fraction = 2.0f;
        }
        const int n = kq_Phys_CollideBodies(a, b, rows_, 0);
        const int all = kqgObject_collision.count;
        if (touch) {
          EXPECT_GE(n, 1);
        } else {
          EXPECT_EQ(0, all);
        }
        EXPECT_EQ(0u, (a->flags | b->flags) & KQ_BODY_OVERLAP_FOUND);
        for (int i = 0; i < all; i++) {
          EXPECT_LE(rows_[i].fraction, 1.05f);
          ExpectConsistent(rows_[i]);
        }
      }
    }
  EXPECT_TRUE(Reports().empty());
}

// Prepared points of a form of X in Y's frame (equal poses).
std::vector<kqPreparedPoint> Prepared(const kqForm* f, const kqM34& x, const kqM34& y) {
  int n = 0;
  switch (f->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: n = 8; break;
    case KQ_FORM_SPHERE: n = 1; break;
    case KQ_FORM_TIC_TAC: n = 2; break;
    default: n = f->poly.vertex_count;
  }
  kqM34 rel;
  kq_M34_MulInverseRigid(&rel, &x, &y);
  std::vector<kqPreparedPoint> out(n);
  for (int i = 0; i < n; i++) {
    const kqV3 p = PairFormPoint(f, i);
    kq_M34_TransformPoint(&out[i].start, &p, &rel);
    out[i].end = out[i].start;
  }
  return out;
}

TEST_F(PairTables, EveryIntersectionCellWithATestFindsDeepOverlap) {
  // The cells that test nothing, as the table gives them.
  const char* const none[] = {"1-3",  "1-5", "2-3",  "2-5", "3-1", "3-2", "3-3",  "3-4",  "3-5",
                              "3-11", "4-2", "4-3",  "4-4", "4-5", "5-1", "5-2",  "5-3",  "5-4",
                              "5-5",  "5-6", "5-11", "6-1", "6-5", "6-6", "6-11", "11-3", "11-5"};
  for (int32_t ta : kTypes)
    for (int32_t tb : kTypes) {
      const std::string cell = std::to_string(ta) + "-" + std::to_string(tb);
      SCOPED_TRACE(std::string(kqgForm_type_names[ta]) + " against " + kqgForm_type_names[tb]);
      bool tested = true;
      for (const char* c : none) tested = tested && cell != c;
      // The overlap tests pair a CrushableCuboid with nothing.
      if (cell == "11-6") tested = false;
      kqForm* fa = Form(ta);
      kqForm* fb = Form(tb);
      const kqM34 pa_pose = Move(0, 0, 0), pb_pose = Place(P3(1, 0, 0), 45.0f, P3(0.2f, 0.1f, 0));
      kqPhysBody* a = Body(fa, 1.0f, pa_pose, pa_pose);
      kqPhysBody* b = Body(fb, 1.0f, pb_pose, pb_pose);
      std::vector<kqPreparedPoint> pa = Prepared(fa, pa_pose, pb_pose);
      std::vector<kqPreparedPoint> pb = Prepared(fb, pb_pose, pa_pose);
      kqObjectCollisionState& s = kqgObject_collision;
      memset(&s, 0, sizeof s);
      s.body_a = a;
      s.body_b = b;
      s.form_a = fa;
      s.form_b = fb;
      s.rows = rows_;
      s.centre_dir_a = P3(-1, 0, 0);
      s.centre_dir_b = P3(1, 0, 0);
      kqgForm_intersection_table[ta][tb](pa.data(), pb.data(), (int)pa.size(), (int)pb.size());
      EXPECT_EQ(tested ? 1u : 0u, s.intersection);
      EXPECT_EQ(ta, fa->type);  // retyped forms are restored
      EXPECT_EQ(tb, fb->type);
      if (!tested) {
        EXPECT_EQ(0, s.count);
      }
    }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PairTables, TheCellsOfNullAndUnsupportedFormsAreFailedChecks) {
  const int32_t odd[] = {KQ_FORM_NULL, KQ_FORM_CUBOID, KQ_FORM_ALIGNED_HALF_SPACE,
                         KQ_FORM_HALF_SPACE};
  kqPreparedPoint p[8] = {};
  for (int32_t o : odd)
    for (int32_t t : kTypes)
      for (int side = 0; side < 2; side++)
        for (const auto* table : {kqgForm_collision_table, kqgForm_intersection_table}) {
          Reports().clear();
          const int32_t ta = side ? t : o, tb = side ? o : t;
          table[ta][tb](p, p, 0, 0);
          ASSERT_EQ(1u, Reports().size());
          const bool null = ta == KQ_FORM_NULL || tb == KQ_FORM_NULL;
          EXPECT_NE(std::string::npos, Reports()[0].find(null ? "Null form" : "Unsupported form"));
        }
}

}  // namespace
