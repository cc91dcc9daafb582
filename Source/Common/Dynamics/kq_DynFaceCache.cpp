// Face caches: the refill test and region, the walk of the scene, the
// octree and model face collection, adding a face and the filtered list.
#include "kq_DynFaceCache.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynPools.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Octree.h"

namespace {

// Corners a triangle can have after clipping by the six planes of a box:
// each plane adds at most one.
enum { kClipCorners = 9 };

// The model face's edge flags that a gathered face keeps.
const uint32_t kEdgeFlags = KQ_FACE_EDGE0 | KQ_FACE_EDGE1 | KQ_FACE_EDGE2;

// A face whose corners span |(b - a) x (c - a)|^2 of at most this has no
// plane (the limit of kq_Plane_FromPoints).
const float kZeroArea2 = 1.4210855e-14f;

// The current query: a box in query space with its centre and radius (half
// its diagonal), and the query matrix (query space to world) with its
// inverse.
struct Query {
  kqBBox box;
  kqV3 centre;
  float radius;
  kqM34 matrix;
  kqM34 inverse;
};
Query s_query;

// The bounds record of a lump that owns no octree.
struct LumpBounds {
  kqBBox* box;
  kqM34* matrix;  // the box's space to world; NULL: none
};

// What one gathering walks with.
struct Walk {
  kqCollisionCache* cache;
  kqFaceList* list;  // NULL: the walk gathers nothing
  kqLump* object;
};

// A lump held by an octree, kept to be walked after the query.
struct PendingLump {
  kqLump* lump;
  kqM34 matrix;
};
enum { kPendingPerChunk = 16 };
struct PendingChunk {
  PendingChunk* prev;
  PendingChunk* next;
  int32_t count;
  PendingLump lumps[kPendingPerChunk];
};

// The state of one octree query: what the callbacks read.
struct OctreeVisit {
  Walk* walk;
  kqLump* lump;          // the model lump of a model octree; NULL for a lump octree
  const kqM34* matrix;   // octree space to world
  kqMaterial* fallback;  // the material of faces whose model gives none
  PendingChunk* last;    // the lumps to walk after the query, newest chunk
  PendingChunk* first;
};

// ---- Small geometry ------------------------------------------------------------

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; i++)
    if (!isfinite(v[i])) return false;
  return true;
}

// The query over box (NULL: everywhere) seen through matrix (NULL: the
// identity), a rigid pose.
void SetQuery(const kqBBox* box, const kqM34* matrix) {
  if (box != NULL) {
    s_query.box = *box;
    float diagonal2 = 0.0f;
    for (int i = 0; i < 3; i++) {
      s_query.centre.v[i] = (box->min.v[i] + box->max.v[i]) * 0.5f;
      const float d = box->max.v[i] - box->min.v[i];
      diagonal2 += d * d;
    }
    s_query.radius = 0.5f * sqrtf(diagonal2);
  } else {
    for (int i = 0; i < 3; i++) {
      s_query.box.min.v[i] = -FLT_MAX;
      s_query.box.max.v[i] = FLT_MAX;
      s_query.centre.v[i] = 0.0f;
    }
    s_query.radius = FLT_MAX;
  }
  if (matrix != NULL) {
    s_query.matrix = *matrix;
    kq_M34_InvertRigid(&s_query.inverse, matrix);
  } else {
    kq_M34_Copy(&s_query.matrix, kq_M34_Identity());
    kq_M34_Copy(&s_query.inverse, kq_M34_Identity());
  }
}

// A matrix that has an inverse the general inversion accepts: finite, and
// its rotation rows not singular.
bool Invertible(const kqM34* m) {
  if (!Finite(m->row[0].v, 12)) return false;
  uint32_t singular = 0;
  const float det = kq_M33_Determinant(m, &singular);
  return singular == 0 && isfinite(det);
}

// Keeps the corners of polygon in[0..n) on the side of the plane
// axis = limit where sign x (p - limit) <= 0, writing them to out. Answers
// the new count; never more than n + 1.
int ClipByPlane(const kqV3* in, int n, kqV3* out, int axis, float limit, float sign) {
  int m = 0;
  for (int i = 0; i < n; i++) {
    const kqV3& a = in[i];
    const kqV3& b = in[(i + 1) % n];
    const float da = sign * (a.v[axis] - limit);
    const float db = sign * (b.v[axis] - limit);
    if (da <= 0.0f) out[m++] = a;
    if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) {
      const float t = da / (da - db);
      kqV3 p;
      for (int k = 0; k < 3; k++) p.v[k] = a.v[k] + (b.v[k] - a.v[k]) * t;
      p.v[axis] = limit;
      out[m++] = p;
    }
  }
  return m;
}

// 1 when the triangle keeps at least three corners after clipping against
// the six planes of box in turn (per axis the minimum plane, then the
// maximum one).
int TriangleSurvivesClipping(const kqV3 v[3], const kqBBox* box) {
  kqV3 a[kClipCorners], b[kClipCorners];
  a[0] = v[0];
  a[1] = v[1];
  a[2] = v[2];
  int n = 3;
  for (int axis = 0; axis < 3 && n >= 3; axis++) {
    n = ClipByPlane(a, n, b, axis, box->min.v[axis], -1.0f);
    if (n < 3) break;
    n = ClipByPlane(b, n, a, axis, box->max.v[axis], 1.0f);
  }
  return n >= 3;
}

// The three tests of a face in query space against the query: its plane
// within the radius of the centre, its bounding box over the box, and the
// clipping.
int FaceMeetsQuery(const kqV3 v[3], const kqBBox* box, const kqV3* centre, float radius) {
  for (int i = 0; i < 3; i++) {
    if (v[0].v[i] < box->min.v[i] && v[1].v[i] < box->min.v[i] && v[2].v[i] < box->min.v[i])
      return 0;
    if (v[0].v[i] > box->max.v[i] && v[1].v[i] > box->max.v[i] && v[2].v[i] > box->max.v[i])
      return 0;
  }
  kqPlane plane;
  kq_Plane_FromPoints(&plane, &v[0], &v[1], &v[2]);
  const float distance =
      plane.nx * centre->v[0] + plane.ny * centre->v[1] + plane.nz * centre->v[2] - plane.d;
  if (fabsf(distance) > radius) return 0;
  return TriangleSurvivesClipping(v, box);
}

// 1 when box, placed into query space by m, overlaps the query box.
int BoxMeetsQuery(const kqBBox* box, const kqM34* m) {
  return kq_BBox_IntersectsBox(box, &s_query.box, m);
}

// ---- Face lists ----------------------------------------------------------------

uint32_t EntrySize(const kqFaceList* list) {
  return list->kind == 0 ? (uint32_t)sizeof(kqFace) : (uint32_t)sizeof(kqFace*);
}

// Room for one more entry in a full list: a private array grows by its
// step; a window that does not start at its buffer's start and is below its
// limit moves its faces to the start and takes the whole buffer (up to the
// limit), both stamps going up by one. 0, KQ_ERROR_DYN_FACE_LIST_FULL, or
// KQ_ERROR_NO_MEMORY when a private array cannot grow.
int MakeRoom(kqFaceList* list) {
  kqFaceList* const pool = list->pool;
  if (pool == NULL) {
    if (list->growth <= 0) return KQ_ERROR_DYN_FACE_LIST_FULL;
    const uint32_t size = EntrySize(list);
    const int64_t capacity = (int64_t)list->capacity + list->growth;
    if (capacity * size > KQ_MEM_MAX_BLOCK_SIZE) return KQ_ERROR_NO_MEMORY;
    void* const entries = MemAlloc((uint32_t)(capacity * size), KQ_MEM_PARENT, list);
    if (entries == NULL) return KQ_ERROR_NO_MEMORY;
    if (kqgMemory_error == KQ_ERROR_MEM_CHILD_RECORD) {
      MemFree(entries);
      return KQ_ERROR_NO_MEMORY;
    }
    if (list->count > 0) MemCopy(entries, list->entries, (uint32_t)list->count * size);
    if (list->entries != NULL) MemFreeChild(list->entries, list);
    list->entries = entries;
    list->capacity = (int32_t)capacity;
    return 0;
  }
  if (list->entries == pool->entries) return KQ_ERROR_DYN_FACE_LIST_FULL;
  if (list->growth != 0 && list->count >= list->growth) return KQ_ERROR_DYN_FACE_LIST_FULL;
  // The window may start within its own length of the buffer's start.
  if (list->count > 0)
    MemMove(pool->entries, list->entries, (uint32_t)list->count * EntrySize(list));
  list->entries = pool->entries;
  list->capacity = pool->capacity;
  if (list->growth != 0 && list->capacity > list->growth) list->capacity = list->growth;
  pool->count = 0;
  pool->stamp++;
  list->stamp++;
  if (list->count >= list->capacity) return KQ_ERROR_DYN_FACE_LIST_FULL;
  return 0;
}

// The next free entry of list, made room for; NULL with *result set.
void* NextEntry(kqFaceList* list, int* result) {
  if (list->count >= list->capacity) {
    *result = MakeRoom(list);
    if (*result != 0) return NULL;
  }
  return (uint8_t*)list->entries + (uint32_t)list->count * EntrySize(list);
}

// Adds face index of model, lump's, carried into world space by m, with
// fallback as its material when the model gives none. Faces filtered out
// by their material, without area or with a corner that is not finite are
// left out (0).
int AddFace(Walk* walk, kqLump* lump, const kqModel* model, int32_t index, const kqM34* m,
            kqMaterial* fallback) {
  const kqCollisionCache* const cache = walk->cache;
  kqMaterial* material = kq_Model_GetFaceMaterial(model, index);
  if (material == NULL) material = fallback;
  if (material != NULL) {
    if ((material->collision_groups & cache->material_mask) != cache->material_value) return 0;
    if (material->flags & KQ_MATERIAL_NO_COLLISION) return 0;
  }
  kqV3 v[3];
  kq_Model_GetFaceVertices(model, index, &v[0], &v[1], &v[2]);
  for (int i = 0; i < 3; i++) kq_M34_TransformPoint(&v[i], &v[i], m);
  if (!Finite(v[0].v, 3) || !Finite(v[1].v, 3) || !Finite(v[2].v, 3)) return 0;
  kqV3 e1, e2, n;
  kq_V3_Sub(&e1, &v[1], &v[0]);
  kq_V3_Sub(&e2, &v[2], &v[0]);
  kq_V3_Cross(&n, &e1, &e2);
  if (!(n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2] > kZeroArea2)) return 0;

  int result = 0;
  kqFace* const face = (kqFace*)NextEntry(walk->list, &result);
  if (face == NULL) return result;
  face->lump = lump;
  face->index = index;
  face->flags = kq_Model_GetFaceFlags(model, index) & kEdgeFlags;
  if (material != NULL && (material->flags & KQ_MATERIAL_DOUBLE_SIDED))
    face->flags |= KQ_FACE_DOUBLE_SIDED;
  face->material = material;
  kq_Plane_FromPoints(&face->plane, &v[0], &v[1], &v[2]);
  if (lump->flags & KQ_LUMP_FLAG_MIRRORED) {
    face->plane.nx = -face->plane.nx;
    face->plane.ny = -face->plane.ny;
    face->plane.nz = -face->plane.nz;
    face->plane.d = -face->plane.d;
  }
  face->v[0] = v[0];
  face->v[1] = v[1];
  face->v[2] = v[2];
  walk->list->count++;
  return 0;
}

kqMaterial* FallbackOf(const kqLump* lump) {
  return (lump->flags & KQ_LUMP_FLAG_BORROWED_MATERIAL) ? NULL : lump->material;
}

// ---- The walk ------------------------------------------------------------------

int WalkLump(Walk* walk, kqLump* lump, const kqM34* m);

// out = a x b, or b alone when a is NULL.
void Chain(kqM34* out, const kqM34* a, const kqM34* b) {
  if (a != NULL)
    kq_M34_MulInto(out, a, b);
  else
    *out = *b;
}

int OctreeFace(kqOctreeFaceGroup* group, int face, void* user) {
  OctreeVisit* const visit = (OctreeVisit*)user;
  kqLump* const lump = visit->lump != NULL ? visit->lump : group->lump;
  kqM34 m;
  Chain(&m, group->transform, visit->matrix);
  return AddFace(visit->walk, lump, group->model, face, &m, visit->fallback);
}

// Offers the lump to the pools; one they do not take is kept, with its
// matrix into world space, to be walked once the query is over.
int OctreeObject(kqOctreeObject* object, void* user) {
  OctreeVisit* const visit = (OctreeVisit*)user;
  if (kq_DynPool_Bind(object->lump, visit->walk->object) != 0) return 0;
  PendingChunk* chunk = visit->last;
  if (chunk == NULL || chunk->count == kPendingPerChunk) {
    chunk = (PendingChunk*)MemStackAlloc(KQ_MEM_TEMP_STACK, sizeof(PendingChunk), 0);
    if (chunk == NULL) return KQ_ERROR_NO_MEMORY;
    chunk->prev = visit->last;
    chunk->next = NULL;
    chunk->count = 0;
    if (visit->last != NULL) visit->last->next = chunk;
    if (visit->first == NULL) visit->first = chunk;
    visit->last = chunk;
  }
  PendingLump* const pending = &chunk->lumps[chunk->count++];
  pending->lump = object->lump;
  Chain(&pending->matrix, object->transform, visit->matrix);
  return 0;
}

// The lumps kept by a query, in the order offered, then their chunks freed
// newest first. The first non-zero result ends the walk.
int WalkPending(Walk* walk, OctreeVisit* visit, int result) {
  for (PendingChunk* c = visit->first; c != NULL && result == 0; c = c->next)
    for (int32_t k = 0; k < c->count && result == 0; k++)
      result = WalkLump(walk, c->lumps[k].lump, &c->lumps[k].matrix);
  for (PendingChunk* c = visit->last; c != NULL;) {
    PendingChunk* const prev = c->prev;
    MemStackFree(KQ_MEM_TEMP_STACK, c);
    c = prev;
  }
  return result;
}

// A lump that owns an octree: its faces and its lumps through the query.
int WalkOctreeLump(Walk* walk, kqLump* lump, const kqM34* m) {
  kqOctree* const octree = (kqOctree*)lump->octree_or_bounds;
  if (octree == NULL) return 0;
  kqM34 to_query;
  kq_M34_MulInto(&to_query, m, &s_query.inverse);
  OctreeVisit visit = {walk, NULL, m, FallbackOf(lump), NULL, NULL};
  const int result = kq_Octree_Query(octree, &s_query.box, &to_query, NULL, NULL,
                                     walk->list != NULL ? OctreeFace : NULL, OctreeObject, &visit,
                                     walk->cache->lump_mask, walk->cache->lump_value);
  return WalkPending(walk, &visit, result);
}

// A lump standing for a pooled object. Answers 1 when its walk goes on.
int WalkPooled(Walk* walk, kqLump* lump, const kqM34* m) {
  if (lump->body != NULL) return 0;
  const LumpBounds* const bounds = (const LumpBounds*)lump->octree_or_bounds;
  kqM34 to_query;
  if (bounds != NULL && bounds->box != NULL) {
    kq_M34_MulInto(&to_query, bounds->matrix != NULL ? bounds->matrix : kq_M34_Identity(),
                   &s_query.inverse);
    if (BoxMeetsQuery(bounds->box, &to_query)) {
      kq_DynPool_Bind(lump, walk->object);
      return 0;
    }
  }
  const kqBBox* const template_box = kq_DynPool_GetTemplateBox(lump);
  if (template_box == NULL) return 1;
  kq_M34_MulInto(&to_query, m, &s_query.inverse);
  if (BoxMeetsQuery(template_box, &to_query)) kq_DynPool_Bind(lump, walk->object);
  return 0;
}

// Every face of the model through the three tests, in index order.
int CollectEveryFace(Walk* walk, kqLump* lump, const kqModel* model, const kqM34* m,
                     const kqM34* to_query) {
  const int32_t count = kq_Model_GetFaceCount(model);
  kqMaterial* const fallback = FallbackOf(lump);
  for (int32_t f = 0; f < count; f++) {
    kqV3 v[3];
    kq_Model_GetFaceVertices(model, f, &v[0], &v[1], &v[2]);
    for (int i = 0; i < 3; i++) kq_M34_TransformPoint(&v[i], &v[i], to_query);
    if (!FaceMeetsQuery(v, &s_query.box, &s_query.centre, s_query.radius)) continue;
    const int result = AddFace(walk, lump, model, f, m, fallback);
    if (result != 0) return result;
  }
  return 0;
}

// A model lump's faces near the query: through its model's octree, or
// every face through the three tests.
int CollectModel(Walk* walk, kqLump* lump, kqModel* model, const kqM34* m) {
  kqM34 to_query;
  kq_M34_MulInto(&to_query, m, &s_query.inverse);
  const kqBBox* const bounds = (const kqBBox*)model->bounds;
  if (!BoxMeetsQuery(bounds, &to_query)) return 0;
  if (model->octree == NULL) return CollectEveryFace(walk, lump, model, m, &to_query);
  OctreeVisit visit = {walk, lump, m, FallbackOf(lump), NULL, NULL};
  return kq_Octree_Query(model->octree, &s_query.box, &to_query, NULL, NULL, OctreeFace, NULL,
                         &visit, 0, 0);
}

// The children of a lump, in order, each with its own matrix when global,
// else its matrix carried by the parent's. Siblings in a loop, children
// by recursion.
int WalkChildren(Walk* walk, kqLump* first, const kqM34* parent) {
  for (kqLump* child = first; child != NULL; child = child->next_sibling) {
    kqM34 m;
    if (child->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX)
      m = child->matrix;
    else
      kq_M34_MulInto(&m, &child->matrix, parent);
    const int result = WalkLump(walk, child, &m);
    if (result != 0) return result;
  }
  return 0;
}

// The walk of one lump placed by m (its space to world). A lump whose
// matrix cannot be inverted (scaled to nothing, or not finite) is left out
// with its subtree.
int WalkLump(Walk* walk, kqLump* lump, const kqM34* m) {
  if (!Invertible(m)) return 0;
  if (lump->flags & KQ_LUMP_FLAG_OWNS_OCTREE) return WalkOctreeLump(walk, lump, m);
  if (lump->object_pool_index != 0 && !WalkPooled(walk, lump, m)) return 0;
  const kqCollisionCache* const cache = walk->cache;
  if (lump->type == KQ_LUMP_TYPE_MODEL && walk->list != NULL &&
      (lump->collision_group_bits & cache->lump_mask) == cache->lump_value) {
    kqModel* const model = kq_Lump_GetModel(lump);
    if (model != NULL) {
      const int result = CollectModel(walk, lump, model, m);
      if (result != 0) return result;
    }
  }
  return WalkChildren(walk, lump->first_child, m);
}

// ---- Gathering and filtering -----------------------------------------------------

// Fills the window with the faces under the world lump that meet the
// cached region.
int Gather(kqCollisionCache* cache, kqLump* object) {
  kqFaceList* const window = cache->window;
  SetQuery(&cache->region, &cache->rebuild_frame);
  kq_FaceList_TakeWindow(window);
  const bool gather =
      object == NULL || object->body == NULL || !(object->body->flags & KQ_BODY_NO_WORLD_FACES);
  Walk walk = {cache, gather ? window : NULL, object};
  const int result = WalkLump(&walk, cache->world, kq_M34_Identity());
  if (window->pool != NULL) {
    window->pool->count += window->count;
    window->capacity = window->count;
  }
  return result;
}

const kqFace* SourceFace(const kqFaceList* source, int32_t i) {
  if (source->kind != 0) return ((kqFace* const*)source->entries)[i];
  return &((const kqFace*)source->entries)[i];
}

// The filtered list again: the source's faces that meet the filter box
// seen through the filter matrix.
int Filter(kqCollisionCache* cache) {
  kqFaceList* const list = cache->own;
  const kqFaceList* const source = cache->window;
  SetQuery(&cache->own_box, &cache->own_frame);
  list->count = 0;
  kqBBox world_box;
  kq_BBox_TransformM34(&world_box, &s_query.box, &s_query.matrix);
  for (int32_t i = 0; i < source->count; i++) {
    const kqFace* const face = SourceFace(source, i);
    kqV3 v[3];
    for (int k = 0; k < 3; k++) kq_M34_TransformPoint(&v[k], &face->v[k], &s_query.inverse);
    if (!FaceMeetsQuery(v, &s_query.box, &s_query.centre, s_query.radius)) continue;
    int overlaps = 1;
    for (int a = 0; a < 3 && overlaps; a++) {
      float lo = face->v[0].v[a], hi = lo;
      for (int k = 1; k < 3; k++) {
        lo = fminf(lo, face->v[k].v[a]);
        hi = fmaxf(hi, face->v[k].v[a]);
      }
      overlaps = hi >= world_box.min.v[a] && lo <= world_box.max.v[a];
    }
    if (!overlaps) continue;
    int result = 0;
    void* const entry = NextEntry(list, &result);
    if (entry == NULL) return result;
    if (list->kind != 0)
      *(const kqFace**)entry = face;
    else
      *(kqFace*)entry = *face;
    list->count++;
  }
  return 0;
}

// 1 when box, carried by matrix x (cached matrix)^-1 into the cached
// space, lies strictly inside the cached region on every axis.
int StaysInside(const kqCollisionCache* cache, const kqBBox* box, const kqM34* matrix) {
  kqM34 to_cached;
  kq_M34_MulInto(&to_cached, matrix, &cache->rebuild_inverse);
  kqBBox carried;
  kq_BBox_TransformM34(&carried, box, &to_cached);
  for (int i = 0; i < 3; i++) {
    if (!(carried.min.v[i] > cache->region.min.v[i])) return 0;
    if (!(carried.max.v[i] < cache->region.max.v[i])) return 0;
  }
  return 1;
}

// The cached region for a refill at matrix: the box, widened per axis by
// the displacement in the body's space, joined with the box at the
// previous pose, grown by the margin. A region that is not finite (a margin
// that is not) is not stored: answers 0.
int SetRegion(kqCollisionCache* cache, const kqBBox* box, const kqM34* matrix,
              const kqM34* previous, const kqV3* displacement) {
  kqM34 inverse;
  kq_M34_InvertRigid(&inverse, matrix);
  kqBBox region = *box;
  if (displacement != NULL) {
    kqV3 d;
    kq_V3_MulM33(&d, displacement, &inverse);
    for (int i = 0; i < 3; i++) {
      if (d.v[i] > 0.0f)
        region.max.v[i] += d.v[i];
      else
        region.min.v[i] += d.v[i];
    }
  }
  if (previous != NULL) {
    kqM34 to_cached;
    kq_M34_MulInto(&to_cached, previous, &inverse);
    kqBBox carried;
    kq_BBox_TransformM34(&carried, box, &to_cached);
    kq_BBox_Add(&region, &carried);
  }
  for (int i = 0; i < 3; i++) {
    region.min.v[i] += cache->margin.min.v[i];
    region.max.v[i] += cache->margin.max.v[i];
  }
  if (!Finite(region.min.v, 6)) return 0;
  cache->rebuild_frame = *matrix;
  cache->rebuild_inverse = inverse;
  cache->region = region;
  return 1;
}

}  // namespace

kqFaceList* kq_DynFaceBuffer_Create(int32_t n) {
  if (n <= 0) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  if ((uint32_t)n > KQ_MEM_MAX_BLOCK_SIZE / sizeof(kqFace)) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  kqFaceList* const list = (kqFaceList*)MemAlloc(sizeof(kqFaceList), KQ_MEM_ZERO);
  if (list == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  void* const entries = MemAlloc((uint32_t)n * (uint32_t)sizeof(kqFace), KQ_MEM_PARENT, list);
  if (entries == NULL || kqgMemory_error == KQ_ERROR_MEM_CHILD_RECORD) {
    MemFree(entries);
    MemFree(list);
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  list->capacity = n;
  list->entries = entries;
  kqgLast_error = 0;
  return list;
}

int kq_DynFaceCache_Update(kqCollisionCache* cache, const kqBBox* box, const kqM34* matrix,
                           const kqM34* previous, const kqV3* displacement, kqLump* object) {
  if (cache == NULL || cache->window == NULL) return KQ_ERROR_INVALID_PARAMETER;
  if (box == NULL || matrix == NULL) return KQ_ERROR_INVALID_PARAMETER;
  if (!Finite(box->min.v, 6) || !Finite(matrix->row[0].v, 12) ||
      (previous != NULL && !Finite(previous->row[0].v, 12)) ||
      (displacement != NULL && !Finite(displacement->v, 3))) {
    cache->window->count = 0;
    cache->valid = 0;
    return KQ_ERROR_INVALID_PARAMETER;
  }
  if (cache->own != NULL) {
    cache->own_box = *box;
    cache->own_frame = *matrix;
  }
  if (cache->valid && kq_CollisionCache_IsValid(cache->window) && StaysInside(cache, box, matrix))
    return cache->own != NULL ? Filter(cache) : 0;

  if (!SetRegion(cache, box, matrix, previous, displacement)) {
    cache->window->count = 0;
    cache->valid = 0;
    return KQ_ERROR_INVALID_PARAMETER;
  }
  cache->valid = 1;
  int result = 0;
  if (cache->world != NULL)
    result = Gather(cache, object);
  else
    cache->window->count = 0;
  if (cache->own != NULL) {
    const int filtered = Filter(cache);
    if (result == 0) result = filtered;
  }
  return result;
}
