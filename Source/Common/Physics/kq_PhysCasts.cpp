// Segment casts against boxes, spheres, hulls and rounded hulls.
#include "kq_PhysCasts.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_FormQuery.h"
#include "kq_PhysAliases.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"

namespace {

// Time given with inputs a cast refuses as not finite or unusable. It lies well past 1, so it
// cannot be taken for a time on the segment.
constexpr float kNoHit = 100.0f;

kqV3 PlaneNormal(const kqPlane* p) { return kq_Phys_V3(p->nx, p->ny, p->nz); }

float PlaneDot(const kqPlane* p, const kqV3* x) {
  return p->nx * x->v[0] + p->ny * x->v[1] + p->nz * x->v[2];
}

int BoxFinite(const kqBBox* box) { return kq_Phys_Finite(&box->min) && kq_Phys_Finite(&box->max); }

// The normal into the box of an entry code (1-3 maximum faces, 5-7 minimum).
void BoxEntryNormal(int32_t code, kqV3* normal) {
  // Taking 1 off and masking with 3 folds both code ranges onto axes 0 to 2. Code 6 gives 5 & 3 =
  // 1, the y axis, and as 6 is not below 5 the normal is +y, which points inward from the minimum
  // y face.
  const int axis = (code - 1) & 3;
  *normal = kq_Phys_V3(0.0f, 0.0f, 0.0f);
  normal->v[axis] = code >= KQ_CAST_BOX_MIN_X ? 1.0f : -1.0f;
}

// The planes of a hull form, or NULL (with count 0) for a miss: no faces,
// or more than a cast holds (a failed check).
const kqPlane* HullPlanes(const kqForm* form, const char* name, int* count) {
  *count = form->poly.face_count;
  if (*count <= 0) {
    *count = 0;
    return NULL;
  }
  KQ_CHECK(*count <= KQ_CAST_MAX_PLANES, KQ_PHYS_CHECK_TITLE, "%s: %d face planes", name, *count);
  KQ_CHECK(form->poly.faces != NULL, KQ_PHYS_CHECK_TITLE, "%s: no face planes", name);
  // The same conditions are tested again so that the refusal does not depend on the check above
  // stopping the program.
  if (*count > KQ_CAST_MAX_PLANES || form->poly.faces == NULL) {
    *count = 0;
    return NULL;
  }
  return form->poly.faces;
}

int SphereUsable(const kqForm* s) {
  // The casts use radius2 for the hit tests and radius for the resting band and surface point, so
  // both must be finite.
  return kq_Phys_Finite(&s->sphere.centre) && isfinite(s->sphere.radius) &&
         isfinite(s->sphere.radius2) && s->sphere.radius > 0.0f;
}

// p + (dist - n.p) n: the point moved onto the plane along its normal.
void OntoPlane(kqV3* out, const kqV3* p, const kqPlane* plane) {
  // The point lands on the plane only when the normal has unit length. With n = (0, 0, 1) and d =
  // 2, a point at z = 2.5 moves by -0.5 to z = 2.
  const kqV3 n = PlaneNormal(plane);
  kq_V3_AddScaled(out, p, &n, plane->d - PlaneDot(plane, p));
}

// The skipped plane is the one the point was just placed on, where rounding could put it a hair
// outside. The negated comparison also makes a NaN distance count as outside.
int InsideOtherPlanes(const kqPlane* planes, int count, int skip, const kqV3* p) {
  for (int i = 0; i < count; i++)
    if (i != skip && !(PlaneDot(&planes[i], p) <= planes[i].d)) return 0;
  return 1;
}

}  // namespace

// ---- Boxes ------------------------------------------------------------------------------

int32_t CastSegmentAtBox(const kqV3* p0, const kqV3* p1, const kqBBox* bounds, kqV3* hit,
                         float* time) {
  KQ_CHECK(p0 && p1 && bounds && hit && time, KQ_PHYS_CHECK_TITLE,
           "CastSegmentAtBox: a required pointer is NULL");
  if (!(p0 && p1 && bounds && hit && time)) return KQ_CAST_MISS;
  if (!kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) || !BoxFinite(bounds)) {
    *time = kNoHit;
    return KQ_CAST_MISS;
  }
  kqV3 d;
  kq_V3_Sub(&d, p1, p0);
  // plane[i] is a real face only for axes where p0 lies outside the slab. The 0 stored for the
  // other axes is never used, because their time of -1 cannot pass the range test on the entry.
  float plane[3], t[3];
  int side[3];  // 1 the minimum face, 0 the maximum, 2 inside the slab
  int inside = 1;
  for (int i = 0; i < 3; i++) {
    if (p0->v[i] < bounds->min.v[i]) {
      side[i] = 1;
      plane[i] = bounds->min.v[i];
    } else if (p0->v[i] > bounds->max.v[i]) {
      side[i] = 0;
      plane[i] = bounds->max.v[i];
    } else {
      side[i] = 2;
      plane[i] = 0.0f;
      continue;
    }
    inside = 0;
  }
  // Both slab comparisons are strict, so a start exactly on a face is inside. The time is not
  // written here, so callers have to go by the code.
  if (inside) {
    *hit = *p0;
    return KQ_CAST_INSIDE;
  }
  for (int i = 0; i < 3; i++) {
    if (side[i] == 2) {
      t[i] = -1.0f;
      continue;
    }
    float num = plane[i] - p0->v[i], den = d.v[i];
    // Flipping both signs makes den the travel along the axis and num the distance still ahead,
    // negative when the plane lies behind. From x = 5 toward a maximum face at 2 with d.x = -6, -3
    // and -6 become 3 and 6, so t = 0.5.
    if (den < 0.0f) {
      num = -num;
      den = -den;
    }
    if (num >= 0.0f) {
      // Comparing before dividing also covers den = 0, so the division below never has a zero
      // divisor.
      if (den < num) return KQ_CAST_MISS;  // does not reach the plane (or parallel)
      t[i] = num / den;
    } else {
      // Any real entry time beats this value. If another axis wins, p0 is still outside this slab
      // at that time and the range test on q rejects the hit.
      t[i] = -100.0f;  // moving away from that plane
    }
  }
  // The segment is in the box only once it is within all three slabs, so the latest crossing is
  // the entry. On equal times the lower axis is kept.
  int axis = 0;
  if (t[1] > t[axis]) axis = 1;
  if (t[2] > t[axis]) axis = 2;
  const float entry = t[axis];
  if (!(entry >= 0.0f && entry <= 1.0f)) return KQ_CAST_MISS;
  kqV3 q;
  for (int i = 0; i < 3; i++) {
    // The entry coordinate is copied from the face rather than computed, so the hit lies exactly
    // on it. The other two are interpolated and must fall within the bounds, edges included.
    q.v[i] = i == axis ? plane[i] : p0->v[i] + d.v[i] * entry;
    if (i != axis && !(q.v[i] >= bounds->min.v[i] && q.v[i] <= bounds->max.v[i]))
      return KQ_CAST_MISS;
  }
  *hit = q;
  *time = entry;
  // The winning axis has side 0 or 1 here, since side 2 was ruled out by its time. Entry through
  // the minimum y face gives 1 + 1 + 4 = 6.
  return axis + 1 + 4 * side[axis];
}

int32_t CastSegmentAtBoxWithNormal(const kqV3* p0, const kqV3* p1, const kqBBox* bounds, kqV3* hit,
                                   kqV3* normal, float* time) {
  KQ_CHECK(normal != NULL, KQ_PHYS_CHECK_TITLE, "CastSegmentAtBoxWithNormal: no normal");
  if (normal == NULL) return KQ_CAST_MISS;
  const int32_t code = CastSegmentAtBox(p0, p1, bounds, hit, time);
  if (code > 0) {
    BoxEntryNormal(code, normal);
    return code;
  }
  // A start inside has no entry face, so a fixed unit vector stands in for the normal.
  if (code == KQ_CAST_INSIDE) {
    *normal = kq_Phys_V3(0.0f, 0.0f, 1.0f);
    return code;
  }
  // The cast answers 0 for refused input as well as for a true miss, so the input is tested again
  // before p1 and the bounds are used for the resting test.
  if (!(p0 && p1 && bounds && hit && time) || !kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) ||
      !BoxFinite(bounds))
    return KQ_CAST_MISS;
  const float tol = kqgCollision_tolerance;
  kqV3 closest;
  if (!kq_BBox_IntersectsSphere(bounds, p1, tol * tol, &closest)) return KQ_CAST_MISS;
  kqV3 n = kq_Phys_V3(0.0f, 0.0f, 0.0f);
  float nearest = FLT_MAX;
  int nearest_axis = 0;
  float nearest_sign = 1.0f;
  for (int i = 0; i < 3; i++) {
    // Each axis on which the closest point sits on a face adds a component pointing into the box.
    // Beyond the maximum x and y edge, n becomes (-1, -1, 0) and is scaled to about (-0.707,
    // -0.707, 0).
    if (closest.v[i] == bounds->max.v[i])
      n.v[i] = -1.0f;
    else if (closest.v[i] == bounds->min.v[i])
      n.v[i] = 1.0f;
    // The nearest face, for an end point inside the box.
    const float to_min = p1->v[i] - bounds->min.v[i], to_max = bounds->max.v[i] - p1->v[i];
    if (to_min < nearest) {
      nearest = to_min;
      nearest_axis = i;
      nearest_sign = 1.0f;
    }
    if (to_max < nearest) {
      nearest = to_max;
      nearest_axis = i;
      nearest_sign = -1.0f;
    }
  }
  const float length2 = kq_Phys_Dot(&n, &n);
  // The components are exactly 0, 1 or -1, so the squared length is a whole number from 0 to 3 and
  // the exact comparison is reliable. Zero means the closest point touches no face, and the
  // nearest face decides.
  if (length2 == 0.0f) {
    n.v[nearest_axis] = nearest_sign;
  } else {
    kq_V3_Scale(&n, &n, 1.0f / sqrtf(length2));
  }
  *normal = n;
  *hit = closest;
  *time = 1.0f;
  return KQ_CAST_RESTING;
}

// ---- Spheres ----------------------------------------------------------------------------

int32_t CastSegmentAtSphere(const kqV3* p0, const kqV3* p1, const kqForm* sphere, kqV3* hit,
                            kqV3* normal, float* time) {
  KQ_CHECK(p0 && p1 && sphere && hit && time, KQ_PHYS_CHECK_TITLE,
           "CastSegmentAtSphere: a required pointer is NULL");
  if (!(p0 && p1 && sphere && hit && time)) return KQ_CAST_MISS;
  if (!kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) || !SphereUsable(sphere)) {
    *time = kNoHit;
    return KQ_CAST_MISS;
  }
  const float r2 = sphere->sphere.radius2;
  kqV3 v, d;
  kq_V3_Sub(&v, &sphere->sphere.centre, p0);
  const float vv = kq_Phys_Dot(&v, &v);
  // The comparison is strict, so a start exactly on the surface goes on to the cast and can enter
  // at time 0.
  if (vv < r2) return KQ_CAST_INSIDE;
  kq_V3_Sub(&d, p1, p0);
  const float dd = kq_Phys_Dot(&d, &d);
  // A segment shorter than about 0.00035 counts as standing still, which keeps the divisions by dd
  // away from zero. The normal variant can still find it resting.
  if (dd < FLT_EPSILON) return KQ_CAST_MISS;
  // Parameter along the segment's line of the point nearest the centre; it may lie outside 0 to 1.
  const float s = kq_Phys_Dot(&d, &v) / dd;
  // |v|^2 - s^2 |d|^2 as the squared length of the offset at closest approach.
  kqV3 offset;
  // Building the offset vector first avoids subtracting two large, nearly equal squares, which
  // would lose precision when p0 is far from the sphere.
  kq_V3_AddScaled(&offset, &v, &d, -s);
  const float q = kq_Phys_Dot(&offset, &offset);
  if (q > r2) return KQ_CAST_MISS;
  // Steps back from the closest approach by half the chord, measured in segment lengths. From x =
  // -5 to 5 through a sphere of radius 3 at the origin, s = 0.5, q = 0 and the root is 0.3, so t =
  // 0.2 and the hit is at x = -3.
  const float t = s - sqrtf((r2 - q) / dd);
  *time = t;
  if (!(t >= 0.0f && t <= 1.0f)) return KQ_CAST_MISS;
  kqV3 point;
  kq_V3_AddScaled(&point, p0, &d, t);
  *hit = point;
  if (normal) {
    kqV3 in;
    kq_V3_Sub(&in, &sphere->sphere.centre, &point);
    // The normal is left at zero when the hit coincides with the centre, instead of dividing by a
    // zero length.
    const float length2 = kq_Phys_Dot(&in, &in);
    *normal = length2 > 0.0f ? kq_Phys_V3(in.v[0], in.v[1], in.v[2]) : kq_Phys_V3(0, 0, 0);
    if (length2 > 0.0f) kq_V3_Scale(normal, normal, 1.0f / sqrtf(length2));
  }
  return KQ_CAST_ENTRY;
}

int32_t CastSegmentAtSphereWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* sphere,
                                      kqV3* hit, kqV3* normal, float* time) {
  KQ_CHECK(normal != NULL, KQ_PHYS_CHECK_TITLE, "CastSegmentAtSphereWithNormal: no normal");
  if (normal == NULL) return KQ_CAST_MISS;
  const int32_t code = CastSegmentAtSphere(p0, p1, sphere, hit, normal, time);
  // A start inside also returns here, with hit, normal and time as the caller left them.
  if (code != KQ_CAST_MISS) return code;
  if (!(p0 && p1 && sphere && hit && time) || !kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) ||
      !SphereUsable(sphere))
    return KQ_CAST_MISS;
  const float r = sphere->sphere.radius, r2 = sphere->sphere.radius2;
  kqV3 v;
  kq_V3_Sub(&v, &sphere->sphere.centre, p1);
  const float vv = kq_Phys_Dot(&v, &v);
  // The upper bound is (r + tolerance) squared without its tiny last term, which avoids a square
  // root. With r = 1 and a tolerance of 0.01, squared distances from 1 to 1.02 count as resting.
  if (!(r2 <= vv && vv <= r2 + 2.0f * kqgCollision_tolerance * r) || !(vv > 0.0f))
    return KQ_CAST_MISS;
  kq_V3_Scale(normal, &v, 1.0f / sqrtf(vv));
  // The normal points to the centre, so going back by r from the centre reaches the surface on the
  // side of p1.
  kq_V3_AddScaled(hit, &sphere->sphere.centre, normal, -r);
  *time = 1.0f;
  return KQ_CAST_SPHERE_RESTING;
}

// ---- Hulls ------------------------------------------------------------------------------

// Each plane (n, dist) is crossed where n.(p0 + t d) = dist + g. With
// k = -(d.n) and num = dist + g - n.p0, a plane with k > 0 is entered at
// -num / k and one with k < 0 left at num / -k. The latest entry is the hit
// unless some plane is left before it; the earliest exit is kept instead of
// every plane's time.
int32_t CastSegmentAtHull(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                          float growth, float* time) {
  KQ_CHECK(p0 && p1 && form && hit && time, KQ_PHYS_CHECK_TITLE,
           "CastSegmentAtHull: a required pointer is NULL");
  if (!(p0 && p1 && form && hit && time)) return KQ_CAST_MISS;
  if (!kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) || !isfinite(growth)) {
    *time = kNoHit;
    return KQ_CAST_MISS;
  }
  *time = 2.0f;
  int count;
  const kqPlane* planes = HullPlanes(form, "CastSegmentAtHull", &count);
  if (planes == NULL) return KQ_CAST_MISS;
  kqV3 d;
  kq_V3_Sub(&d, p1, p0);
  // Starting entry at 0 ignores planes the start is already inside of, whose time is -100.
  float entry = 0.0f, exit = FLT_MAX;
  int entry_plane = -1, inside = 1;
  for (int i = 0; i < count; i++) {
    const float k = -PlaneDot(&planes[i], &d);
    const float num = planes[i].d + growth - PlaneDot(&planes[i], p0);
    // One plane with the start outside it is enough to clear this; a start exactly on a grown
    // plane still counts as inside.
    if (num < 0.0f) inside = 0;
    if (k == 0.0f) {
      if (num < 0.0f) return KQ_CAST_MISS;  // parallel and outside: never inside this plane
      continue;
    }
    const float num2 = k > 0.0f ? -num : num;
    const float den = k > 0.0f ? k : -k;
    // Crossings outside the step become 100 or -100 without a division, so a tiny den cannot
    // overflow. For the plane z <= 1 without growth, a start at z = 3 and d.z = -4 give k = 4 and
    // num2 = 2, so t = 0.5.
    const float t = num2 > den ? 100.0f : (num2 < 0.0f ? -100.0f : num2 / den);
    if (k > 0.0f) {
      // The equality lets a start lying on a plane record it at time 0. Among planes entered at
      // the same time, the last one in the list is reported.
      if (t >= entry) {
        // The whole segment stays outside this plane, so no other plane can turn the result into a
        // hit.
        if (t > 1.0f) return KQ_CAST_MISS;
        entry = t;
        entry_plane = i;
      }
    } else if (t < exit) {
      exit = t;
    }
  }
  if (inside) {
    *time = 0.0f;
    return KQ_CAST_INSIDE;
  }
  // A plane the start is outside of and moving away from has set exit to -100, which makes this a
  // miss too. Entry and exit at the same time still count as a hit.
  if (entry_plane < 0 || exit < entry) return KQ_CAST_MISS;
  kq_V3_AddScaled(hit, p0, &d, entry);
  *time = entry;
  // The offset of 1 keeps 0 free for a miss; callers get the plane back as faces[code - 1].
  return entry_plane + 1;
}

int32_t HullProximity(kqV3* normal, const kqForm* form, const kqV3* point, float tolerance,
                      kqV3* point_out) {
  KQ_CHECK(normal && form && point && point_out, KQ_PHYS_CHECK_TITLE,
           "HullProximity: a required pointer is NULL");
  if (!(normal && form && point && point_out)) return KQ_CAST_MISS;
  if (!kq_Phys_Finite(point) || !isfinite(tolerance)) return KQ_CAST_MISS;
  int count;
  const kqPlane* planes = HullPlanes(form, "HullProximity", &count);
  if (planes == NULL) return KQ_CAST_MISS;
  kqV3 sum = kq_Phys_V3(0.0f, 0.0f, 0.0f);
  int outside = 0, nearest = 0, deepest = 0;
  float nearest_s = -FLT_MAX, deepest_s = -FLT_MAX;
  for (int i = 0; i < count; i++) {
    const float s = PlaneDot(&planes[i], point) - planes[i].d;
    // The distance is taken plane by plane, so past a sharp corner an accepted point can be
    // further than the tolerance from the hull itself. At a cube corner with 0.01 it can be about
    // 0.017 away.
    if (!(s <= tolerance)) return KQ_CAST_MISS;
    // For a point inside every plane all distances are 0 or below, so the largest one marks the
    // nearest plane.
    if (s > nearest_s) {
      nearest_s = s;
      nearest = i;
    }
    if (s > 0.0f) {
      const kqV3 n = PlaneNormal(&planes[i]);
      kq_V3_AddScaled(&sum, &sum, &n, 1.0f);
      outside++;
      if (s > deepest_s) {
        deepest_s = s;
        deepest = i;
      }
    }
  }
  if (outside == 0) {
    const kqV3 n = PlaneNormal(&planes[nearest]);
    kq_V3_Negate(normal, &n);
  } else if (outside == 1) {
    // The sum holds a single plane normal here, so it needs no scaling.
    kq_V3_Negate(normal, &sum);
  } else {
    const float length2 = kq_Phys_Dot(&sum, &sum);
    if (length2 < FLT_EPSILON) {
      // Normals that cancel (a flat form): the plane it lies furthest outside.
      const kqV3 n = PlaneNormal(&planes[deepest]);
      kq_V3_Negate(normal, &n);
    } else {
      // Outside several planes, the contact direction is the scaled sum of their normals. Outside
      // +x and +y faces the sum (1, 1, 0) gives about (-0.707, -0.707, 0).
      kq_V3_Scale(normal, &sum, -1.0f / sqrtf(length2));
    }
  }
  *point_out = *point;
  return KQ_CAST_RESTING;
}

int32_t CastSegmentAtHullWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                                    kqV3* normal, float* time) {
  KQ_CHECK(normal != NULL, KQ_PHYS_CHECK_TITLE, "CastSegmentAtHullWithNormal: no normal");
  if (normal == NULL) return KQ_CAST_MISS;
  // The growth of 0 tests the hull as it stands; closeness within the tolerance is left to
  // HullProximity below.
  const int32_t code = CastSegmentAtHull(p0, p1, form, hit, 0.0f, time);
  if (code > 0) {
    const kqV3 n = PlaneNormal(&form->poly.faces[code - 1]);
    kq_V3_Negate(normal, &n);
    return code;
  }
  if (code == KQ_CAST_INSIDE) {
    *normal = kq_Phys_V3(1.0f, 0.0f, 0.0f);
    return code;
  }
  if (!(p0 && p1 && form && hit && time) || !kq_Phys_Finite(p0) || !kq_Phys_Finite(p1))
    return KQ_CAST_MISS;
  // HullProximity hands back the tested point itself, so the hit of a resting contact is p1 and
  // not its projection onto a face.
  if (HullProximity(normal, form, p1, kqgCollision_tolerance, hit) != KQ_CAST_RESTING)
    return KQ_CAST_MISS;
  *time = 1.0f;
  return KQ_CAST_RESTING;
}

// ---- Rounded hulls ------------------------------------------------------------------------

namespace {

// The earliest entry in [0,1] through the capsule of radius R round an
// edge whose two vertex classes share no bit. Each edge is cast into
// scratch; only the kept hit reaches the outputs. 1 when one was found.
int EarliestEdgeCapsule(const kqV3* p0, const kqV3* d, const kqForm* form, float R,
                        const uint8_t* classes, kqV3* point, kqV3* normal, float* time) {
  const int edge_count = form->poly.edge_count;
  const int vertex_count = form->poly.vertex_count;
  if (edge_count <= 0 || form->poly.edges == NULL || form->poly.vertices == NULL) return 0;
  const kqV3* v = form->poly.vertices;
  int found = 0;
  float best = FLT_MAX;
  for (int i = 0; i < edge_count; i++) {
    const int a = form->poly.edges[i][0], b = form->poly.edges[i][1];
    // Edges that name a vertex past the end of the list are passed over, as are those whose two
    // classes share a bit.
    if (a >= vertex_count || b >= vertex_count || (classes[a] & classes[b])) continue;
    kqV3 contact, n;
    // Starting out of range means a cast that answers 1 without setting the time is rejected by
    // the range test below.
    float t = FLT_MAX;
    if (CastSegmentAtCapsule(p0, d, &v[a], &v[b], R, &contact, &n, &t) != 1) continue;
    // The strict comparison keeps the first edge in the list when two are entered at the same
    // time.
    if (!(t >= 0.0f && t <= 1.0f && t < best)) continue;
    best = t;
    *point = contact;
    *normal = n;
    found = 1;
  }
  if (found) *time = best;
  return found;
}

}  // namespace

int32_t CastSphereAtRoundedHull(float r1, float r2, const kqV3* p0, const kqV3* p1,
                                const kqForm* form, kqV3* hit, kqV3* normal, float* time,
                                int edge_tests, const uint8_t* classes) {
  KQ_CHECK(p0 && p1 && form && hit && normal && time, KQ_PHYS_CHECK_TITLE,
           "CastSphereAtRoundedHull: a required pointer is NULL");
  KQ_CHECK(!edge_tests || classes, KQ_PHYS_CHECK_TITLE,
           "CastSphereAtRoundedHull: edge tests without vertex classes");
  if (!(p0 && p1 && form && hit && normal && time) || (edge_tests && !classes)) return KQ_CAST_MISS;
  // Growing the hull by both radii reduces the moving sphere to a point, its centre, cast from p0
  // to p1.
  const float R = r1 + r2;
  // Each radius is tested on its own as well, because a negative one could hide behind a positive
  // sum.
  if (!kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) || !isfinite(R) || !(R > 0.0f) || r1 < 0.0f ||
      r2 < 0.0f) {
    *time = kNoHit;
    return KQ_CAST_MISS;
  }
  *time = 2.0f;
  int count;
  const kqPlane* planes = HullPlanes(form, "CastSphereAtRoundedHull", &count);
  if (planes == NULL) return KQ_CAST_MISS;
  kqV3 d;
  kq_V3_Sub(&d, p1, p0);
  float e = 0.0f, x = 1.0f;
  int entry_plane = -1, in_grown = 1, in_core = 1;
  for (int i = 0; i < count; i++) {
    // The sign is the reverse of k in CastSegmentAtHull: here a negative k means moving into the
    // plane.
    const float k = PlaneDot(&planes[i], &d);
    const float s = PlaneDot(&planes[i], p0) - R;
    const float q = planes[i].d - s;  // room inside the grown plane at the start
    // The grown hull and the core hull are tracked separately. For the plane z <= 1 with R = 0.5,
    // a start at z = 1.2 gives s = 0.7, which is inside the grown plane, while s + R = 1.2 is
    // outside the core.
    if (s > planes[i].d)
      in_grown = in_core = 0;
    else if (s + R > planes[i].d)
      in_core = 0;
    if (k < 0.0f) {
      // As k is negative, this asks whether q / k is at or after the latest entry so far, without
      // dividing. With e still 0 it passes only planes the start is on or outside of.
      if (!(k * e >= q)) continue;
      // Equivalent to q / k <= 1, a crossing within the step. For z <= 1 with R = 0.5, a start at
      // z = 3 and d.z = -3 give k = -3 and q = -1.5, so e = 0.5, where the centre is at z = 1.5.
      if (q >= k) {
        entry_plane = i;
        e = q / k;
      } else if (fabsf(planes[i].d - (k + s)) <= kqgCollision_tolerance) {
        entry_plane = i;  // reached after the end, but within the tolerance of it
        e = q / k;
      } else {
        return KQ_CAST_MISS;
      }
    } else if (k > 0.0f) {
      if (!(k * x >= q)) continue;
      if (q < 0.0f) return KQ_CAST_MISS;  // outside and moving out
      x = q / k;
    } else if (q < 0.0f) {
      return KQ_CAST_MISS;  // parallel and outside the grown plane
    }
  }
  // The exit never exceeds 1, so an entry just past the end is left out of this test; otherwise
  // each resting contact would be dropped.
  if (x < e && e <= 1.0f) return KQ_CAST_MISS;
  const int provisional = in_grown && in_core ? KQ_CAST_INSIDE : KQ_CAST_MISS;
  int try_edges = 0;
  // A start within the grown planes may still be clear of the rounded hull, near an edge or corner
  // where the grown planes reach further out than the rounding. Only the edge capsules can settle
  // that, so without them the provisional answer stands.
  if (in_grown) {
    if (!edge_tests) {
      if (provisional == KQ_CAST_INSIDE) *time = 0.0f;
      return provisional;
    }
    try_edges = 1;
  } else if (entry_plane < 0) {
    return KQ_CAST_MISS;
  }
  if (!try_edges) {
    const kqPlane* plane = &planes[entry_plane];
    const kqV3 n = PlaneNormal(plane);
    kqV3 point;
    if (e <= 1.0f) {
      kq_V3_AddScaled(&point, p0, &d, e);
      // Brings the centre back toward the face by almost all of R, so the point lies practically
      // on the core plane where the sphere touches.
      kq_V3_AddScaled(&point, &point, &n, -0.99999f * R);
    } else {
      // For a resting contact the centre stops short of the grown plane, so the foot is taken from
      // the end point instead.
      OntoPlane(&point, p1, plane);
    }
    // A foot within all the other planes means the flat part of the face was touched. Otherwise
    // the sphere came in past an edge or corner and the face contact does not hold as it is.
    if (InsideOtherPlanes(planes, count, entry_plane, &point)) {
      // Moves the foot from the core plane out to the form's rounded surface.
      kq_V3_AddScaled(hit, &point, &n, form->poly.rounding);
      *time = e;
      *normal = n;
      return entry_plane + 1;
    }
    if (!edge_tests) return KQ_CAST_MISS;
    const float t2 = (plane->d - PlaneDot(plane, p0)) / PlaneDot(plane, &d);
    if (t2 <= 1.0f && t2 < x) {
      kq_V3_AddScaled(hit, p0, &d, e);
      *time = t2;
      *normal = n;
      return entry_plane + 1;
    }
  }
  kqV3 point, n;
  float t;
  // An edge entry takes precedence over the provisional answer, even for a start inside the core.
  if (EarliestEdgeCapsule(p0, &d, form, R, classes, &point, &n, &t)) {
    kq_V3_AddScaled(hit, &point, &n, -r2);
    *normal = n;
    *time = t;
    return KQ_CAST_EDGE_CAPSULE;
  }
  if (provisional == KQ_CAST_INSIDE) *time = 0.0f;
  return provisional;
}

// ---- Dispatchers --------------------------------------------------------------------------

int32_t CastSegmentAtForm(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                          float* time, kqV3* normal) {
  // The normal is left out of this check because it is optional here. Its place in the argument
  // list also differs from CastSegmentAtFormWithNormal, where it comes before the time.
  KQ_CHECK(p0 && p1 && form && hit && time, KQ_PHYS_CHECK_TITLE,
           "CastSegmentAtForm: a required pointer is NULL");
  if (!(p0 && p1 && form && hit && time)) return KQ_CAST_MISS;
  int32_t code;
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID:
      code = CastSegmentAtBox(p0, p1, &form->bounds, hit, time);
      // Only an entry has a face to take the normal from, so a start inside leaves the caller's
      // normal as it was.
      if (code > 0 && normal) BoxEntryNormal(code, normal);
      return code;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_POLYGON:
      code = CastSegmentAtHull(p0, p1, form, hit, 0.0f, time);
      if (code > 0 && normal) {
        const kqV3 n = PlaneNormal(&form->poly.faces[code - 1]);
        kq_V3_Negate(normal, &n);
      }
      return code;
    case KQ_FORM_WIRE_FRAME: return KQ_CAST_MISS;
    case KQ_FORM_SPHERE: return CastSegmentAtSphere(p0, p1, form, hit, normal, time);
    case KQ_FORM_ROUNDED_POLYHEDRON: {
      // The other casts test their own end points; this branch calls none of them, so it does so
      // itself to keep the same result for bad input.
      if (!kq_Phys_Finite(p0) || !kq_Phys_Finite(p1)) {
        *time = kNoHit;
        return KQ_CAST_MISS;
      }
      kqRay ray;
      ray.origin = *p0;
      // The direction keeps the full length of the segment, so times along the ray run from 0 at
      // p0 to 1 at p1.
      kq_V3_Sub(&ray.direction, p1, p0);
      ray.unbounded = 0;
      kqV3 outward;
      code = kq_Form_IntersectsSegment(form, &ray, time, hit, &outward);
      // The outward normal goes into a local first, so the caller may still pass NULL for the
      // normal.
      if (code > 0 && normal) kq_V3_Negate(normal, &outward);
      return code;
    }
    default: kq_PhysError(KQ_PHYS_ERROR_FORM_TYPE, ""); return KQ_CAST_MISS;
  }
}

int32_t CastSegmentAtFormWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                                    kqV3* normal, float* time) {
  KQ_CHECK(p0 && p1 && form && hit && normal && time, KQ_PHYS_CHECK_TITLE,
           "CastSegmentAtFormWithNormal: a required pointer is NULL");
  if (!(p0 && p1 && form && hit && normal && time)) return KQ_CAST_MISS;
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID:
      return CastSegmentAtBoxWithNormal(p0, p1, &form->bounds, hit, normal, time);
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_POLYGON: return CastSegmentAtHullWithNormal(p0, p1, form, hit, normal, time);
    case KQ_FORM_WIRE_FRAME: return KQ_CAST_MISS;
    case KQ_FORM_SPHERE: return CastSegmentAtSphereWithNormal(p0, p1, form, hit, normal, time);
    default: kq_PhysError(KQ_PHYS_ERROR_FORM_TYPE, ""); return KQ_CAST_MISS;
  }
}
