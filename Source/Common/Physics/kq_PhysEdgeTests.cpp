// Continuous tests between two edges: capsules, crossings of bare edges and
// bare edges touching at the end of the step.
#include "kq_PhysEdgeTests.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysRoots.h"

namespace {

// The edge parameters of a contact accepted by the capsule test.
constexpr float kWindowLow = -0.001f;
constexpr float kWindowHigh = 1.001f;

// The fixed edge is p1 + u e1 and the moving one s2 + s e2 at the start of the step. ds2 and de2
// are the changes of s2 and e2 over the whole step, so at time t the moving edge is (s2 + t ds2) +
// s (e2 + t de2). The directions are full edge vectors, not unit ones, which makes 0 and 1 the end
// points.
struct EdgeInputs {
  const kqV3* p1;
  const kqV3* e1;
  const kqV3* s2;
  const kqV3* e2;
  const kqV3* ds2;
  const kqV3* de2;
};

int InputsPresent(const EdgeInputs& in) {
  return in.p1 && in.e1 && in.s2 && in.e2 && in.ds2 && in.de2;
}

// Finite inputs and two edges of some length.
int InputsUsable(const EdgeInputs& in) {
  if (!kq_Phys_Finite(in.p1) || !kq_Phys_Finite(in.e1) || !kq_Phys_Finite(in.s2) ||
      !kq_Phys_Finite(in.e2) || !kq_Phys_Finite(in.ds2) || !kq_Phys_Finite(in.de2))
    return 0;
  // The squared lengths are compared, so edges shorter than about 0.00035 are refused. For the
  // moving edge this covers its length at the start; it may still shrink during the step.
  return kq_Phys_Dot(in.e1, in.e1) >= FLT_EPSILON && kq_Phys_Dot(in.e2, in.e2) >= FLT_EPSILON;
}

// v(t) = v + t dv.
kqV3 AtTime(const kqV3* v, const kqV3* dv, float t) {
  kqV3 out;
  kq_V3_AddScaled(&out, v, dv, t);
  return out;
}

kqV3 Cross(const kqV3* a, const kqV3* b) {
  kqV3 out;
  kq_V3_Cross(&out, a, b);
  return out;
}

// num / den within [0,1] without dividing first: den != 0, |num| <= |den|
// and num of den's sign (or 0). NaN fails.
int UnitQuotient(float num, float den, float* out) {
  // 3 / 4 and -3 / -4 pass and give 0.75; 5 / 4 fails on size and 1 / -4 on sign.
  if (!(den != 0.0f && fabsf(num) <= fabsf(den))) return 0;
  if (!(num == 0.0f || (num > 0.0f) == (den > 0.0f))) return 0;
  *out = num / den;
  return 1;
}

int InUnit(float x) { return x >= 0.0f && x <= 1.0f; }

// The sign change of f between x and y, an exact zero counting as one.
int SignsMeet(float x, float y) { return (x <= 0.0f && y >= 0.0f) || (x >= 0.0f && y <= 0.0f); }

// The moving edge's start-of-step point s2 + s e2.
kqV3 MovingStartPoint(const EdgeInputs& in, float s) { return AtTime(in.s2, in.e2, s); }

// ---- Capsules -------------------------------------------------------------------------

struct CapsuleHit {
  // t is the time the geometry is taken at, s lies on the moving edge and u on the fixed one. The
  // fraction written may differ from t: a resting contact has t = 1 and fraction 1.05.
  float t, s, u;
  kqV3 n;  // n(t), not normalised
};

// Step through the entering roots of the distance quartic: the first at
// which both edge parameters lie within the window.
int FirstCapsuleCandidate(const EdgeInputs& in, const kqV3* n0, const kqV3* n1, const float* roots,
                          const int* positions, int count, CapsuleHit* hit) {
  for (int i = 0; i < count; i++) {
    const float t = roots[positions[i]];
    const kqV3 n = AtTime(n0, n1, t);
    // n(t) is E x e1, which vanishes when the edges are parallel at t and then gives no contact
    // direction.
    if (kq_Phys_Dot(&n, &n) < FLT_EPSILON) continue;
    const kqV3 S = AtTime(in.s2, in.ds2, t);
    const kqV3 E = AtTime(in.e2, in.de2, t);
    kqV3 w;
    kq_V3_Sub(&w, in.p1, &S);
    // The closest points differ by a multiple of n. Dotting that difference with n x e1 removes n
    // and e1 and leaves s; dotting with n x E leaves u. With p1 = 0, e1 = (1,0,0), S =
    // (0.5,-0.25,1) and E = (0,1,0), n is (0,0,-1), s = -0.25 / -1 = 0.25 and u = 0.5 / 1 = 0.5.
    const kqV3 ne1 = Cross(&n, in.e1);
    const kqV3 nE = Cross(&n, &E);
    const float den_s = kq_Phys_Dot(&ne1, &E), den_u = kq_Phys_Dot(&nE, in.e1);
    if (den_s == 0.0f || den_u == 0.0f) continue;
    const float s = kq_Phys_Dot(&ne1, &w) / den_s;
    const float u = -kq_Phys_Dot(&nE, &w) / den_u;
    // A root outside the window means the infinite lines came within R beyond the ends of the
    // edges; the next entering root may still hit.
    if (!(s >= kWindowLow && s <= kWindowHigh && u >= kWindowLow && u <= kWindowHigh)) continue;
    *hit = CapsuleHit{t, s, u, n};
    return 1;
  }
  return 0;
}

// The capsules within about the tolerance of each other at t = 1.
int CapsulesRestAtEnd(const EdgeInputs& in, const kqV3* n0, const kqV3* n1, float R, float q1,
                      CapsuleHit* hit) {
  const kqV3 n = AtTime(n0, n1, 1.0f);
  const float nn = kq_Phys_Dot(&n, &n);
  // The upper bound equals (d d - R R) nn for a line distance d of about R plus the tolerance,
  // with the tolerance's square dropped. A NaN q1 fails as well.
  if (!(q1 >= 0.0f && q1 <= 2.0f * kqgCollision_tolerance * R * nn)) return 0;
  kqV3 w;
  kq_V3_Sub(&w, in.s2, in.p1);
  kq_V3_AddScaled(&w, &w, in.ds2, 1.0f);
  const kqV3 e = AtTime(in.e2, in.de2, 1.0f);
  // m is perpendicular to both e1 and n, so dotting with it leaves s as the one unknown.
  const kqV3 m = Cross(in.e1, &n);
  const float me = kq_Phys_Dot(&m, &e);
  // In exact arithmetic me equals nn, so this refuses edges that are all but parallel at the end.
  if (!(fabsf(me) > FLT_EPSILON)) return 0;
  const float s = -kq_Phys_Dot(&w, &m) / me;
  if (!InUnit(s)) return 0;
  kqV3 along;
  kq_V3_AddScaled(&along, &w, &e, s);
  // What is left of along besides its part on e1 runs along n, which is perpendicular to e1, so a
  // plain projection gives u.
  const float u = kq_Phys_Dot(&along, in.e1) / kq_Phys_Dot(in.e1, in.e1);
  if (!InUnit(u)) return 0;
  *hit = CapsuleHit{1.0f, s, u, n};
  return 1;
}

void WriteCapsuleContact(const EdgeInputs& in, float r1, float r2, const CapsuleHit& hit,
                         float fraction, kqContactRow* record, const kqPhysBody* fixed,
                         const kqPhysBody* moving) {
  // N from the moving edge toward the fixed one.
  kqV3 N;
  kq_V3_Scale(&N, &hit.n, 1.0f / sqrtf(kq_Phys_Dot(&hit.n, &hit.n)));
  const kqV3 S = AtTime(in.s2, in.ds2, hit.t);
  const kqV3 E = AtTime(in.e2, in.de2, hit.t);
  kqV3 moving_point, offset;
  kq_V3_AddScaled(&moving_point, &S, &E, hit.s);
  kq_V3_Sub(&offset, &moving_point, in.p1);
  // p1 can stand for the fixed contact point because N is perpendicular to e1: the dot product is
  // the same for every point of the fixed line.
  if (kq_Phys_Dot(&N, &offset) > 0.0f) kq_V3_Negate(&N, &N);
  // The same point of the moving edge, but where it was at the start of the step, so that the
  // start pose carries it into the body's frame.
  const kqV3 start_point = MovingStartPoint(in, hit.s);
  // Against the world the moving body is side A, and pointB and normalB are not written here.
  // Between two bodies the fixed one is side A.
  if (fixed == NULL) {
    kqV3 Nb;
    kq_PhysBody_WorldDirectionToStart(&Nb, &N, moving);
    kq_PhysBody_WorldPointToStart(&record->pointA, &start_point, moving);
    kq_V3_AddScaled(&record->pointA, &record->pointA, &Nb, r2);
    kq_V3_Negate(&record->normalA, &Nb);
  } else {
    kq_PhysBody_BlendDirection(&record->normalA, &N, fixed, hit.t);
    kq_V3_AddScaled(&record->pointA, in.p1, in.e1, hit.u);
    // N points toward the fixed edge, so its surface point lies at -r1 along N, while the moving
    // edge's surface point lies at +r2.
    kq_V3_AddScaled(&record->pointA, &record->pointA, &N, -r1);
    kqV3 normal_moving;
    kq_PhysBody_WorldDirectionToStart(&normal_moving, &record->normalA, moving);
    kq_PhysBody_CarryStartPoint(&record->pointB, &start_point, fixed, moving);
    kq_V3_AddScaled(&record->pointB, &record->pointB, &normal_moving, r2);
  }
  record->fraction = fraction;
}

// ---- Bare edges -----------------------------------------------------------------------

// Edge parameters (s on the moving edge at time t, u on the fixed edge) of
// the crossing of the two lines at t, both in [0,1].
int CrossingParameters(const EdgeInputs& in, float t, float* s_out, float* u_out) {
  const kqV3 S = AtTime(in.s2, in.ds2, t);
  const kqV3 E = AtTime(in.e2, in.de2, t);
  const float w = kq_Phys_Dot(&E, in.e1);
  kqV3 m;
  // m = (E.e1) e1 - (e1.e1) E is perpendicular to e1, so dotting S + s E = p1 + u e1 with it
  // removes u. With p1 = 0, e1 = (2,0,0), S = (1,-1,0) and E = (0,4,0), m is (0,-16,0), s = -16 /
  // -64 = 0.25 and u = 1 / 2 = 0.5.
  kq_V3_Scale(&m, in.e1, w);
  kq_V3_AddScaled(&m, &m, &E, -kq_Phys_Dot(in.e1, in.e1));
  kqV3 to_p1;
  kq_V3_Sub(&to_p1, in.p1, &S);
  float s;
  if (!UnitQuotient(kq_Phys_Dot(&to_p1, &m), kq_Phys_Dot(&E, &m), &s)) return 0;
  // The fixed edge's parameter along its largest component.
  const float ax = fabsf(in.e1->v[0]), ay = fabsf(in.e1->v[1]), az = fabsf(in.e1->v[2]);
  // The largest component keeps the division for u away from a component that is zero or tiny.
  int i = ay > ax ? 1 : 0;
  // The larger of ax and ay as fmaxf picks it (a NaN gives the other).
  const float axy = ax != ax ? ay : ay != ay ? ax : ax > ay ? ax : ay;
  if (az > axy) i = 2;
  float u;
  if (!UnitQuotient(s * E.v[i] + S.v[i] - in.p1->v[i], in.e1->v[i], &u)) return 0;
  *s_out = s;
  *u_out = u;
  return 1;
}

// The crossing times within [0,1] of f(t) = c + b t + a t^2 with a >= 0
// (the caller flips the signs), in ascending order. Answers how many were
// taken; *count becomes 0 where the roots show no crossing after all.
int CrossingTimes(float a, float b, float c, int* count, float* taken) {
  int n = 0;
  // Nearly linear: the root is -c / b with a first-order correction for a. For a = 0.0001, b = 1,
  // c = -0.5 it gives 0.499975. A zero a or c always comes this way, so the divisions by a and q
  // further down do not meet a zero from that.
  if (b * b >= 1024.0f * fabsf(4.0f * a * c)) {
    if (fabsf(b) <= FLT_EPSILON) {
      *count = 0;
      return 0;
    }
    const float t1 = (-c - (c / (b * b)) * c * a) / b;
    if (InUnit(t1)) taken[n++] = t1;
    if (*count == 2) {
      // The roots add up to -b / a. The caller sets a count of 2 only when a is not 0.
      const float t2 = -b / a - t1;
      if (InUnit(t2)) taken[n++] = t2;
    }
    return n;
  }
  const float d = b * b - 4.0f * a * c;
  if (d < 0.0f) {
    *count = 0;
    return 0;
  }
  // Without cancellation: q = -(b + sign(b) sqrt(d)) / 2, roots q/a and c/q.
  const float root = sqrtf(d);
  // For a = 1, b = -1, c = 0.1875, d is 0.25 and q is 0.75, which gives 0.75 and 0.25 and needs
  // the swap.
  const float q = -0.5f * (b < 0.0f ? b - root : b + root);
  float t1 = q / a, t2 = c / q;
  if (t2 < t1) {
    const float swap = t1;
    t1 = t2;
    t2 = swap;
  }
  if (t1 > 1.0f || t2 < 0.0f) {
    *count = 0;
    return 0;
  }
  // The test above has ensured t1 <= 1 and t2 >= 0, so one bound each is enough. Roots on both
  // sides of the step, t1 < 0 and t2 > 1, take nothing and leave *count as it was.
  if (t1 >= 0.0f) taken[n++] = t1;
  if (t2 <= 1.0f) taken[n++] = t2;
  return n;
}

int TouchAtEnd(const EdgeInputs& in, const kqV3* n0, const kqV3* n1, kqContactRow* record,
               const kqPhysBody* moving, const kqPhysBody* fixed, int crossings) {
  const kqV3 n = AtTime(n0, n1, 1.0f);
  kqV3 w;
  kq_V3_Sub(&w, in.s2, in.p1);
  kq_V3_AddScaled(&w, &w, in.ds2, 1.0f);
  const float tol = kqgCollision_tolerance;
  const float nn = kq_Phys_Dot(&n, &n);
  const float wn = kq_Phys_Dot(&w, &n);
  // Compares the squared distance of the lines at the end with the squared tolerance, scaled by nn
  // to save a root. A record that already holds a fraction of 1 or less is kept.
  if (!(tol * tol * nn > wn * wn) || !(record->fraction > 1.0f) || !(nn > 0.0f)) return 0;
  kqV3 N;
  kq_V3_Scale(&N, &n, 1.0f / sqrtf(nn));
  const kqV3 e = AtTime(in.e2, in.de2, 1.0f);
  const kqV3 m = Cross(in.e1, &N);
  const float me = kq_Phys_Dot(&m, &e);
  if (!(fabsf(me) > FLT_EPSILON)) return 0;
  const float s = -kq_Phys_Dot(&m, &w) / me;
  if (!InUnit(s)) return 0;
  kqV3 along;
  kq_V3_AddScaled(&along, &w, &e, s);
  const float u = kq_Phys_Dot(&along, in.e1) / kq_Phys_Dot(in.e1, in.e1);
  if (!InUnit(u)) return 0;
  // Orientation: from the fixed edge toward the side the moving edge ends on.
  kqV3 start_offset;
  kq_V3_Sub(&start_offset, in.s2, in.p1);
  // The sign of d is the side the moving edge starts on. With d > 0 and one crossing it ends on
  // the other side, so N is turned; with none or two it ends where it began and N stays. With d <
  // 0 it is the reverse. A zero d has no side, so the start offset is judged against the end
  // normal instead.
  float d = kq_Phys_Dot(&start_offset, n0);
  if (d == 0.0f) {
    d = kq_Phys_Dot(&start_offset, &N);
    if (d < 0.0f) kq_V3_Negate(&N, &N);
  } else if ((d > 0.0f) == (crossings == 1)) {
    kq_V3_Negate(&N, &N);
  }
  const kqV3 start_point = MovingStartPoint(in, s);
  float fraction = kqgFraction_touch_end;
  if (fixed == NULL) {
    // Edges almost in one plane at the start rank behind the other end-of-step contacts.
    if (fabsf(d) < 0.001f) fraction = kqgFraction_rest_world_flat;
    kq_PhysBody_WorldPointToStart(&record->pointA, &start_point, moving);
    kq_PhysBody_WorldDirectionToStart(&record->normalA, &N, moving);
    record->normalB = N;
  } else {
    kq_PhysBody_CarryStartPoint(&record->pointA, &start_point, fixed, moving);
    kq_PhysBody_StartDirectionToWorld(&record->normalA, &N, fixed);
  }
  kq_V3_AddScaled(&record->pointB, in.p1, in.e1, u);
  record->fraction = fraction;
  return 1;
}

int EdgeCrossing(const EdgeInputs& in, kqContactRow* record, const kqPhysBody* moving,
                 const kqPhysBody* fixed) {
  const kqV3 n0 = Cross(in.e2, in.e1);
  const kqV3 n1 = Cross(in.de2, in.e1);
  // f(t) = (s2(t) - p1).n(t) = c + b t + a t^2.
  kqV3 w0;
  // f is zero when the two lines lie in one plane, which is when they meet unless they are
  // parallel.
  kq_V3_Sub(&w0, in.s2, in.p1);
  const float c = kq_Phys_Dot(&w0, &n0);
  const float b = kq_Phys_Dot(&w0, &n1) + kq_Phys_Dot(in.ds2, &n0);
  const float a = kq_Phys_Dot(in.ds2, &n1);
  int count = 0;
  // Opposite signs at t = 0 and t = 1 mean one crossing. With equal signs there may be two, if the
  // curve's extreme at tau lies within the step and on the other side: c = 0.1875, b = -1, a = 1
  // has f(1) = 0.1875 but f(0.5) = -0.0625.
  if (SignsMeet(a + b + c, c)) {
    count = 1;
  } else if (a != 0.0f) {
    const float tau = -b / (2.0f * a);
    if (InUnit(tau) && SignsMeet(c + tau * (b + tau * a), c)) count = 2;
  }
  if (count == 0) return TouchAtEnd(in, &n0, &n1, record, moving, fixed, 0);
  // Changing the sign of all three coefficients leaves the roots where they are.
  const float flip = a < 0.0f ? -1.0f : 1.0f;
  float taken[2];
  const int n = CrossingTimes(flip * a, flip * b, flip * c, &count, taken);
  // A contact already recorded at or before the first crossing wins.
  if (n > 0 && !(record->fraction > taken[0])) return 0;
  if (n == 0 && !(record->fraction > 0.0f)) return 0;
  for (int j = 0; j < n; j++) {
    const float t = taken[j];
    if (!(record->fraction > t)) break;
    const kqV3 nt = AtTime(&n0, &n1, t);
    const float nn = kq_Phys_Dot(&nt, &nt);
    if (nn < FLT_EPSILON) continue;
    float s, u;
    // The lines meet at t but outside at least one of the edges; a second crossing may still lie
    // on both.
    if (!CrossingParameters(in, t, &s, &u)) continue;
    kqV3 N;
    kq_V3_Scale(&N, &nt, 1.0f / sqrtf(nn));
    // N points to the side the moving edge comes from. That is the starting side, given by the
    // sign of c, at the first crossing and the opposite one at the second.
    if ((c < 0.0f) != (j == 1)) kq_V3_Negate(&N, &N);
    const kqV3 start_point = MovingStartPoint(in, s);
    if (fixed == NULL) {
      kq_PhysBody_WorldDirectionToStart(&record->normalA, &N, moving);
      record->normalB = N;
      kq_PhysBody_WorldPointToStart(&record->pointA, &start_point, moving);
    } else {
      kq_PhysBody_BlendDirection(&record->normalA, &N, fixed, t);
      kq_PhysBody_CarryStartPoint(&record->pointA, &start_point, fixed, moving);
    }
    kq_V3_AddScaled(&record->pointB, in.p1, in.e1, u);
    // Reached after both parameters were accepted, so a rejected crossing leaves the record
    // untouched.
    record->fraction = t;
    return 1;
  }
  // No crossing lay on both edges, but they may still touch at the end; count tells which side the
  // moving edge has ended on.
  return TouchAtEnd(in, &n0, &n1, record, moving, fixed, count);
}

}  // namespace

// Does not read record->fraction: a contact found overwrites the record even if it held an earlier
// one, so the comparison is the caller's. The record is written only when the answer is
// KQ_EDGES_CONTACT. A NULL fixed means the world, but moving is required.
int32_t SweptCapsuleEdges(float r1, float r2, const kqV3* p1, const kqV3* e1, const kqV3* s2,
                          const kqV3* e2, const kqV3* ds2, const kqV3* de2, kqContactRow* record,
                          const kqPhysBody* fixed, const kqPhysBody* moving) {
  const EdgeInputs in = {p1, e1, s2, e2, ds2, de2};
  KQ_CHECK(InputsPresent(in) && record && moving, KQ_PHYS_CHECK_TITLE,
           "SweptCapsuleEdges: a required pointer is NULL");
  if (!(InputsPresent(in) && record && moving)) return KQ_EDGES_NONE;
  const float R = r1 + r2;
  // One radius may be 0, but not both.
  if (!InputsUsable(in) || !isfinite(R) || !(R > 0.0f) || r1 < 0.0f || r2 < 0.0f)
    return KQ_EDGES_NONE;
  const kqV3 n0 = Cross(e2, e1);
  const kqV3 n1 = Cross(de2, e1);
  float roots[4], q1;
  const int k = SolveSweptDistanceQuartic(&n1, &n0, R, s2, roots, &q1, p1, ds2);
  if (k == -1) return KQ_EDGES_MET_NO_CONTACT;  // parallel, or overlapping all along
  // The entering roots: 0 and 2 from apart, 1 and 3 from overlapping.
  int positions[2], candidates = 0;
  // A negative k encodes a start in overlap with -1 - k roots. k = -3 means two roots and position
  // 1 as the candidate; k = 4 gives positions 0 and 2.
  const int roots_found = k >= 0 ? k : -1 - k;
  for (int p = k >= 0 ? 0 : 1; p < roots_found; p += 2) positions[candidates++] = p;
  // With any root the lines did come within R of each other, even if no contact lies on the edges.
  const int provisional = k == 0 ? KQ_EDGES_NONE : KQ_EDGES_MET_NO_CONTACT;
  CapsuleHit hit;
  if (FirstCapsuleCandidate(in, &n0, &n1, roots, positions, candidates, &hit)) {
    WriteCapsuleContact(in, r1, r2, hit, hit.t, record, fixed, moving);
    return KQ_EDGES_CONTACT;
  }
  if (!CapsulesRestAtEnd(in, &n0, &n1, R, q1, &hit)) return provisional;
  WriteCapsuleContact(in, r1, r2, hit, kqgFraction_rest_capsule, record, fixed, moving);
  return KQ_EDGES_CONTACT;
}

// record->fraction is an input as well: a contact is written, and 1 answered, only if it comes
// before that fraction, so the caller must set it first. The last two arguments are moving, then
// fixed, the reverse of SweptCapsuleEdges, and the types do not reveal a swap.
int32_t SweptEdgeCrossing(const kqV3* p1, const kqV3* e1, const kqV3* s2, const kqV3* e2,
                          const kqV3* ds2, const kqV3* de2, kqContactRow* record,
                          const kqPhysBody* moving, const kqPhysBody* fixed) {
  const EdgeInputs in = {p1, e1, s2, e2, ds2, de2};
  KQ_CHECK(InputsPresent(in) && record && moving, KQ_PHYS_CHECK_TITLE,
           "SweptEdgeCrossing: a required pointer is NULL");
  if (!(InputsPresent(in) && record && moving) || !InputsUsable(in)) return 0;
  return EdgeCrossing(in, record, moving, fixed);
}

int32_t SweptEdgeCrossingBlock(const kqEdgeSweep* sweep) {
  KQ_CHECK(sweep != NULL, KQ_PHYS_CHECK_TITLE, "SweptEdgeCrossingBlock: no sweep record");
  if (sweep == NULL) return 0;
  return SweptEdgeCrossing(sweep->fixed_start, sweep->fixed_dir, sweep->moving_start,
                           &sweep->moving_dir, &sweep->start_change, &sweep->dir_change,
                           sweep->record, sweep->moving, sweep->fixed);
}

// n0 and n1 must be e2 x e1 and de2 x e1, as EdgeCrossing forms them, since the end normal is n0 +
// n1. For crossings, 1 means the moving edge changed sides; any other value means it did not.
int32_t EdgesTouchAtEnd(const kqV3* p1, const kqV3* e1, const kqV3* s2, const kqV3* e2,
                        const kqV3* ds2, const kqV3* de2, const kqV3* n0, const kqV3* n1,
                        kqContactRow* record, const kqPhysBody* moving, const kqPhysBody* fixed,
                        int crossings) {
  const EdgeInputs in = {p1, e1, s2, e2, ds2, de2};
  KQ_CHECK(InputsPresent(in) && n0 && n1 && record && moving, KQ_PHYS_CHECK_TITLE,
           "EdgesTouchAtEnd: a required pointer is NULL");
  if (!(InputsPresent(in) && n0 && n1 && record && moving) || !InputsUsable(in) ||
      !kq_Phys_Finite(n0) || !kq_Phys_Finite(n1))
    return 0;
  return TouchAtEnd(in, n0, n1, record, moving, fixed, crossings);
}

int32_t EdgesTouchAtEndBlock(const kqEdgeSweep* sweep, const kqV3* n0, const kqV3* n1,
                             int crossings) {
  KQ_CHECK(sweep != NULL, KQ_PHYS_CHECK_TITLE, "EdgesTouchAtEndBlock: no sweep record");
  if (sweep == NULL) return 0;
  return EdgesTouchAtEnd(sweep->fixed_start, sweep->fixed_dir, sweep->moving_start,
                         &sweep->moving_dir, &sweep->start_change, &sweep->dir_change, n0, n1,
                         sweep->record, sweep->moving, sweep->fixed, crossings);
}
