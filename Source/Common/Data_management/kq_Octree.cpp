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

// The twelve box edges as the two box faces they join (0-2 the minimum
// faces of x, y, z, 3-5 the maximum ones): the edge runs along the third
// axis c at the faces' coordinates on axes a and b.
struct BoxEdge {
  uint8_t face_a, face_b, a, b, c;
};
static constexpr uint8_t kEdgeFaces[12][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 5}, {1, 2}, {1, 3},
                                              {1, 5}, {2, 3}, {2, 4}, {3, 4}, {3, 5}, {4, 5}};

struct BoxEdgeTables {
  BoxEdge edge[12];
  // The box edges that can pierce the triangle, as bits of edge[], for each
  // union of the corners' outcodes: those between two faces that some
  // corner lies beyond.
  uint16_t candidates[64];
};

static constexpr BoxEdgeTables MakeBoxEdgeTables() {
  BoxEdgeTables t = {};
  for (int e = 0; e < 12; e++) {
    const int fa = kEdgeFaces[e][0], fb = kEdgeFaces[e][1];
    const int a = fa % 3, b = fb % 3;
    t.edge[e] = {(uint8_t)fa, (uint8_t)fb, (uint8_t)a, (uint8_t)b, (uint8_t)(3 - a - b)};
  }
  for (uint32_t any = 0; any < 64; any++)
    for (int e = 0; e < 12; e++) {
      const uint32_t faces = (1u << kEdgeFaces[e][0]) | (1u << kEdgeFaces[e][1]);
      if ((any & faces) == faces) t.candidates[any] |= (uint16_t)(1u << e);
    }
  return t;
}
static constexpr BoxEdgeTables kBoxEdges = MakeBoxEdgeTables();

// Box edge `edge` meets the plane n.p = d at p[c] = (d - n[a] box[a] -
// n[b] box[b]) / n[c]; that point, within the box on c, crosses the
// triangle when P - v0 = u E1 + v E2 (in the plane of a and b) has u, v >=
// 0, u + v <= 1 (Cramer's rule, as kq_Solve2x2 solves it; v is not needed
// once u < 0).
static int BoxEdgeCrossesFace(const BoxEdge& edge, const float n[3], float plane_d, const float* v0,
                              const float e1[3], const float e2[3], const float face[6],
                              const kqBBox* box) {
  const int a = edge.a, b = edge.b, c = edge.c;
  if (fabsf(n[c]) < 1.1920929e-7f) return 0;
  const float pa = face[edge.face_a], pb = face[edge.face_b];
  const float pc = (plane_d - n[a] * pa - n[b] * pb) / n[c];
  if (pc < box->min.v[c] || pc > box->max.v[c]) return 0;
  const float m11 = e1[a], m12 = e2[a], r1 = pa - v0[a];
  const float m21 = e1[b], m22 = e2[b], r2 = pb - v0[b];
  const float det = m11 * m22 - m12 * m21;
  if (!(fabsf(det) >= FLT_EPSILON)) return 0;
  const float u = (r1 * m22 - m12 * r2) / det;
  if (!(u >= 0.0f)) return 0;
  const float v = (m11 * r2 - r1 * m21) / det;
  return v >= 0.0f && u + v <= 1.0f;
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
  uint32_t edges = kBoxEdges.candidates[ca | cb | cc];
  if (edges == 0) return 0;
  float e1[3], e2[3];
  for (int i = 0; i < 3; i++) {
    e1[i] = b->v[i] - a->v[i];
    e2[i] = c->v[i] - a->v[i];
  }
  kqPlane plane;
  kq_Plane_FromPoints(&plane, a, b, c);
  const float n[3] = {plane.nx, plane.ny, plane.nz};
  const float face[6] = {box->min.v[0], box->min.v[1], box->min.v[2],
                         box->max.v[0], box->max.v[1], box->max.v[2]};
  while (edges != 0) {
    const int e = __builtin_ctz(edges);
    edges &= edges - 1;
    if (BoxEdgeCrossesFace(kBoxEdges.edge[e], n, plane.d, a->v, e1, e2, face, box)) return 1;
  }
  return 0;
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
