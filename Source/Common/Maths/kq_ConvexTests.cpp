// Plane helpers, sphere and capsule distance tests, a sphere against a convex
// polyhedron, edges crossing a form, and the rounded pair tests.
#include "kq_ConvexTests.h"

#include <float.h>
#include <math.h>
#include <string.h>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "kq_Debug.h"
#include "kq_FormLocal.h"
#include "kq_FormQuery.h"

// ---- Planes and points ---------------------------------------------------------------

int PolyhedronTouchesPlane(const kqForm* form, const kqPlane* plane) {
  const kqV3* v = FormVertices(form);
  const int count = FormVertexCount(form);
  for (int i = 0; i < count; i++) {
    if (kq_Plane_Distance(plane, &v[i]) <= 0.0f) return 1;
  }
  return 0;
}

// A point of the plane, d x n, carried as a point gives the new distance.
kqPlane TransformPlane(const kqPlane* plane, const kqM34* m) {
  const kqV3 n = PlaneNormal(plane);
  kqV3 carried, unit, on_plane;
  kq_V3_MulM33(&carried, &n, m);
  kq_V3_Normalise(&unit, &carried);
  KqAddScaled(&on_plane, &m->row[3], &carried, plane->d);
  const kqPlane out = {unit.v[0], unit.v[1], unit.v[2], KqDot(&unit, &on_plane)};
  return out;
}

kqPlane AlignedHalfSpacePlane(const kqForm* form, const kqM34* m) {
  const int axis = form->aligned_half_space.code >> 1;
  kqV3 row = m->row[axis];
  if (form->aligned_half_space.code & 1) kq_V3_Negate(&row, &row);
  kqV3 unit, on_plane;
  kq_V3_Normalise(&unit, &row);
  KqAddScaled(&on_plane, &m->row[3], &row, form->aligned_half_space.value);
  const kqPlane out = {unit.v[0], unit.v[1], unit.v[2], KqDot(&unit, &on_plane)};
  return out;
}

void BoxCorners(const kqBBox* box, const kqM34* m, kqV3 out[8]) {
  for (int i = 0; i < 8; i++) {
    const kqV3 corner = {{(i & 1) ? box->max.v[0] : box->min.v[0],
                          (i & 2) ? box->max.v[1] : box->min.v[1],
                          (i & 4) ? box->max.v[2] : box->min.v[2]}};
    kq_M34_TransformPoint(&out[i], &corner, m);
  }
}

void TransformVertices(const kqForm* form, const kqM34* m, kqV3* out) {
  const kqV3* v = FormVertices(form);
  const int count = FormVertexCount(form);
  for (int i = 0; i < count; i++) kq_M34_TransformPoint(&out[i], &v[i], m);
}

// ---- Spheres and capsules ------------------------------------------------------------

int SpheresTouch(const kqV3* a, const kqV3* b, float ra, float rb) {
  kqV3 d;
  KqSub(&d, a, b);
  return KqDot(&d, &d) <= (ra + rb) * (ra + rb);
}

// t = ((p - s).u) / (u.u); q = (p - s) - t u is p's offset from the line.
// Beyond an end the end's sphere decides. A segment of zero length is the
// sphere round s.
int SphereTouchesCapsule(const kqV3* p, const kqV3* s, const kqV3* u, float ra, float rb) {
  const float uu = KqDot(u, u);
  if (uu == 0.0f) return SpheresTouch(p, s, ra, rb);
  kqV3 w, q;
  KqSub(&w, p, s);
  const float t = KqDot(&w, u) / uu;
  KqAddScaled(&q, &w, u, -t);
  if (KqDot(&q, &q) > (ra + rb) * (ra + rb)) return 0;
  if (t < 0.0f) return SpheresTouch(p, s, ra, rb);
  if (t <= 1.0f) return 1;
  kqV3 end;
  KqAdd(&end, s, u);
  return SpheresTouch(p, &end, ra, rb);
}

// The end of a segment nearest the other line: its start below 0, its end
// above 1.
static kqV3 NearerEnd(const kqV3* s, const kqV3* u, float t) {
  kqV3 end = *s;
  if (t > 1.0f) KqAdd(&end, s, u);
  return end;
}

// n = ua x ub is the common normal of the two lines; w = sb - sa. With n
// replaced by w's offset from line a when the lines are parallel, the lines
// are (w.n) / |n| apart. The closest points of the lines lie at
//   ta = ((n x ub).w) / ((n x ub).ua),   tb = -((n x ua).w) / ((n x ua).ub);
// where one falls outside its segment, that segment's nearer end decides as
// a sphere against the other capsule.
int CapsulesTouch(const kqV3* sa, const kqV3* ua, float ra, const kqV3* sb, const kqV3* ub,
                  float rb) {
  if (KqDot(ua, ua) == 0.0f) return SphereTouchesCapsule(sa, sb, ub, ra, rb);
  if (KqDot(ub, ub) == 0.0f) return SphereTouchesCapsule(sb, sa, ua, rb, ra);
  kqV3 n, w;
  kq_V3_Cross(&n, ua, ub);
  KqSub(&w, sb, sa);
  float q = KqDot(&n, &n);
  const int parallel = q <= 1.4210855e-14f;
  if (parallel) {
    KqAddScaled(&n, &w, ua, -KqDot(&w, ua) / KqDot(ua, ua));
    q = KqDot(&n, &n);
  }
  const float wn = KqDot(&w, &n);
  if (q > 0.0f && (ra + rb) * (ra + rb) < wn * wn / q) return 0;
  kqV3 ea, eb;
  KqAdd(&ea, sa, ua);
  KqAdd(&eb, sb, ub);
  if (parallel) {
    return SphereTouchesCapsule(sa, sb, ub, ra, rb) || SphereTouchesCapsule(&ea, sb, ub, ra, rb) ||
           SphereTouchesCapsule(sb, sa, ua, rb, ra) || SphereTouchesCapsule(&eb, sa, ua, rb, ra);
  }
  kqV3 nb, na;
  kq_V3_Cross(&nb, &n, ub);
  kq_V3_Cross(&na, &n, ua);
  const float ta = KqDot(&nb, &w) / KqDot(&nb, ua);
  const float tb = -KqDot(&na, &w) / KqDot(&na, ub);
  const int a_within = ta >= 0.0f && ta <= 1.0f;
  const int b_within = tb >= 0.0f && tb <= 1.0f;
  if (a_within && b_within) return 1;
  if (a_within) {
    const kqV3 end = NearerEnd(sb, ub, tb);
    return SphereTouchesCapsule(&end, sa, ua, rb, ra);
  }
  const kqV3 end_a = NearerEnd(sa, ua, ta);
  if (SphereTouchesCapsule(&end_a, sb, ub, ra, rb)) return 1;
  if (b_within) return 0;
  const kqV3 end_b = NearerEnd(sb, ub, tb);
  return SphereTouchesCapsule(&end_b, sa, ua, rb, ra);
}

// Squared distance of p from the line through s along u.
static float LineDistance2(const kqV3* p, const kqV3* s, const kqV3* u) {
  kqV3 w;
  KqSub(&w, p, s);
  const float along = KqDot(&w, u);
  return KqDot(&w, &w) - along * along / KqDot(u, u);
}

// 1 when the rounded quotient a / b (b > 0) cannot come out below best:
// with p = best b rounded (normal, so within 2^-24 of the product), a at or
// above p (1 + 2^-21) rounded lies above best b, so a / b >= best and its
// rounding cannot fall below the float best. Spares the division.
static inline int CannotBeBelow(float a, float b, float best) {
  const float p = best * b;
  return p >= FLT_MIN && a >= p * 1.00000048f;
}

// The per-edge vectors of four edges at once, lane by lane the same
// operations as the scalar formulas: e = P1 - P0, n = e x u, w = P0 - s,
// n.n and (w.n)^2.
struct EdgeLanes {
  alignas(16) float e[3][4];
  alignas(16) float n[3][4];
  alignas(16) float w[3][4];
  alignas(16) float nn[4];
  alignas(16) float wn2[4];
};

static void EdgeLanesFill(EdgeLanes* out, const kqV3* v, const kqEdge* edges, int first, int lanes,
                          const kqV3* s, const kqV3* u) {
  // Lanes past the last edge repeat it; their results are not read.
  const kqV3* a[4];
  const kqV3* b[4];
  for (int j = 0; j < 4; j++) {
    const int k = first + (j < lanes ? j : lanes - 1);
    a[j] = &v[edges[k][0]];
    b[j] = &v[edges[k][1]];
  }
  __m128 e[3], w[3];
  for (int c = 0; c < 3; c++) {
    const __m128 p0 = _mm_setr_ps(a[0]->v[c], a[1]->v[c], a[2]->v[c], a[3]->v[c]);
    const __m128 p1 = _mm_setr_ps(b[0]->v[c], b[1]->v[c], b[2]->v[c], b[3]->v[c]);
    e[c] = _mm_sub_ps(p1, p0);
    w[c] = _mm_sub_ps(p0, _mm_set1_ps(s->v[c]));
    _mm_store_ps(out->e[c], e[c]);
    _mm_store_ps(out->w[c], w[c]);
  }
  const __m128 u0 = _mm_set1_ps(u->v[0]), u1 = _mm_set1_ps(u->v[1]), u2 = _mm_set1_ps(u->v[2]);
  const __m128 n0 = _mm_sub_ps(_mm_mul_ps(e[1], u2), _mm_mul_ps(e[2], u1));
  const __m128 n1 = _mm_sub_ps(_mm_mul_ps(e[2], u0), _mm_mul_ps(e[0], u2));
  const __m128 n2 = _mm_sub_ps(_mm_mul_ps(e[0], u1), _mm_mul_ps(e[1], u0));
  _mm_store_ps(out->n[0], n0);
  _mm_store_ps(out->n[1], n1);
  _mm_store_ps(out->n[2], n2);
  const __m128 nn =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, n0), _mm_mul_ps(n1, n1)), _mm_mul_ps(n2, n2));
  const __m128 wn =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], n0), _mm_mul_ps(w[1], n1)), _mm_mul_ps(w[2], n2));
  _mm_store_ps(out->nn, nn);
  _mm_store_ps(out->wn2, _mm_mul_ps(wn, wn));
}

// For each edge P0-P1 (e = P1 - P0, n = e x u, w = P0 - s) the lines are
// (w.n)^2 / n.n apart (squared); the closest point of the edge's line lies at
// k = -((n x u).w) / (e.(n x u)). Outside the edge its nearer end is taken.
// The vectors come four edges at a time; the nearest edge is still chosen
// edge by edge in order (the first of equals wins).
int EdgesTouchCapsuleAxis(const kqForm* form, const kqV3* s, const kqV3* u, float r) {
  const kqV3* v = FormVertices(form);
  const kqEdge* edges = FormEdges(form);
  const int count = FormEdgeCount(form);
  float best = r * r;
  float best_k = 0.0f;
  int best_edge = -1;
  EdgeLanes lanes;
  for (int first = 0; first < count; first += 4) {
    const int n_lanes = count - first < 4 ? count - first : 4;
    EdgeLanesFill(&lanes, v, edges, first, n_lanes, s, u);
    // Lanes whose quotient cannot fall below the best at the block's start
    // cannot fall below any later best either (it only falls).
    const __m128 nn4 = _mm_load_ps(lanes.nn), p4 = _mm_mul_ps(_mm_set1_ps(best), nn4);
    const __m128 skip =
        _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(nn4, _mm_set1_ps(1.1920929e-7f)),
                              _mm_cmpge_ps(p4, _mm_set1_ps(FLT_MIN))),
                   _mm_cmpge_ps(_mm_load_ps(lanes.wn2), _mm_mul_ps(p4, _mm_set1_ps(1.00000048f))));
    const int skipped = _mm_movemask_ps(skip);
    if (((skipped | (0xF << n_lanes)) & 0xF) == 0xF) continue;
    for (int j = 0; j < n_lanes; j++) {
      if (skipped & (1 << j)) continue;
      const int i = first + j;
      const kqV3* p0 = &v[edges[i][0]];
      const kqV3* p1 = &v[edges[i][1]];
      const float nn = lanes.nn[j];
      float d2, k;
      if (nn >= 1.1920929e-7f) {
        const float wn2 = lanes.wn2[j];
        if (CannotBeBelow(wn2, nn, best)) continue;
        d2 = wn2 / nn;
        if (!(d2 < best)) continue;
        const kqV3 e = {{lanes.e[0][j], lanes.e[1][j], lanes.e[2][j]}};
        const kqV3 n = {{lanes.n[0][j], lanes.n[1][j], lanes.n[2][j]}};
        const kqV3 w = {{lanes.w[0][j], lanes.w[1][j], lanes.w[2][j]}};
        kqV3 m;
        kq_V3_Cross(&m, &n, u);
        k = -(KqDot(&m, &w) / KqDot(&e, &m));
        if (k > 1.0f) {
          d2 = LineDistance2(p1, s, u);
          k = 1.0f;
        } else if (k < 0.0f) {
          d2 = LineDistance2(p0, s, u);
          k = 0.0f;
        }
      } else {
        d2 = LineDistance2(p0, s, u);
        k = 0.0f;
      }
      if (d2 < best) {
        best = d2;
        best_k = k;
        best_edge = i;
      }
    }
  }
  if (best_edge < 0) return 0;
  kqV3 x, from_s;
  const kqV3* p0 = &v[edges[best_edge][0]];
  const kqV3* p1 = &v[edges[best_edge][1]];
  for (int j = 0; j < 3; j++) x.v[j] = (1.0f - best_k) * p0->v[j] + best_k * p1->v[j];
  KqSub(&from_s, &x, s);
  const float t = KqDot(&from_s, u) / KqDot(u, u);
  return t >= 0.0f && t <= 1.0f;
}

// The x, y and z lanes of four packed points (48 bytes): three loads.
static inline void LoadFourPoints(const kqV3* v, __m128* x, __m128* y, __m128* z) {
  const __m128 a = _mm_loadu_ps(v[0].v), b = _mm_loadu_ps(v[0].v + 4);
  const __m128 c = _mm_loadu_ps(v[0].v + 8);
  const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 3, 2));
  *x = _mm_shuffle_ps(a, bc, _MM_SHUFFLE(3, 0, 3, 0));
  *y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                      _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  *z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                      _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
}

// The bytes of four 32-bit lanes (each below 256) stored at out.
static inline void StoreFourBytes(uint8_t* out, __m128i lanes) {
  const int32_t four =
      _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(lanes, lanes), _mm_setzero_si128()));
  memcpy(out, &four, 4);
}

// The AND of the four lanes.
static inline uint32_t LanesAnd(__m128i lanes) {
  alignas(16) uint32_t w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), lanes);
  return w[0] & w[1] & w[2] & w[3];
}

// Along each of four directions w (the lanes of wx, wy, wz) the
// polyhedron's points project no lower than m = min(w.v), the first point
// first and a later one only when strictly lower (so a projection that is
// not a number never becomes the minimum), and the sphere reaches no higher
// than w.c + |w| R: a lane is apart when m lies beyond, each lane the
// scalar sums of KqDot. Answers the lanes found apart as bits. The walk
// over the points stops once no lane can be apart: the minimum only falls,
// and (m - k)^2 falls with it while m > k, so a lane that shows no
// separation part way shows none at the end.
static int SeparateAlongFour(__m128 wx, __m128 wy, __m128 wz, const kqV3* c, float R, const kqV3* v,
                             int count) {
  const __m128 k = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(wx, _mm_set1_ps(c->v[0])), _mm_mul_ps(wy, _mm_set1_ps(c->v[1]))),
      _mm_mul_ps(wz, _mm_set1_ps(c->v[2])));
  const __m128 ww =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, wx), _mm_mul_ps(wy, wy)), _mm_mul_ps(wz, wz));
  const __m128 r = _mm_set1_ps(R);
  const __m128 reach = _mm_mul_ps(_mm_mul_ps(ww, r), r);
  __m128 m = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(wx, _mm_set1_ps(v[0].v[0])), _mm_mul_ps(wy, _mm_set1_ps(v[0].v[1]))),
      _mm_mul_ps(wz, _mm_set1_ps(v[0].v[2])));
  for (int i = 1;; i++) {
    if (i == count || (i & 3) == 1) {
      const __m128 gap = _mm_sub_ps(m, k);
      const int apart = _mm_movemask_ps(
          _mm_and_ps(_mm_cmplt_ps(k, m), _mm_cmpgt_ps(_mm_mul_ps(gap, gap), reach)));
      if (i == count || !apart) return apart;
    }
    const __m128 p = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(wx, _mm_set1_ps(v[i].v[0])), _mm_mul_ps(wy, _mm_set1_ps(v[i].v[1]))),
        _mm_mul_ps(wz, _mm_set1_ps(v[i].v[2])));
    const __m128 lower = _mm_cmplt_ps(p, m);
    m = _mm_or_ps(_mm_and_ps(lower, p), _mm_andnot_ps(lower, m));
  }
}

// The x, y and z lanes of four points picked by index.
static inline void LoadPickedPoints(const kqV3* v, const int* pick, __m128* x, __m128* y,
                                    __m128* z) {
  const kqV3 *a = &v[pick[0]], *b = &v[pick[1]], *c = &v[pick[2]], *d = &v[pick[3]];
  *x = _mm_setr_ps(a->v[0], b->v[0], c->v[0], d->v[0]);
  *y = _mm_setr_ps(a->v[1], b->v[1], c->v[1], d->v[1]);
  *z = _mm_setr_ps(a->v[2], b->v[2], c->v[2], d->v[2]);
}

// Six-bit code of p against the cube c +- R, or against a box: per axis x,
// y, z, 2 above the top and 1 below the bottom, shifted left two per axis.
static uint32_t CubeCode(const kqV3* p, const kqV3* lo, const kqV3* hi) {
  uint32_t code = 0;
  for (int a = 0; a < 3; a++) {
    code <<= 2;
    if (p->v[a] > hi->v[a]) {
      code |= 2;
    } else if (p->v[a] < lo->v[a]) {
      code |= 1;
    }
  }
  return code;
}

// CubeCode of each point, four at a time; answers the AND of the codes.
static uint32_t CubeCodes(const kqV3* v, int count, const kqV3* lo, const kqV3* hi,
                          uint8_t* codes) {
  static const int kAbove[3] = {32, 8, 2}, kBelow[3] = {16, 4, 1};
  __m128i all4 = _mm_set1_epi32(0x3F);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 p[3];
    LoadFourPoints(&v[i], &p[0], &p[1], &p[2]);
    __m128i code = _mm_setzero_si128();
    for (int a = 0; a < 3; a++) {
      const __m128 above = _mm_cmpgt_ps(p[a], _mm_set1_ps(hi->v[a]));
      const __m128 below = _mm_andnot_ps(above, _mm_cmplt_ps(p[a], _mm_set1_ps(lo->v[a])));
      code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(above), _mm_set1_epi32(kAbove[a])));
      code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(below), _mm_set1_epi32(kBelow[a])));
    }
    all4 = _mm_and_si128(all4, code);
    StoreFourBytes(&codes[i], code);
  }
  uint32_t all = LanesAnd(all4);
  for (; i < count; i++) {
    codes[i] = (uint8_t)CubeCode(&v[i], lo, hi);
    all &= codes[i];
  }
  return all;
}

// 1 when some face has d - n.c < limit. Four planes at a time, each lane the
// scalar sum (nx cx + ny cy) + nz cz; any face decides, so the order of the
// faces does not matter.
static int AnyFaceBeyond(const kqPlane* faces, int count, const kqV3* c, float limit) {
  const __m128 cx = _mm_set1_ps(c->v[0]), cy = _mm_set1_ps(c->v[1]), cz = _mm_set1_ps(c->v[2]);
  const __m128 lim = _mm_set1_ps(limit);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 nx = _mm_loadu_ps(&faces[i].nx), ny = _mm_loadu_ps(&faces[i + 1].nx);
    __m128 nz = _mm_loadu_ps(&faces[i + 2].nx), d = _mm_loadu_ps(&faces[i + 3].nx);
    _MM_TRANSPOSE4_PS(nx, ny, nz, d);
    const __m128 dot =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, cx), _mm_mul_ps(ny, cy)), _mm_mul_ps(nz, cz));
    if (_mm_movemask_ps(_mm_cmplt_ps(_mm_sub_ps(d, dot), lim))) return 1;
  }
  for (; i < count; i++) {
    if (faces[i].d - PlaneDot(&faces[i], c) < limit) return 1;
  }
  return 0;
}

// Candidate separating directions: the faces, the vertices inside the cube
// c +- R (towards each of them from c), and the edges whose ends are not
// beyond one side of that cube (from c to the edge's line).
int SphereTouchesPolyhedron(const kqForm* form, const kqV3* c, float r1, float r2) {
  const float R = r1 + r2;
  if (AnyFaceBeyond(form->poly.faces, FormFaceCount(form), c, -R)) return 0;
  const kqV3* v = FormVertices(form);
  const int count = FormVertexCount(form);
  if (count == 0) return 0;
  KQ_CHECK(count <= KQ_FORM_MAX_VERTICES, "SphereTouchesPolyhedron", "too many vertices (%d)",
           count);
  if (count > KQ_FORM_MAX_VERTICES) return 0;
  kqV3 lo, hi;
  for (int a = 0; a < 3; a++) {
    lo.v[a] = c->v[a] - R;
    hi.v[a] = c->v[a] + R;
  }
  // Every test below answers apart or not on its own, so the order of the
  // tests does not change the answer: the cheapest goes first.
  uint8_t codes[KQ_FORM_MAX_VERTICES];
  if (CubeCodes(v, count, &lo, &hi, codes)) return 0;
  // The directions are listed first (without a branch on each code), then
  // tried four at a time; the last group repeats its last entry.
  const __m128 cx = _mm_set1_ps(c->v[0]), cy = _mm_set1_ps(c->v[1]), cz = _mm_set1_ps(c->v[2]);
  int picked[KQ_FORM_MAX_VERTICES + 3];
  int n = 0;
  for (int i = 0; i < count; i++) {
    picked[n] = i;
    n += codes[i] == 0;
  }
  for (int j = n; j < n + 3 && n > 0; j++) picked[j] = picked[n - 1];
  for (int j = 0; j < n; j += 4) {
    __m128 x, y, z;
    LoadPickedPoints(v, &picked[j], &x, &y, &z);
    if (SeparateAlongFour(_mm_sub_ps(x, cx), _mm_sub_ps(y, cy), _mm_sub_ps(z, cz), c, R, v, count))
      return 0;
  }
  // Edges: from c to the closest point of the edge's line, t = ((c - P0).e)
  // / e.e along e = P1 - P0 (0 for an edge of no length).
  const kqEdge* edges = FormEdges(form);
  const int edge_count = FormEdgeCount(form);
  const __m128 zero = _mm_setzero_ps();
  int ends[2][KQ_FORM_MAX_EDGES + 3];
  for (int base = 0; base < edge_count; base += KQ_FORM_MAX_EDGES) {
    const int end = edge_count - base < KQ_FORM_MAX_EDGES ? edge_count : base + KQ_FORM_MAX_EDGES;
    n = 0;
    for (int i = base; i < end; i++) {
      const int i0 = edges[i][0], i1 = edges[i][1];
      ends[0][n] = i0;
      ends[1][n] = i1;
      n += (codes[i0] & codes[i1]) == 0;
    }
    for (int j = n; j < n + 3 && n > 0; j++) {
      ends[0][j] = ends[0][n - 1];
      ends[1][j] = ends[1][n - 1];
    }
    for (int j = 0; j < n; j += 4) {
      __m128 x0, y0, z0, x1, y1, z1;
      LoadPickedPoints(v, &ends[0][j], &x0, &y0, &z0);
      LoadPickedPoints(v, &ends[1][j], &x1, &y1, &z1);
      const __m128 ex = _mm_sub_ps(x1, x0), ey = _mm_sub_ps(y1, y0), ez = _mm_sub_ps(z1, z0);
      const __m128 tx = _mm_sub_ps(cx, x0), ty = _mm_sub_ps(cy, y0), tz = _mm_sub_ps(cz, z0);
      const __m128 ee =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez));
      const __m128 te =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, ex), _mm_mul_ps(ty, ey)), _mm_mul_ps(tz, ez));
      const __m128 t = _mm_and_ps(_mm_cmpgt_ps(ee, zero), _mm_div_ps(te, ee));
      const __m128 wx = _mm_sub_ps(_mm_add_ps(x0, _mm_mul_ps(t, ex)), cx);
      const __m128 wy = _mm_sub_ps(_mm_add_ps(y0, _mm_mul_ps(t, ey)), cy);
      const __m128 wz = _mm_sub_ps(_mm_add_ps(z0, _mm_mul_ps(t, ez)), cz);
      if (SeparateAlongFour(wx, wy, wz, c, R, v, count)) return 0;
    }
  }
  return 1;
}

// ---- Edges against forms -------------------------------------------------------------

// Each point carried by m (the sums of kq_M34_TransformPoint, left to
// right) and its code against the box: per axis x, y, z, 1 below the
// minimum, else 2 above the maximum, shifted left two per axis. Four points
// at a time, stored axis by axis (out[axis][point]: no turn back into
// points). Answers the AND of the codes: non-zero when every point lies
// beyond one side of the box.
static uint32_t CarryAndCode(const kqV3* v, int count, const kqM34* m, const kqBBox* box,
                             float (*out)[KQ_FORM_MAX_VERTICES], uint8_t* codes) {
  // Per axis x, y, z: the bits of below and of above.
  static const int kBelow[3] = {16, 4, 1}, kAbove[3] = {32, 8, 2};
  __m128i all4 = _mm_set1_epi32(0x3F);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 x, y, z;
    LoadFourPoints(&v[i], &x, &y, &z);
    __m128 o[3];
    __m128i code = _mm_setzero_si128();
    for (int j = 0; j < 3; j++) {
      o[j] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(m->row[0].v[j])),
                                              _mm_mul_ps(y, _mm_set1_ps(m->row[1].v[j]))),
                                   _mm_mul_ps(z, _mm_set1_ps(m->row[2].v[j]))),
                        _mm_set1_ps(m->row[3].v[j]));
      const __m128 lo = _mm_cmplt_ps(o[j], _mm_set1_ps(box->min.v[j]));
      const __m128 hi = _mm_andnot_ps(lo, _mm_cmpgt_ps(o[j], _mm_set1_ps(box->max.v[j])));
      code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(lo), _mm_set1_epi32(kBelow[j])));
      code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(hi), _mm_set1_epi32(kAbove[j])));
    }
    all4 = _mm_and_si128(all4, code);
    StoreFourBytes(&codes[i], code);
    for (int j = 0; j < 3; j++) _mm_storeu_ps(&out[j][i], o[j]);
  }
  uint32_t all = LanesAnd(all4);
  for (; i < count; i++) {
    kqV3 carried;
    kq_M34_TransformPoint(&carried, &v[i], m);
    uint32_t code = 0;
    for (int j = 0; j < 3; j++) {
      out[j][i] = carried.v[j];
      const uint32_t lo = carried.v[j] < box->min.v[j];
      const uint32_t hi = (carried.v[j] > box->max.v[j]) & (lo ^ 1u);
      code = (code << 2) | lo | (hi << 1);
    }
    codes[i] = (uint8_t)code;
    all &= code;
  }
  return all;
}

int EdgesCrossForm(const kqForm* target, const kqM34* m, const kqForm* p) {
  const int count = FormVertexCount(p);
  KQ_CHECK(count <= KQ_FORM_MAX_VERTICES, "EdgesCrossForm", "too many vertices (%d)", count);
  if (count > KQ_FORM_MAX_VERTICES) return 0;
  float carried[3][KQ_FORM_MAX_VERTICES];
  uint8_t codes[KQ_FORM_MAX_VERTICES];
  // Every point beyond one side of the target's bounds: so is every edge.
  if (CarryAndCode(FormVertices(p), count, m, &target->bounds, carried, codes)) return 0;
  const kqEdge* edges = FormEdges(p);
  const int edge_count = FormEdgeCount(p);
  // Every edge of a polyhedral target goes through the face walk, which
  // starts each edge at the face that turned the previous one away.
  const int faces = target->type == KQ_FORM_POLYHEDRON || target->type == KQ_FORM_POLYGON
                        ? FormFaceCount(target)
                        : -1;
  int hint = 0;
  // The edges whose ends lie beyond no common side of the target's bounds
  // are gathered first (a block at a time), so that the walk does not
  // branch on the others.
  // Each candidate is kept as its two ends (first end in the low half).
  uint32_t candidates[KQ_FORM_MAX_EDGES];
  for (int base = 0; base < edge_count; base += KQ_FORM_MAX_EDGES) {
    const int end = edge_count - base < KQ_FORM_MAX_EDGES ? edge_count : base + KQ_FORM_MAX_EDGES;
    int candidate_count = 0;
    for (int i = base; i < end; i++) {
      const uint32_t i0 = edges[i][0], i1 = edges[i][1];
      candidates[candidate_count] = i0 | i1 << 16;
      candidate_count += (codes[i0] & codes[i1]) == 0;
    }
    if (candidate_count > 0 && faces >= 0) {
      if (faces == 0) return 0;  // a form without faces contains nothing
      KQ_CHECK(faces <= KQ_FORM_MAX_FACES, "SegmentIntersectsPolyhedron", "too many faces (%d)",
               faces);
      if (faces > KQ_FORM_MAX_FACES) return 0;
    }
    for (int k = 0; k < candidate_count; k++) {
      const uint32_t i0 = candidates[k] & 0xFFFF, i1 = candidates[k] >> 16;
      const kqV3 start = {{carried[0][i0], carried[1][i0], carried[2][i0]}};
      const kqV3 finish = {{carried[0][i1], carried[1][i1], carried[2][i1]}};
      kqV3 delta;
      KqSub(&delta, &finish, &start);
      if (faces >= 0) {
        // Most edges are turned away by the face that turned the previous
        // one away: tried here before the walk.
        if (hint < faces && FaceAloneForbids(&target->poly.faces[hint], &start, &delta)) continue;
        if (SegmentMeetsFacesPastHint(&start, &delta, target->poly.faces, faces, &hint)) return 1;
        continue;
      }
      kqRay ray;
      ray.origin = start;
      ray.direction = delta;
      ray.unbounded = 0;
      if (kq_Form_IntersectsSegment(target, &ray, NULL, NULL, NULL) != 0) return 1;
    }
  }
  return 0;
}

// One face of a grown set for the entry walk: outward normal n and distance d.
struct GrownFace {
  kqV3 n;
  float d;
};

// The walk shared by the two entry tests. With delta = end - start, for each
// face den = -(delta.n) and h = d - start.n (negative outside the face);
// the grown face is crossed at t = -(h + r) / den, entered when den > 0.
// Answers -2 when the segment cannot enter (a parallel face it lies
// outside, or an entry beyond the end), -1 when the start lies inside every
// face; else the entering face or -3 for none, with the entry fraction, the
// deepest face the start lies outside, and whether it lies outside some
// grown face.
struct EntryWalk {
  float entry;
  int deepest;
  float depth;
  int outside_grown;
};

static int WalkEntry(const GrownFace* faces, int count, const kqV3* start, const kqV3* delta,
                     float r, float* t, int8_t* dir, EntryWalk* walk) {
  int inside = 1;
  int entering = -3;
  walk->entry = 0.0f;
  walk->deepest = -1;
  walk->depth = -1.0f;
  walk->outside_grown = 0;
  for (int i = 0; i < count; i++) {
    const float den = -KqDot(delta, &faces[i].n);
    const float h = faces[i].d - KqDot(start, &faces[i].n);
    if (h < 0.0f) {
      inside = 0;
      if (-h > walk->depth) {
        walk->depth = -h;
        walk->deepest = i;
      }
      if (h + r < 0.0f) walk->outside_grown = 1;
    }
    const float num = h + r;
    dir[i] = den > 0.0f ? 1 : (den < 0.0f ? -1 : 0);
    if (den == 0.0f) {
      if (num < 0.0f) return -2;
      continue;
    }
    t[i] = (-1.0f / den) * num;
    if (den > 0.0f && t[i] >= walk->entry) {
      if (t[i] > 1.0f) return -2;
      walk->entry = t[i];
      entering = i;
    }
  }
  return inside ? -1 : entering;
}

// 1 when a face that the segment leaves through is left before the entry.
static int LeavesBeforeEntry(const float* t, const int8_t* dir, int count, float entry) {
  for (int i = 0; i < count; i++) {
    if (dir[i] < 0 && t[i] < entry) return 1;
  }
  return 0;
}

// 1 when q lies on the inner side of every face but skip.
static int WithinOtherFaces(const GrownFace* faces, int count, int skip, const kqV3* q) {
  for (int i = 0; i < count; i++) {
    if (i != skip && KqDot(&faces[i].n, q) > faces[i].d) return 0;
  }
  return 1;
}

int SegmentEntersRoundedFaces(const kqV3* start, const kqV3* end, const kqForm* form, float r) {
  const int count = FormFaceCount(form);
  if (count == 0) return 0;  // a form without faces contains nothing
  KQ_CHECK(count <= KQ_FORM_MAX_FACES, "SegmentEntersRoundedFaces", "too many faces (%d)", count);
  if (count > KQ_FORM_MAX_FACES) return 0;
  GrownFace faces[KQ_FORM_MAX_FACES];
  for (int i = 0; i < count; i++) {
    faces[i].n = PlaneNormal(&form->poly.faces[i]);
    faces[i].d = form->poly.faces[i].d;
  }
  kqV3 delta;
  KqSub(&delta, end, start);
  float t[KQ_FORM_MAX_FACES];
  int8_t dir[KQ_FORM_MAX_FACES];
  EntryWalk walk;
  const int f = WalkEntry(faces, count, start, &delta, r, t, dir, &walk);
  if (f == -2) return 0;
  if (f == -1) return -1;
  kqV3 q;
  if (f == -3) {
    // The start pushed onto the deepest face's plane and a hair outside.
    if (walk.outside_grown) return 0;
    KqAddScaled(&q, start, &faces[walk.deepest].n, 1.1920929e-7f - walk.depth);
    return WithinOtherFaces(faces, count, walk.deepest, &q) ? -1 : 0;
  }
  if (LeavesBeforeEntry(t, dir, count, walk.entry)) return 0;
  KqAddScaled(&q, start, &delta, walk.entry);
  KqAddScaled(&q, &q, &faces[f].n, -r);
  return WithinOtherFaces(faces, count, f, &q) ? f + 1 : 0;
}

// 1 when q lies within the box (bounds included) on the two axes but skip.
static int WithinOtherAxes(const kqBBox* box, int skip, const kqV3* q) {
  for (int a = 0; a < 3; a++) {
    if (a == skip) continue;
    if (q->v[a] < box->min.v[a] || q->v[a] > box->max.v[a]) return 0;
  }
  return 1;
}

int SegmentEntersRoundedBox(const kqV3* start, const kqV3* end, const kqBBox* box, float r) {
  GrownFace faces[6];
  for (int k = 0; k < 6; k++) {
    const int axis = k >> 1;
    kq_V3_Set(&faces[k].n, 0.0f, 0.0f, 0.0f);
    faces[k].n.v[axis] = (k & 1) ? -1.0f : 1.0f;
    faces[k].d = (k & 1) ? -box->min.v[axis] : box->max.v[axis];
  }
  kqV3 delta;
  KqSub(&delta, end, start);
  float t[6];
  int8_t dir[6];
  EntryWalk walk;
  const int f = WalkEntry(faces, 6, start, &delta, r, t, dir, &walk);
  if (f == -2) return 0;
  if (f == -1) return -1;
  kqV3 q;
  if (f == -3) {
    if (walk.outside_grown) return 0;
    const int axis = walk.deepest >> 1;
    q = *start;
    q.v[axis] = (walk.deepest & 1) ? box->min.v[axis] : box->max.v[axis];
    return WithinOtherAxes(box, axis, &q) ? -1 : 0;
  }
  if (LeavesBeforeEntry(t, dir, 6, walk.entry)) return 0;
  const int axis = f >> 1;
  KqAddScaled(&q, start, &delta, walk.entry);
  q.v[axis] = (f & 1) ? box->min.v[axis] : box->max.v[axis];
  return WithinOtherAxes(box, axis, &q) ? f + 1 : 0;
}

// ---- Rounded pairs -------------------------------------------------------------------

// The faces a vertex lies further than the combined radius outside, one bit
// per face of the form (up to the face limit, never folded).
enum { FACE_WORDS = (KQ_FORM_MAX_FACES + 31) / 32 };
struct FaceBits {
  uint32_t w[FACE_WORDS];
};

static int BitsShared(const FaceBits* a, const FaceBits* b, int words) {
  for (int i = 0; i < words; i++) {
    if (a->w[i] & b->w[i]) return 1;
  }
  return 0;
}

// Outcodes of points (one every stride) against the form's faces grown by R;
// answers 1 at once when a point lies inside the form's core. *apart is set
// when every point lies beyond one and the same face.
static int FaceOutcodes(const kqV3* points, int count, int stride, const kqForm* form, float R,
                        FaceBits* codes, int* apart) {
  const int face_count = FormFaceCount(form);
  const int words = (face_count + 31) / 32;
  FaceBits all;
  memset(&all, 0xFF, sizeof all);
  for (int i = 0; i < count; i++) {
    const kqV3* p = &points[i * stride];
    memset(&codes[i], 0, sizeof codes[i]);
    int inside = face_count > 0;  // a form without faces contains nothing
    for (int f = 0; f < face_count; f++) {
      const float s = kq_Plane_Distance(&form->poly.faces[f], p);
      if (s > 0.0f) inside = 0;
      if (s > R) codes[i].w[f >> 5] |= 1u << (f & 31);
    }
    if (inside) return 1;
    for (int k = 0; k < words; k++) all.w[k] &= codes[i].w[k];
  }
  *apart = 0;
  for (int k = 0; k < words; k++) {
    if (all.w[k]) *apart = 1;
  }
  if (count == 0) *apart = 1;
  return 0;
}

// The edges whose two ends lie beyond no common face; answers their count.
static int CandidateEdges(const kqForm* form, const FaceBits* codes, int words, uint16_t* out) {
  const kqEdge* edges = FormEdges(form);
  const int count = FormEdgeCount(form);
  int n = 0;
  for (int i = 0; i < count; i++) {
    if (!BitsShared(&codes[edges[i][0]], &codes[edges[i][1]], words)) out[n++] = (uint16_t)i;
  }
  return n;
}

static void ProjectRange(const kqV3* axis, const kqV3* points, int count, int stride, float* lo,
                         float* hi) {
  for (int i = 0; i < count; i++) {
    const float p = KqDot(axis, &points[i * stride]);
    if (p < *lo) *lo = p;
    if (p > *hi) *hi = p;
  }
}

// The two point sets of one frame, their edges and their candidate edges.
struct EdgeSet {
  const kqV3* points;  // in the frame of the test
  int count;
  int stride;
  const kqEdge* edges;
  const uint16_t* candidates;
  int candidate_count;
};

static void EdgeVector(const EdgeSet* set, int k, kqV3* start, kqV3* vector) {
  const uint16_t* e = set->edges[set->candidates[k]];
  *start = set->points[e[0] * set->stride];
  KqSub(vector, &set->points[e[1] * set->stride], start);
}

// Separating axes x = eA x eB over the candidate edge pairs: apart when the
// projected ranges, widened by R |x|, do not meet (strictly). A zero axis
// from parallel edges never separates.
static int EdgeAxesSeparate(const EdgeSet* a, const EdgeSet* b, float R) {
  for (int i = 0; i < a->candidate_count; i++) {
    kqV3 sa, ea;
    EdgeVector(a, i, &sa, &ea);
    for (int j = 0; j < b->candidate_count; j++) {
      kqV3 sb, eb, x;
      EdgeVector(b, j, &sb, &eb);
      kq_V3_Cross(&x, &ea, &eb);
      const float length = sqrtf(KqDot(&x, &x));
      float min_a = KqDot(&x, &a->points[0]), max_a = min_a;
      float min_b = KqDot(&x, &b->points[0]), max_b = min_b;
      ProjectRange(&x, a->points, a->count, a->stride, &min_a, &max_a);
      ProjectRange(&x, b->points, b->count, b->stride, &min_b, &max_b);
      if (min_a <= max_b) {
        if (max_a + R * length < min_b) return 1;
      } else if (max_b + R * length < min_a) {
        return 1;
      }
    }
  }
  return 0;
}

// Each candidate edge of a against each of b as a segment against a
// capsule of radius R round the other edge.
static int EdgeCapsulesTouch(const EdgeSet* a, const EdgeSet* b, float R) {
  for (int i = 0; i < a->candidate_count; i++) {
    kqV3 sa, ea;
    EdgeVector(a, i, &sa, &ea);
    for (int j = 0; j < b->candidate_count; j++) {
      const uint16_t* e = b->edges[b->candidates[j]];
      kqV3 point;
      float fraction;
      if (kq_Capsule_IntersectSweep(&sa, &ea, &b->points[e[0] * b->stride],
                                    &b->points[e[1] * b->stride], R, &point, NULL, &fraction) != 0)
        return 1;
    }
  }
  return 0;
}

// A = PairLower, B = PairHigher, R = ra + rb:
//  1-3. each form's vertices (in the other's frame) against the other's
//       faces: a vertex inside the core touches; all beyond one face, apart;
//  4.   candidate edges: those whose ends lie beyond no common face;
//  5.   separating axes from candidate edge pairs (in A's frame);
//  6.   candidate edges entering the other's grown faces touch;
//  7.   candidate edges within R of each other touch.
int RoundedPolyhedraTouch(float ra, float rb, const kqV3* lower_in_higher,
                          const kqV3* higher_in_lower, int stride) {
  const kqForm* a = PairLower;
  const kqForm* b = PairHigher;
  KQ_CHECK(FormFitsLimits(a) && FormFitsLimits(b), "RoundedPolyhedraTouch", "form above limits");
  if (!FormFitsLimits(a) || !FormFitsLimits(b)) return 0;
  const float R = ra + rb;
  const int count_a = FormVertexCount(a), count_b = FormVertexCount(b);
  FaceBits codes_a[KQ_FORM_MAX_VERTICES], codes_b[KQ_FORM_MAX_VERTICES];
  int apart;
  if (FaceOutcodes(lower_in_higher, count_a, stride, b, R, codes_a, &apart)) return 1;
  if (apart) return 0;
  if (FaceOutcodes(higher_in_lower, count_b, stride, a, R, codes_b, &apart)) return 1;
  if (apart) return 0;
  uint16_t cand_a[KQ_FORM_MAX_EDGES], cand_b[KQ_FORM_MAX_EDGES];
  const int n_a = CandidateEdges(a, codes_a, (FormFaceCount(b) + 31) / 32, cand_a);
  const int n_b = CandidateEdges(b, codes_b, (FormFaceCount(a) + 31) / 32, cand_b);
  const EdgeSet own_a = {FormVertices(a), count_a, 1, FormEdges(a), cand_a, n_a};
  const EdgeSet b_in_a = {higher_in_lower, count_b, stride, FormEdges(b), cand_b, n_b};
  const EdgeSet a_in_b = {lower_in_higher, count_a, stride, FormEdges(a), cand_a, n_a};
  if (EdgeAxesSeparate(&own_a, &b_in_a, R)) return 0;
  for (int i = 0; i < n_a; i++) {
    kqV3 s, e, end;
    EdgeVector(&a_in_b, i, &s, &e);
    KqAdd(&end, &s, &e);
    if (SegmentEntersRoundedFaces(&s, &end, b, R) != 0) return 1;
  }
  for (int i = 0; i < n_b; i++) {
    kqV3 s, e, end;
    EdgeVector(&b_in_a, i, &s, &e);
    KqAdd(&end, &s, &e);
    if (SegmentEntersRoundedFaces(&s, &end, a, R) != 0) return 1;
  }
  return EdgeCapsulesTouch(&own_a, &b_in_a, R);
}

// The box codes of a point against the box grown by R: per axis 1 above the
// maximum + R, 2 below the minimum - R, shifted left two per axis.
static uint32_t GrownBoxCode(const kqV3* p, const kqBBox* box, float R) {
  uint32_t code = 0;
  for (int a = 0; a < 3; a++) {
    code <<= 2;
    if (p->v[a] > box->max.v[a] + R) {
      code |= 1;
    } else if (p->v[a] < box->min.v[a] - R) {
      code |= 2;
    }
  }
  return code;
}

// The steps of RoundedPolyhedraTouch with A = the box (its corners and the
// twelve box edges, no radius) and B = the rounded form (R its radius); the
// box's faces are its bounds grown by R.
int RoundedPolyhedronTouchesBox(const kqV3* box_in_rounded, const kqV3* rounded_in_box,
                                int stride) {
  const kqForm* a = PairLower;
  const kqForm* b = PairHigher;
  KQ_CHECK(FormFitsLimits(b), "RoundedPolyhedronTouchesBox", "form above limits");
  if (!FormFitsLimits(b)) return 0;
  const kqBBox* box = &a->bounds;
  const float R = b->poly.rounding;
  FaceBits codes_a[8];
  int apart;
  if (FaceOutcodes(box_in_rounded, 8, stride, b, R, codes_a, &apart)) return 1;
  if (apart) return 0;
  const int count_b = FormVertexCount(b);
  FaceBits codes_b[KQ_FORM_MAX_VERTICES];
  uint32_t all = 0x3F;
  for (int i = 0; i < count_b; i++) {
    const kqV3* p = &rounded_in_box[i * stride];
    memset(&codes_b[i], 0, sizeof codes_b[i]);
    codes_b[i].w[0] = GrownBoxCode(p, box, R);
    if (codes_b[i].w[0] == 0 && kq_BBox_ContainsPoint(box, p)) return 1;
    all &= codes_b[i].w[0];
  }
  if (all || count_b == 0) return 0;
  kqEdge box_edges[12];
  memcpy(box_edges, kqgBox_edges, sizeof box_edges);
  kqForm box_form;
  memset(&box_form, 0, sizeof box_form);
  box_form.type = KQ_FORM_ALIGNED_CUBOID;
  box_form.poly.edge_count = 12;
  box_form.poly.edges = box_edges;
  uint16_t cand_a[12], cand_b[KQ_FORM_MAX_EDGES];
  const int n_a = CandidateEdges(&box_form, codes_a, (FormFaceCount(b) + 31) / 32, cand_a);
  const int n_b = CandidateEdges(b, codes_b, 1, cand_b);
  kqV3 own[8];
  BoxCorners(box, kq_M34_Identity(), own);
  const EdgeSet own_a = {own, 8, 1, box_edges, cand_a, n_a};
  const EdgeSet a_in_b = {box_in_rounded, 8, stride, box_edges, cand_a, n_a};
  const EdgeSet b_in_a = {rounded_in_box, count_b, stride, FormEdges(b), cand_b, n_b};
  if (EdgeAxesSeparate(&own_a, &b_in_a, R)) return 0;
  for (int i = 0; i < n_a; i++) {
    kqV3 s, e, end;
    EdgeVector(&a_in_b, i, &s, &e);
    KqAdd(&end, &s, &e);
    if (SegmentEntersRoundedFaces(&s, &end, b, R) != 0) return 1;
  }
  for (int i = 0; i < n_b; i++) {
    kqV3 s, e, end;
    EdgeVector(&b_in_a, i, &s, &e);
    KqAdd(&end, &s, &e);
    if (SegmentEntersRoundedBox(&s, &end, box, R) != 0) return 1;
  }
  return EdgeCapsulesTouch(&own_a, &b_in_a, R);
}

int RoundedPairTest(float ra, float rb) {
  KQ_CHECK(FormFitsLimits(PairLower) && FormFitsLimits(PairHigher), "RoundedPairTest",
           "form above limits");
  if (!FormFitsLimits(PairLower) || !FormFitsLimits(PairHigher)) return 0;
  kqV3 lower_in_higher[KQ_FORM_MAX_VERTICES], higher_in_lower[KQ_FORM_MAX_VERTICES];
  TransformVertices(PairLower, PairLowerToHigher, lower_in_higher);
  TransformVertices(PairHigher, PairHigherToLower, higher_in_lower);
  return RoundedPolyhedraTouch(ra, rb, lower_in_higher, higher_in_lower, 1);
}

int kq_RoundedPolyhedra_Touch(const kqForm* lower, const kqForm* higher,
                              const kqV3* lower_in_higher, const kqV3* higher_in_lower,
                              float lower_radius, float higher_radius) {
  PairLower = lower;
  PairHigher = higher;
  return RoundedPolyhedraTouch(lower_radius, higher_radius, lower_in_higher, higher_in_lower, 2);
}

int kq_RoundedPolyhedron_TouchesBox(const kqForm* box, const kqForm* rounded,
                                    const kqV3* box_in_rounded, const kqV3* rounded_in_box) {
  PairLower = box;
  PairHigher = rounded;
  return RoundedPolyhedronTouchesBox(box_in_rounded, rounded_in_box, 2);
}
