// Joint-limit rows: cones, twists, bands, boxes and radii.
#include "kq_PhysLimits.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysMemory.h"

using namespace kqphys;

namespace {

// Slack along a length: a body that starts this far past a band, box or radius bound still gets
// its row, so one resting on the bound is not let through.
const float kTol = kqgCollision_tolerance;
// Floor for the cosine gaps that the cone and twist rows divide by; the radius row also takes a
// start distance below it as zero.
const float kEps = 1.1920929e-7f;

// What one limit test works with.
struct LimitCase {
  kqPhysJoint* joint;
  kqPhysBody* body;
  kqPhysBody* other;  // NULL: the world
  kqPhysLimit* limit;
  kqContactRow* rows;
  // Running index into the whole row buffer, not a tally for this limit; it goes back to the
  // caller as the next free row.
  int count;
  int max;
  const kqM34* bs;  // start and end poses of body and other
  const kqM34* be;
  const kqM34* os;
  const kqM34* oe;
};

}  // namespace

// The start pose is dyn_matrix. Without a transform the end pose equals it, so the step shows no
// motion.
static const kqM34& EndPose(const kqPhysBody* body) {
  return body->transform ? *body->transform : body->dyn_matrix;
}

// False for NaN alone; infinities pass. It relies on IEEE comparison, so a compiler mode that
// assumes no NaN would fold it to true.
static int IsNumber(float x) { return x == x; }

// A limit with a weakness callback needs the weak row type; the geometry of the row is the same
// either way.
static uint32_t LinearType(const kqPhysLimit* l) {
  return l->weakness_callback ? KQ_ROW_LINEAR_WEAK : KQ_ROW_LINEAR;
}
static uint32_t AngularType(const kqPhysLimit* l) {
  return l->weakness_callback ? KQ_ROW_ANGULAR_WEAK : KQ_ROW_ANGULAR;
}

// The next row, cleared with the common fields, or NULL when the buffer is
// full.
static kqContactRow* NewRow(LimitCase& c, uint32_t type, float fraction) {
  // A full buffer drops the row without an error and leaves count as it was. Callers must test for
  // NULL before they fill the row or send a note.
  if (c.count >= c.max) return NULL;
  kqContactRow* const row = &c.rows[c.count++];
  // The row builders set just the fields they need, so the rest must start at zero: a linear row
  // keeps value 0, and a world row keeps pointB at the origin.
  memset(row, 0, sizeof *row);
  row->fraction = fraction;
  row->bodyA = c.body;
  row->bodyB = c.other;
  row->type = type;
  return row;
}

static void Notify(const LimitCase& c, int code) {
  // Reached from world joints alone, and after the row exists, so a limit whose row did not fit
  // sends no note.
  if (c.limit->notify_callback) c.limit->notify_callback(c.body->lump, NULL, c.limit, code);
}

static float ClampFraction(float f) {
  if (f > 1.0f) return 1.0f;
  // Written as a negated test so that NaN also ends up as 0.
  if (!(f > 0.0f)) return 0.0f;
  return f;
}

// A direction of the other body's frame (or the world) in the body's frame.
static kqV3 OtherDirToBody(const LimitCase& c, const kqV3& d, const kqM34& other_pose,
                           const kqM34& body_pose) {
  const kqV3 world = c.other ? DirToWorld(d, other_pose) : d;
  return DirToFrame(world, body_pose);
}
// A direction of the body's frame in the other body's frame (or the world).
static kqV3 BodyDirToOther(const LimitCase& c, const kqV3& d, const kqM34& body_pose,
                           const kqM34& other_pose) {
  const kqV3 world = DirToWorld(d, body_pose);
  return c.other ? DirToFrame(world, other_pose) : world;
}
static kqV3 BodyPointToOther(const LimitCase& c, const kqV3& p, const kqM34& body_pose,
                             const kqM34& other_pose) {
  const kqV3 world = PointToWorld(p, body_pose);
  return c.other ? PointToFrame(world, other_pose) : world;
}

//--------------------------------------------------------------------------
// Kind 1: cone
//--------------------------------------------------------------------------

static void ConeRow(LimitCase& c) {
  // Keeps the body's vec1 within a cone around vec2, which is fixed in the other body or the
  // world. With unit vectors value1 is the cosine of the half angle: 0.5 allows 60 degrees, and a
  // smaller cosine means outside.
  const kqPhysLimit* const l = c.limit;
  if (KQ_JOINT_ANGULAR_KIND(c.joint->kind) == KQ_JOINT_ANGULAR_FIXED) return;
  if (c.other == NULL && (c.body->flags & KQ_BODY_INFINITE_INERTIA)) return;
  const kqV3 a_end = BodyDirToOther(c, l->vec1, *c.be, *c.oe);
  const float c_end = Dot(a_end, l->vec2);
  // The negated comparisons here and below also leave on NaN, so a broken pose gives no row.
  if (!(c_end < l->value1)) return;
  const kqV3 a_start = BodyDirToOther(c, l->vec1, *c.bs, *c.os);
  const float c_start = Dot(a_start, l->vec2);
  // The step must begin inside the cone, give or take 0.001. The sliver just outside is accepted
  // for a body of placement 0 and no other.
  if (!(c_start >= l->value1 - 0.001f)) return;
  if (!(c_start >= l->value1) && c.body->placement != 0) return;
  const float gap = c_start - c_end;
  // Share of the step done when the axis meets the cone. With value1 0.5, start cosine 0.6 and end
  // cosine 0.4 it is 0.1 / 0.2 = 0.5. A start just outside gives a negative share, clamped to 0.
  const float f = ClampFraction((c_start - l->value1) / (gap > kEps ? gap : kEps));
  kqV3 n;
  if (c.other) {
    const kqV3 a = Add(Scale(a_end, f), Scale(a_start, 1.0f - f));
    // The turning axis is taken where the blended axis meets the cone; if that blend is parallel
    // to vec2 the end axis is tried. When both fail there is no defined direction to turn back,
    // hence no row.
    if (!Normalise(&n, Cross(a, l->vec2)) && !Normalise(&n, Cross(a_end, l->vec2))) return;
  } else if (!Normalise(&n, Cross(a_end, l->vec2))) {
    return;
  }
  kqContactRow* const row = NewRow(c, AngularType(l), f);
  if (row == NULL) return;
  // Negative by the overshoot in cosine: end 0.4 against limit 0.5 gives -0.1.
  row->value = c_end - l->value1;
  row->normalB = n;
  if (c.other) {
    row->normalA = OtherDirToBody(c, n, *c.os, *c.bs);
    row->pointA = c.joint->anchor;
    row->pointB = c.joint->parent_anchor;
  } else {
    // In the world case n was built from the end axis alone, so the end pose carries it into the
    // body, where the two-body case uses the start poses.
    row->normalA = DirToFrame(n, *c.be);
    Notify(c, KQ_LIMIT_NOTE_CONE);
  }
}

//--------------------------------------------------------------------------
// Kind 2: twist
//--------------------------------------------------------------------------

int ReflectAboutHalfway(const kqM34* M1, const kqM34* M2, const kqV3* c, const kqV3* f,
                        const kqV3* v, const kqV3* u, kqV3* h, kqV3* u_out) {
  // Brings v and u from M2's frame into M1's, then removes the swing between v and c so that what
  // is left of u shows twist alone. Inputs are expected to be unit vectors, with u square to v.
  const kqV3 d = DirToFrame(DirToWorld(*v, *M2), *M1);
  // Near opposite directions have no stable halfway vector. On this path h may be unwritten, so
  // callers must not read it after a 0 answer.
  if (!(Dot(d, *c) >= -0.99f) || !Normalise(h, Add(d, *c))) {
    *u_out = *f;
    return 0;
  }
  const kqV3 w = DirToFrame(DirToWorld(*u, *M2), *M1);
  *u_out = Sub(w, Scale(*h, 2.0f * Dot(w, *h)));
  // The mirror across the plane square to h sends d to -c, and so a vector square to d to one
  // square to c. With c = x and d = y, a reference along x becomes -y and one along z stays, just
  // as the shortest swing from d to c would do.
  return 1;
}

// Compares the other body's reference vec4, with swing removed, to the body's own vec3; the cosine
// between them must not fall below value1. It reads both bodies' poses, which is why the
// dispatcher keeps world joints out.
static void TwistRow(LimitCase& c) {
  const kqPhysLimit* const l = c.limit;
  kqV3 h_end, u_end, h_start, u_start;
  if (!ReflectAboutHalfway(c.be, c.oe, &l->vec1, &l->vec3, &l->vec2, &l->vec4, &h_end, &u_end))
    return;
  const float cos_end = Dot(u_end, l->vec3);
  // The limit is met 0.001 early in cosine; the same margin returns in the fraction and in the row
  // value.
  if (!(cos_end < l->value1 + 0.001f)) return;
  if (!ReflectAboutHalfway(c.bs, c.os, &l->vec1, &l->vec3, &l->vec2, &l->vec4, &h_start, &u_start))
    return;
  // A reference that turned more than about 135 degrees within the step gets no row.
  if (Dot(u_start, u_end) < -0.707f) return;
  const float cos_start = Dot(u_start, l->vec3);
  if (!(cos_start > l->value1)) return;
  const float gap = cos_start - cos_end;
  // With value1 0.5, start 0.7 and end 0.3 this is 0.199 / 0.4, about 0.4975. If the twist is
  // easing while inside the margin, gap is not positive but neither is the numerator, so the
  // result is clamped to 0.
  const float f = ClampFraction((cos_start - l->value1 - 0.001f) / (gap > kEps ? gap : kEps));
  kqContactRow* const row = NewRow(c, AngularType(l), f);
  if (row == NULL) return;
  row->normalA = h_start;
  // Twists of either hand share one cosine, so the cross product decides the side: the row axis
  // must not point along u_end x vec3.
  if (Dot(Cross(u_end, l->vec3), row->normalA) > 0.0f) row->normalA = Neg(row->normalA);
  row->normalB = BodyDirToOther(c, row->normalA, *c.bs, *c.os);
  row->value = cos_end - l->value1 - 0.001f;
}

//--------------------------------------------------------------------------
// Kind 11: band along an axis of the other body (or the world)
//--------------------------------------------------------------------------

static void JointBandRow(LimitCase& c, float fraction, const kqV3& normalB, const kqV3& p_start) {
  // Needs a non-NULL other body. Both points are measured from the centres of mass, and pointB is
  // the body's own anchor as seen from the other body at the start, not the parent anchor.
  kqContactRow* const row = NewRow(c, LinearType(c.limit), fraction);
  if (row == NULL) return;
  row->normalB = normalB;
  row->normalA = OtherDirToBody(c, normalB, *c.os, *c.bs);
  row->pointA = Sub(c.joint->anchor, c.body->com);
  row->pointB = Sub(p_start, c.other->com);
}

static void WorldLinearRow(LimitCase& c, float fraction, const kqV3& world_normal,
                           const kqV3& pointA, int code) {
  kqContactRow* const row = NewRow(c, LinearType(c.limit), fraction);
  if (row == NULL) return;
  row->normalB = world_normal;
  row->normalA = DirToFrame(world_normal, *c.bs);
  row->pointA = pointA;
  // A negative code means no note, as the box rows ask for.
  if (code >= 0) Notify(c, code);
}

static void BandRow(LimitCase& c) {
  const kqPhysLimit* const l = c.limit;
  const kqV3& axis = l->vec2;
  // Neither side could move, so a row would have nothing to act on.
  if (c.other == NULL && (c.body->flags & KQ_BODY_INFINITE_MASS)) return;
  const kqV3 p_start = BodyPointToOther(c, c.joint->anchor, *c.bs, *c.os);
  const kqV3 p_end = BodyPointToOther(c, c.joint->anchor, *c.be, *c.oe);
  const float s_start = Dot(p_start, axis);
  const float s_end = Dot(p_end, axis);
  if (!IsNumber(s_start) || !IsNumber(s_end)) return;
  // value1 and value2 are offsets from this resting coordinate, not absolute bounds: base 2 with 1
  // and -1 allows 1 to 3.
  const float base = Dot(c.other ? c.joint->parent_anchor : c.body->world_anchor, axis);
  const float upper = base + l->value1;
  const float lower = base + l->value2;
  if (c.other) {
    // The tolerance in the divisor keeps it positive even when the start lies slightly past the
    // bound, and the fraction stays between 0 and 1. The normal points back into the band.
    if (s_end > upper && s_start < upper + kTol)
      JointBandRow(c, (upper - s_start + kTol) / (s_end - s_start + kTol), Neg(axis), p_start);
    if (s_end < lower && s_start > lower - kTol)
      JointBandRow(c, (s_start - lower + kTol) / (s_start - s_end + kTol), axis, p_start);
    return;
  }
  const kqV3 pointA = Sub(c.joint->anchor, c.body->com);
  if (s_end > upper && s_start < upper + kTol) {
    WorldLinearRow(c, (upper - s_start) / (s_end - s_start), Neg(axis), pointA,
                   KQ_LIMIT_NOTE_ABOVE);
  } else if (s_end < lower && s_start > lower - kTol) {
    // Both differences are negative on this side and their signs cancel: lower 1, start 2 and end
    // 0 give -1 / -2 = 0.5.
    WorldLinearRow(c, (lower - s_start) / (s_end - s_start), axis, pointA, KQ_LIMIT_NOTE_BELOW);
  }
}

//--------------------------------------------------------------------------
// Kind 13: box on the body's position (world joints)
//--------------------------------------------------------------------------

static void BoxRows(LimitCase& c) {
  // vec1 is the low corner and vec2 the high one, in world axes. Axes are tested apart, so a body
  // leaving through a corner can take up to three rows, and rows made before the buffer fills are
  // kept.
  const kqPhysLimit* const l = c.limit;
  static const kqV3 kAxes[3] = {{{1.0f, 0.0f, 0.0f}}, {{0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}}};
  for (int i = 0; i < 3; i++) {
    const float start = c.bs->row[3].v[i];
    const float end = c.be->row[3].v[i];
    const float hi = l->vec2.v[i];
    const float lo = l->vec1.v[i];
    if (end > hi && start < hi + kTol) {
      WorldLinearRow(c, (end - hi) / (end - start), Neg(kAxes[i]), Zero3(), -1);
    } else if (end < lo && start > lo - kTol) {
      WorldLinearRow(c, (end - lo) / (end - start), kAxes[i], Zero3(), -1);
    }
  }
}

//--------------------------------------------------------------------------
// Kind 14: radius around a centre
//--------------------------------------------------------------------------

static void RadiusRow(LimitCase& c) {
  const kqPhysLimit* const l = c.limit;
  // Points from the body's point vec1 to the centre vec2, so the normal built from it pulls
  // inwards.
  const kqV3 d_end = Sub(l->vec2, BodyPointToOther(c, l->vec1, *c.be, *c.oe));
  const float e2 = Dot(d_end, d_end);
  // value2 is held against a squared distance, so it has to carry the square of the radius in
  // value1; the square root is put off until a row is likely.
  if (!IsNumber(e2) || e2 < l->value2) return;
  const kqV3 d_start = Sub(l->vec2, BodyPointToOther(c, l->vec1, *c.bs, *c.os));
  const float s2 = Dot(d_start, d_start);
  if (!IsNumber(s2)) return;
  // Accepts a step that moves outwards, or one that began within the radius plus slack. The right
  // side is (value1 + kTol) squared without its tiny last term.
  if (!(s2 < e2 || s2 <= 2.0f * kTol * l->value1 + l->value2)) return;
  const float ds = sqrtf(s2);
  const float de = sqrtf(e2);
  // Radius 5 with distances 4 and 6 gives 1 / 2 = 0.5. Equal distances would divide by zero, so
  // they count as reached at once.
  const float fraction = de == ds ? 0.0f : (l->value1 - ds) / (de - ds);
  // A start at the centre has no usable length, so the end distance stands in; if that is zero
  // too, the next test drops the row.
  const float divisor = ds < kEps ? de : ds;
  if (!(divisor > 0.0f)) return;
  const kqV3 normalB = Scale(d_end, 1.0f / divisor);
  kqContactRow* const row = NewRow(c, LinearType(l), fraction);
  if (row == NULL) return;
  row->normalB = normalB;
  row->normalA = OtherDirToBody(c, normalB, *c.os, *c.bs);
  row->pointA = l->vec1;
  if (c.other) row->pointB = l->vec2;
}

//--------------------------------------------------------------------------
// Kind 15: band of the world anchor along an axis of the body
//--------------------------------------------------------------------------

static void BodyBandRow(LimitCase& c) {
  const kqPhysLimit* const l = c.limit;
  if (c.body->flags & KQ_BODY_INFINITE_MASS) return;
  const kqV3& axis = l->vec1;
  // Here the anchor fixed in the world is carried into the body's frame, the reverse of the other
  // band, so the bounds turn with the body.
  const float s_start = Dot(PointToFrame(c.body->world_anchor, *c.bs), axis);
  const float s_end = Dot(PointToFrame(c.body->world_anchor, *c.be), axis);
  if (!IsNumber(s_start) || !IsNumber(s_end)) return;
  const float base = Dot(c.joint->anchor, axis);
  const float upper = base + l->value1;
  const float lower = base + l->value2;
  // The point measured is the world's, seen from the body: it moves
  // against the body, so the body is pushed along the axis to lower s.
  kqV3 normal;
  float fraction;
  int code;
  if (s_end > upper && s_start < upper + kTol) {
    normal = axis;
    fraction = (upper - s_start) / (s_end - s_start);
    code = KQ_LIMIT_NOTE_ABOVE;
  } else if (s_end < lower && s_start > lower - kTol) {
    normal = Neg(axis);
    fraction = (lower - s_start) / (s_end - s_start);
    code = KQ_LIMIT_NOTE_BELOW;
  } else {
    return;
  }
  kqContactRow* const row = NewRow(c, LinearType(l), fraction);
  if (row == NULL) return;
  row->normalA = normal;
  // The axis belongs to the body, so its world direction is taken at the start pose.
  row->normalB = DirToWorld(normal, *c.bs);
  row->pointA = Sub(c.joint->anchor, c.body->com);
  Notify(c, code);
}

//--------------------------------------------------------------------------
// Walks
//--------------------------------------------------------------------------

int AddJointLimitRow(kqPhysJoint* joint, kqPhysBody* body, kqPhysBody* other, kqPhysLimit* limit,
                     kqContactRow* rows, int count, int max) {
  if (joint == NULL || body == NULL || limit == NULL) return count;
  // Checked before any row is written; a max beyond the real buffer would let NewRow write past
  // its end. The count comes back unchanged.
  if (rows == NULL || count < 0 || max > KQ_PHYS_ROW_BUFFER_ROWS) {
    KQ_FAIL("Physics Error", "Limit rows from row %d of %d", count, max);
    return count;
  }
  // Raised ahead of the kind test, so a limit that makes no row still marks its callback as
  // pending.
  if (limit->weakness_callback) kqgLimit_callbacks_pending = 1;
  if (limit->kind == KQ_LIMIT_NO_ROW || limit->kind == KQ_LIMIT_REMOVED) return count;
  // For a world joint the other poses point at the body's own, just to be non-NULL. They are not
  // the world's pose: helpers must test other before using them.
  LimitCase c = {joint,
                 body,
                 other,
                 limit,
                 rows,
                 count,
                 max,
                 &body->dyn_matrix,
                 &EndPose(body),
                 other ? &other->dyn_matrix : &body->dyn_matrix,
                 other ? &EndPose(other) : &EndPose(body)};
  const int world = other == NULL;
  switch (limit->kind) {
    case KQ_LIMIT_CONE: ConeRow(c); return c.count;
    case KQ_LIMIT_TWIST:
      // Leaving the switch leads to the kind error below; a kind that does not suit the joint is
      // reported like an unknown one.
      if (world) break;
      TwistRow(c);
      return c.count;
    case KQ_LIMIT_BAND: BandRow(c); return c.count;
    case KQ_LIMIT_BOX:
      if (!world) break;
      BoxRows(c);
      return c.count;
    case KQ_LIMIT_RADIUS: RadiusRow(c); return c.count;
    case KQ_LIMIT_BODY_BAND:
      if (!world) break;
      BodyBandRow(c);
      return c.count;
    default: break;
  }
  // Rows already in the buffer stay valid, and the walk goes on with the next limit.
  kq_PhysError(KQ_PHYS_ERROR_KIND, "");
  return c.count;
}

static int AddLimitList(kqPhysJoint* joint, kqPhysBody* body, kqPhysBody* other, kqContactRow* rows,
                        int count, int max) {
  for (kqPhysLimit* l = joint->limits; l != NULL; l = l->next)
    count = AddJointLimitRow(joint, body, other, l, rows, count, max);
  return count;
}

int AddBodyLimitRows(kqPhysBody* body, kqContactRow* rows, int count, int max) {
  if (body == NULL) return count;
  // A merged body is handed its parent's rigid motion, so limits between the two have nothing to
  // hold. Its other and world joints are still walked below.
  if (body->parent_joint && body->parent && !(body->flags & KQ_BODY_MERGED))
    count = AddLimitList(body->parent_joint, body, body->parent, rows, count, max);
  if (body->other_joint && body->other_body)
    count = AddLimitList(body->other_joint, body, body->other_body, rows, count, max);
  if (body->world_joint) count = AddLimitList(body->world_joint, body, NULL, rows, count, max);
  return count;
}

int AddSubtreeLimitRows(kqPhysBody* first, kqContactRow* rows, int count, int max) {
  // Covers first and its later siblings, each followed by its own subtree, so callers pass a first
  // child and not the root. NULL ends the recursion.
  for (kqPhysBody* b = first; b != NULL; b = b->next) {
    count = AddBodyLimitRows(b, rows, count, max);
    count = AddSubtreeLimitRows(b->first_child, rows, count, max);
  }
  return count;
}

int AddRingLimitRows(kqPhysBody* ring, kqContactRow* rows, int count, int max,
                     const kqContactCollector* contact) {
  if (ring == NULL) return count;
  if (rows == NULL || count < 0 || max > KQ_PHYS_ROW_BUFFER_ROWS) {
    KQ_FAIL("Physics Error", "Limit rows from row %d of %d", count, max);
    return count;
  }
  kqPhysBody* body = ring;
  // The test comes last because the ring closes on its first body; a chain that ends in NULL is
  // walked as well.
  do {
    // The flag leaves out the body's whole subtree, not just its own joints.
    if (!(body->flags & KQ_BODY_NO_LIMIT_ROWS)) {
      const int before = count;
      count = AddBodyLimitRows(body, rows, count, max);
      count = AddSubtreeLimitRows(body->first_child, rows, count, max);
      // One call for the ring body, however many rows it gained, and also when they all came from
      // its children.
      if (count > before && body->placement == KQ_BODY_PLACED)
        kq_Phys_CallCollisionCallBack(body, NULL, contact);
    }
    body = body->ring_next;
  } while (body != NULL && body != ring);
  return count;
}
