// Loose octree: the box query over faces and objects, and destruction.
#include "kq_Octree.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include <emmintrin.h>

#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_ModelFaces.h"
#include "kq_OctreeLocal.h"

// The one query state, valid while running is set.
static struct {
  int running;
  kqOctree* octree;
  const kqBBox* box;  // query space
  kqBBox octree_box;  // the query box in octree space
  const kqM34* octree_to_query;
  const kqM34* query_to_octree;
  kqM34 derived_octree_to_query;
  kqM34 derived_query_to_octree;
  kqOctreeFaceCallback face_callback;
  kqOctreeObjectCallback object_callback;
  void* user;
  uint32_t mask;
  uint32_t match;
  kqOctreeObjectRef* next_ref;  // the object walk's next reference
  // The face group whose faces are being tested and its model-to-query
  // transform (NULL: none).
  const kqOctreeFaceGroup* group;
  const kqM34* group_to_query;
  kqM34 combined;
} s_query;

// ---- Visited bits and the dirty list ----------------------------------------------

// Zeroes the visited bits of every group on the dirty list and empties it.
static void Octree_ClearVisited(kqOctree* octree) {
  uint32_t link = octree->dirty;
  while (link != 0) {
    kqOctreeFaceGroup* const group = &octree->groups[link - 1];
    memset(group->visited, 0, ((uint32_t)group->face_count + 31) / 32 * sizeof(uint32_t));
    link = group->dirty_link;
    group->dirty_link = 0;
    group->on_dirty = 0;
  }
  octree->dirty = 0;
}

// The list's links end in 0 at its tail too, so membership is its own mark:
// adding the tail again would close the list into a loop.
static void MarkDirty(kqOctree* octree, uint32_t index) {
  kqOctreeFaceGroup* const group = &octree->groups[index];
  if (group->on_dirty) return;
  group->on_dirty = 1;
  group->dirty_link = octree->dirty;
  octree->dirty = (uint16_t)(index + 1);
}

// ---- The face test ----------------------------------------------------------------

// The test runs on SSE registers holding x, y, z (or one triangle edge per
// lane) and a fourth lane that no answer reads. Each lane does the
// single-precision operations of the scalar test in the same order, so
// the answers are exactly those of the scalar arithmetic; the lanes only
// let three axes or three edges run at once.

// A point as x, y, z, 0, reading only its twelve bytes.
static inline __m128 LoadPoint(const kqV3* p) {
  const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p->v)));
  return _mm_movelh_ps(xy, _mm_load_ss(&p->v[2]));
}

// Bits 0-2: below the minimum on x, y, z; bits 3-5: above the maximum.
static inline uint32_t OutCode(__m128 p, __m128 lo, __m128 hi) {
  const uint32_t below = (uint32_t)_mm_movemask_ps(_mm_cmplt_ps(p, lo)) & 7u;
  const uint32_t above = (uint32_t)_mm_movemask_ps(_mm_cmpgt_ps(p, hi)) & 7u;
  return below | above << 3;
}

// mask ? yes : no, lane by lane.
static inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// Lanes of the codes (one per lane) that have bit `bit` set.
static inline __m128 LanesWithBit(__m128i codes, uint32_t bit) {
  const __m128i b = _mm_set1_epi32((int)bit);
  return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(codes, b), b));
}

// Whether a triangle edge meets the box, for the three edges a-b, b-c, c-a
// at once (one per lane), each as kq_BBox_IntersectsSegment(box, o, e) != 0
// for a start o outside the box: the slab test with the outside axes read
// from the start's outcode. The hit lies on the candidate face reached last
// (greatest t, the lower axis on ties) and within the box on the two other
// axes. An edge whose corners share an outside side cannot meet the box and
// is left out. x, y, z hold the corners' coordinates on each axis (a, b, c,
// 0); codes the corners' outcodes.
static int AnyEdgeMeetsBox(const __m128 x[3], const uint32_t code[3], const kqBBox* box) {
  const __m128i codes = _mm_setr_epi32((int)code[0], (int)code[1], (int)code[2], 0);
  const __m128i next = _mm_setr_epi32((int)code[1], (int)code[2], (int)code[0], 0);
  const __m128 apart =
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(codes, next), _mm_setzero_si128()));
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  __m128 o[3], d[3], t[3], lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = _mm_set1_ps(box->min.v[i]);
    hi[i] = _mm_set1_ps(box->max.v[i]);
    o[i] = x[i];
    d[i] = _mm_sub_ps(_mm_shuffle_ps(x[i], x[i], _MM_SHUFFLE(3, 0, 2, 1)), o[i]);
    const __m128 below = LanesWithBit(codes, 1u << i), above = LanesWithBit(codes, 8u << i);
    const __m128 candidate = Select(below, lo[i], _mm_and_ps(above, hi[i]));
    // t on the candidate axes that the edge moves along, -1 elsewhere (the
    // other lanes divide by 1, so that no lane divides by zero).
    const __m128 use = _mm_and_ps(_mm_or_ps(below, above), _mm_cmpneq_ps(d[i], zero));
    const __m128 quotient = _mm_div_ps(_mm_sub_ps(candidate, o[i]), Select(use, d[i], one));
    t[i] = Select(use, quotient, _mm_set1_ps(-1.0f));
  }
  const __m128 over_x = _mm_cmpgt_ps(t[1], t[0]);
  const __m128 best_xy = Select(over_x, t[1], t[0]);
  const __m128 on_z = _mm_cmpgt_ps(t[2], best_xy);
  const __m128 hit_t = Select(on_z, t[2], best_xy);
  // The hit must lie within the box on the axes other than its own: x is
  // its axis unless y or z won, y when it beat x and z did not win.
  const __m128 on_y = _mm_andnot_ps(on_z, over_x);
  __m128 h[3], outside[3];
  for (int i = 0; i < 3; i++) {
    h[i] = _mm_add_ps(o[i], _mm_mul_ps(hit_t, d[i]));
    outside[i] = _mm_or_ps(_mm_cmplt_ps(h[i], lo[i]), _mm_cmpgt_ps(h[i], hi[i]));
  }
  __m128 miss = _mm_or_ps(_mm_cmplt_ps(hit_t, zero), _mm_cmpgt_ps(hit_t, one));
  miss = _mm_or_ps(miss, _mm_and_ps(_mm_or_ps(over_x, on_z), outside[0]));
  miss = _mm_or_ps(miss, _mm_andnot_ps(on_y, outside[1]));
  miss = _mm_or_ps(miss, _mm_andnot_ps(on_z, outside[2]));
  return (_mm_movemask_ps(_mm_andnot_ps(miss, apart)) & 7) != 0;
}

// The twelve box edges, as the two box faces each joins (0-2 the minimum
// faces of x, y, z, 3-5 the maximum ones), in three groups of four: group c
// holds the edges that run along axis c. With p < q the two other axes,
// its lanes are the edges {p, q}, {p, q + 3}, {q, p + 3} and {p + 3, q + 3},
// so that an edge's first face lies on axis p in lanes 0, 1 and 3 and on
// axis q in lane 2.
static constexpr int kEdgeAxes[3][2] = {{1, 2}, {0, 2}, {0, 1}};  // p, q of each group

struct BoxEdgeLanes {
  // The box edges that can pierce the triangle, as lane bits of each group,
  // for each union of the corners' outcodes: those between two faces that
  // some corner lies beyond.
  uint8_t of[64][3];
  // A lane mask for each set of lane bits.
  uint32_t mask[16][4];
};

static constexpr BoxEdgeLanes MakeBoxEdgeLanes() {
  BoxEdgeLanes t = {};
  for (uint32_t any = 0; any < 64; any++)
    for (int c = 0; c < 3; c++) {
      const int p = kEdgeAxes[c][0], q = kEdgeAxes[c][1];
      const int faces[4][2] = {{p, q}, {p, q + 3}, {q, p + 3}, {p + 3, q + 3}};
      for (int lane = 0; lane < 4; lane++) {
        const uint32_t both = (1u << faces[lane][0]) | (1u << faces[lane][1]);
        if ((any & both) == both) t.of[any][c] |= (uint8_t)(1u << lane);
      }
    }
  for (int bits = 0; bits < 16; bits++)
    for (int lane = 0; lane < 4; lane++) t.mask[bits][lane] = (bits >> lane & 1) ? ~0u : 0u;
  return t;
}
static constexpr BoxEdgeLanes kBoxEdges = MakeBoxEdgeLanes();

// The edges of group c (axes p, q as above) in the lanes given that cross
// the triangle. The box edge of a lane meets the plane n.p = d at p[c] =
// (d - n[a] box[a] - n[b] box[b]) / n[c], a and b the axes of its first and
// second face; that point, within the box on c, crosses the triangle when
// P - v0 = u E1 + v E2 (in the plane of a and b) has u, v >= 0, u + v <= 1
// (Cramer's rule, as kq_Solve2x2 solves it). The caller leaves out a group
// whose |n[c]| is below FLT_EPSILON; lanes whose determinant is too small
// divide by 1.
template <int p, int q, int c>
static inline __m128 GroupCrossings(__m128 n, __m128 d, __m128 lo, __m128 hi, __m128 v0, __m128 e1,
                                    __m128 e2, __m128 lanes) {
  constexpr int kFirst = _MM_SHUFFLE(p, q, p, p), kSecond = _MM_SHUFFLE(q, p, q, q);
  constexpr int kOnC = _MM_SHUFFLE(c, c, c, c);
  const __m128 low_first = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(p, p, q, p));  // lo p, lo q, hi p
  const __m128 pa = _mm_shuffle_ps(low_first, low_first, _MM_SHUFFLE(2, 1, 0, 0));
  const __m128 low_second = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(p, q, q, q));  // lo q, hi q, hi p
  const __m128 pb = _mm_shuffle_ps(low_second, low_second, _MM_SHUFFLE(2, 3, 2, 0));
  const __m128 na = _mm_shuffle_ps(n, n, kFirst), nb = _mm_shuffle_ps(n, n, kSecond);
  const __m128 pc = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(d, _mm_mul_ps(na, pa)), _mm_mul_ps(nb, pb)),
                               _mm_shuffle_ps(n, n, kOnC));
  const __m128 outside_c = _mm_or_ps(_mm_cmplt_ps(pc, _mm_shuffle_ps(lo, lo, kOnC)),
                                     _mm_cmpgt_ps(pc, _mm_shuffle_ps(hi, hi, kOnC)));
  const __m128 m11 = _mm_shuffle_ps(e1, e1, kFirst), m12 = _mm_shuffle_ps(e2, e2, kFirst);
  const __m128 m21 = _mm_shuffle_ps(e1, e1, kSecond), m22 = _mm_shuffle_ps(e2, e2, kSecond);
  const __m128 r1 = _mm_sub_ps(pa, _mm_shuffle_ps(v0, v0, kFirst));
  const __m128 r2 = _mm_sub_ps(pb, _mm_shuffle_ps(v0, v0, kSecond));
  const __m128 det = _mm_sub_ps(_mm_mul_ps(m11, m22), _mm_mul_ps(m12, m21));
  const __m128 magnitude = _mm_and_ps(det, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  const __m128 solvable = _mm_cmpge_ps(magnitude, _mm_set1_ps(FLT_EPSILON));
  const __m128 divisor = Select(solvable, det, _mm_set1_ps(1.0f));
  const __m128 u = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(r1, m22), _mm_mul_ps(m12, r2)), divisor);
  const __m128 v = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(m11, r2), _mm_mul_ps(r1, m21)), divisor);
  const __m128 zero = _mm_setzero_ps();
  const __m128 within = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmpge_ps(v, zero)),
                                   _mm_cmple_ps(_mm_add_ps(u, v), _mm_set1_ps(1.0f)));
  return _mm_andnot_ps(outside_c, _mm_and_ps(_mm_and_ps(lanes, solvable), within));
}

int Octree_TriangleMeetsBox(const kqV3* a, const kqV3* b, const kqV3* c, const kqBBox* box) {
  const __m128 lo = LoadPoint(&box->min), hi = LoadPoint(&box->max);
  const __m128 pa = LoadPoint(a), pb = LoadPoint(b), pc = LoadPoint(c);
  const uint32_t ca = OutCode(pa, lo, hi), cb = OutCode(pb, lo, hi), cc = OutCode(pc, lo, hi);
  if ((ca == 0) | (cb == 0) | (cc == 0)) return 1;
  if (ca & cb & cc) return 0;
  __m128 x[3] = {pa, pb, pc}, w = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(x[0], x[1], x[2], w);
  const uint32_t code[3] = {ca, cb, cc};
  if (AnyEdgeMeetsBox(x, code, box)) return 1;
  // Only a box edge between two faces that some corner lies beyond can
  // pierce the triangle; the plane is needed only when one such edge exists.
  const uint8_t* const lanes = kBoxEdges.of[ca | cb | cc];
  if ((lanes[0] | lanes[1] | lanes[2]) == 0) return 0;
  kqPlane plane;
  kq_Plane_FromPoints(&plane, a, b, c);
  const __m128 n = _mm_setr_ps(plane.nx, plane.ny, plane.nz, 0.0f);
  const __m128 d = _mm_set1_ps(plane.d);
  const __m128 e1 = _mm_sub_ps(pb, pa), e2 = _mm_sub_ps(pc, pa);
  auto mask = [&](int group) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(kBoxEdges.mask[lanes[group]]));
  };
  __m128 crossed = _mm_setzero_ps();
  if (lanes[0] && !(fabsf(plane.nx) < 1.1920929e-7f))
    crossed = GroupCrossings<1, 2, 0>(n, d, lo, hi, pa, e1, e2, mask(0));
  if (lanes[1] && !(fabsf(plane.ny) < 1.1920929e-7f))
    crossed = _mm_or_ps(crossed, GroupCrossings<0, 2, 1>(n, d, lo, hi, pa, e1, e2, mask(1)));
  if (lanes[2] && !(fabsf(plane.nz) < 1.1920929e-7f))
    crossed = _mm_or_ps(crossed, GroupCrossings<0, 1, 2>(n, d, lo, hi, pa, e1, e2, mask(2)));
  return _mm_movemask_ps(crossed) != 0;
}

// Face `face` of the current group, carried into query space, against the
// query box.
static int Octree_FaceMeetsBox(int face) {
  kqV3 v[3];
  kq_Model_GetFaceVertices(s_query.group->model, face, &v[0], &v[1], &v[2]);
  if (s_query.group_to_query != NULL) {
    for (int i = 0; i < 3; i++) kq_M34_TransformPoint(&v[i], &v[i], s_query.group_to_query);
  }
  return Octree_TriangleMeetsBox(&v[0], &v[1], &v[2], s_query.box);
}

// ---- The walk ------------------------------------------------------------------------

// Makes group the current one with its model-to-query transform: the
// group's transform followed by the octree-to-query one.
static void EnterGroup(const kqOctreeFaceGroup* group) {
  if (s_query.group == group) return;
  s_query.group = group;
  if (group->transform != NULL && s_query.octree_to_query != NULL) {
    kq_M34_MulInto(&s_query.combined, group->transform, s_query.octree_to_query);
    s_query.group_to_query = &s_query.combined;
  } else {
    s_query.group_to_query = group->transform ? group->transform : s_query.octree_to_query;
  }
}

// Offers one named face: a face outside the group's count is skipped, a
// face seen already in this query too.
static int VisitFace(kqOctreeFaceGroup* group, uint32_t face) {
  if (face >= group->face_count) return 0;
  uint32_t* const word = &group->visited[face >> 5];
  const uint32_t bit = 1u << (face & 31);
  if (*word & bit) return 0;
  *word |= bit;
  if (!Octree_FaceMeetsBox((int)face)) return 0;
  return s_query.face_callback(group, (int)face, s_query.user);
}

// The position of the value that ends the group starting at p. The faces
// it names are walked, not offered: the last face named still advances, so
// a run in a later group counts from the same face whatever the mask.
static const uint16_t* SkipGroup(const uint16_t* p, int32_t* last) {
  for (; *p != KQ_OCTREE_NEXT_GROUP && *p != KQ_OCTREE_END; p++) {
    if (*p <= KQ_OCTREE_LAST_FACE) {
      *last = (int32_t)*p;
    } else {
      *last += (int32_t)(*p & 0xFF);
    }
  }
  return p;
}

static int Octree_VisitObjects(kqOctreeObjectRef* ref) {
  kqOctree* const octree = s_query.octree;
  while (ref != NULL) {
    s_query.next_ref = ref->next;  // the callback may change it
    kqOctreeObject* const object = ref->object;
    if (object->stamp != octree->stamp) {
      object->stamp = octree->stamp;
      if ((object->lump->collision_group_bits & s_query.mask) == s_query.match &&
          kq_BBox_IntersectsTransformedBox(object->box, s_query.box, object->transform,
                                           s_query.query_to_octree)) {
        const int result = s_query.object_callback(object, s_query.user);
        if (result != 0) return result;
      }
    }
    ref = s_query.next_ref;
  }
  return 0;
}

// The group a leaf's list names by index when the query selects it, else
// NULL (an index past the groups, or a lump whose bits do not match).
static kqOctreeFaceGroup* SelectedGroup(uint32_t index) {
  kqOctree* const octree = s_query.octree;
  if (index >= octree->group_count) return NULL;
  kqOctreeFaceGroup* const group = &octree->groups[index];
  if ((group->lump->collision_group_bits & s_query.mask) != s_query.match) return NULL;
  return group;
}

// Offers the faces of one group entry, single faces and runs in order; *p
// ends on the value that ends the entry.
static int VisitGroupFaces(kqOctreeFaceGroup* group, const uint16_t** p, int32_t* last) {
  for (; **p != KQ_OCTREE_NEXT_GROUP && **p != KQ_OCTREE_END; (*p)++) {
    const uint32_t v = **p;
    if (v <= KQ_OCTREE_LAST_FACE) {
      *last = (int32_t)v;
      const int result = VisitFace(group, v);
      if (result != 0) return result;
      continue;
    }
    for (uint32_t n = v & 0xFF; n > 0; n--) {
      ++*last;
      const int result = VisitFace(group, (uint32_t)*last);
      if (result != 0) return result;
    }
  }
  return 0;
}

static int Octree_VisitLeafFaces(kqOctreeLeaf* leaf) {
  if (s_query.face_callback != NULL && leaf->faces != NULL) {
    const uint16_t* p = leaf->faces;
    int32_t last = -1;  // the last face named, carried from group to group
    while (*p != KQ_OCTREE_END) {
      const uint32_t index = *p++;
      kqOctreeFaceGroup* const group = SelectedGroup(index);
      if (group == NULL) {
        p = SkipGroup(p, &last);
      } else {
        MarkDirty(s_query.octree, index);
        EnterGroup(group);
        const int result = VisitGroupFaces(group, &p, &last);
        if (result != 0) return result;
      }
      if (*p++ == KQ_OCTREE_END) break;
    }
  }
  if (s_query.object_callback != NULL) return Octree_VisitObjects(leaf->objects);
  return 0;
}

// Octant i of a node box: the upper half of each split axis whose bit is
// set in i, the lower half otherwise. 0 when i uses an unsplit axis's bit.
static int Octree_ChildBox(kqBBox* out, const kqBBox* box, uint32_t split, int i) {
  for (int axis = 0; axis < 3; axis++) {
    const uint32_t bit = 1u << axis;
    out->min.v[axis] = box->min.v[axis];
    out->max.v[axis] = box->max.v[axis];
    if (!(split & bit)) {
      if (i & bit) return 0;
      continue;
    }
    const float mid = (box->min.v[axis] + box->max.v[axis]) * 0.5f;
    if (i & bit) {
      out->min.v[axis] = mid;
    } else {
      out->max.v[axis] = mid;
    }
  }
  return 1;
}

static int Octree_VisitNode(kqOctreeNode* node, const kqBBox* box) {
  for (int i = 0; i < 8; i++) {
    if (node->child[i] == NULL) continue;
    kqBBox child_box;
    if (!Octree_ChildBox(&child_box, box, node->split, i)) continue;
    if (!kq_BBox_Overlaps(&child_box, &s_query.octree_box)) continue;
    const int result = node->leaves & (1u << i)
                           ? Octree_VisitLeafFaces((kqOctreeLeaf*)node->child[i])
                           : Octree_VisitNode((kqOctreeNode*)node->child[i], &child_box);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Interface ------------------------------------------------------------------------

// The query's transforms and its box in octree space. The octree-to-query
// transform serves the face test, the query-to-octree one the object test
// and the octree-space box; a missing one is the inverse of the other.
static void PrepareSpaces(const kqBBox* box, const kqM34* octree_to_query,
                          const kqM34* query_to_octree, const kqBBox* octree_box) {
  s_query.octree_to_query = NULL;
  s_query.query_to_octree = NULL;
  if (s_query.face_callback != NULL) {
    if (octree_to_query != NULL) {
      s_query.octree_to_query = octree_to_query;
    } else if (query_to_octree != NULL) {
      s_query.octree_to_query = kq_M34_Invert(&s_query.derived_octree_to_query, query_to_octree);
    }
  }
  if (s_query.object_callback != NULL || octree_box == NULL) {
    if (query_to_octree != NULL) {
      s_query.query_to_octree = query_to_octree;
    } else if (octree_to_query != NULL) {
      s_query.query_to_octree = kq_M34_Invert(&s_query.derived_query_to_octree, octree_to_query);
    }
  }
  if (octree_box != NULL) {
    s_query.octree_box = *octree_box;
  } else if (s_query.query_to_octree != NULL) {
    kq_BBox_TransformM34(&s_query.octree_box, box, s_query.query_to_octree);
  } else {
    s_query.octree_box = *box;
  }
}

int kq_Octree_Query(kqOctree* octree, const kqBBox* box, const kqM34* octree_to_query,
                    const kqM34* query_to_octree, const kqBBox* octree_box,
                    kqOctreeFaceCallback face_callback, kqOctreeObjectCallback object_callback,
                    void* user, uint32_t mask, uint32_t match) {
  if (s_query.running) return KQ_ERROR_SEARCH_IN_PROGRESS;
  s_query.running = 1;
  s_query.octree = octree;
  Octree_ClearVisited(octree);
  if (++octree->stamp == 0) octree->stamp = 1;
  int result = 0;
  if (face_callback != NULL || object_callback != NULL) {
    s_query.box = box;
    s_query.face_callback = face_callback;
    s_query.object_callback = object_callback;
    s_query.user = user;
    s_query.mask = mask;
    s_query.match = match;
    s_query.group = NULL;
    PrepareSpaces(box, octree_to_query, query_to_octree, octree_box);
    if (octree->root != NULL) result = Octree_VisitNode(octree->root, &octree->bounds);
    if (result == 0 && object_callback != NULL) result = Octree_VisitObjects(octree->objects);
  }
  s_query.running = 0;
  s_query.octree = NULL;
  return result;
}

int kq_Octree_IsQueryRunning(void) { return s_query.running; }

kqOctree* kq_Octree_GetCurrent(void) { return s_query.running ? s_query.octree : NULL; }

static void Octree_DestroyPools(uint32_t pools[KQ_OCTREE_POOLS]) {
  for (int i = 0; i < KQ_OCTREE_POOLS; i++) {
    if (pools[i] != 0) MemDestroyPool(pools[i]);
    pools[i] = 0;
  }
}

void kq_Octree_Destroy(kqOctree* octree) {
  if (octree == NULL) return;
  kqOctree copy = *octree;
  MemFree(octree);
  Octree_DestroyPools(copy.pools);
}
