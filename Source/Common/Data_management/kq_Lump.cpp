// Lumps: creation, the tree links, payload ownership, matrices between lump
// spaces, walks and destruction.
#include "kq_Lump.h"

#include <stddef.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Camera.h"
#include "kq_Debug.h"
#include "kq_DynObjects.h"
#include "kq_Image.h"
#include "kq_Light.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_Octree.h"
#include "kq_Portal.h"
#include "kq_Spline.h"

// Builds, links and frees the nodes of the scene tree, and works out matrices between any two of
// them. What happens to a payload depends on the lump's type: an entry in s_payload_ops, when set,
// replaces the built-in switch for that type altogether. kq_Lump_SetObject swaps payloads through
// ReleaseOldObject and TakeNewObject, while kq_Lump_Destroy goes through DestroyPayload, so the
// three must agree on who owns what. Attaching and destroying both rely on kq_Lump_Detach to keep
// the sibling chains whole. The counters here are shared by creation, destruction and the reset.
kqLumpStats kqgLump_stats;

// Payload of a skinned-model lump: the model first, its own matrix further on.
struct kqSkinnedModel {
  // Must stay the first member: kq_Lump_GetModel reads the first word of this record as the model
  // pointer.
  kqModel* model;
  kqM34 matrix;
};

// ReleaseLodModels walks exactly this many model pointers, so an LOD payload must hold five of
// them.
enum { LOD_LEVELS = 5 };

kqLump* kq_Lump_Create(uint8_t type, const char* name) {
  kqLump* const lump = (kqLump*)MemAlloc(sizeof(kqLump), KQ_MEM_ZERO);
  if (lump == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  kqgLump_stats.count++;
  kqgLump_stats.bytes += (int32_t)sizeof(kqLump);
  lump->type = type;
  lump->flags = KQ_LUMP_FLAG_CREATED;
  if (name != NULL) kq_Lump_SetName(lump, name);
  kq_M34_Copy(&lump->matrix, kq_M34_Identity());
  // Types of 23 and up have no counter. kq_Lump_Destroy makes the same test, which keeps the raise
  // and the later lowering paired.
  if (type < KQ_LUMP_TYPE_COUNT) kqgLump_stats.per_type[type]++;
  return lump;
}

kqLump* kq_Lump_CreateLight(uint8_t type, const kqM34* matrix, uint32_t colour, uint32_t extra,
                            const uint32_t* flare_data) {
  // Indexed by type minus 6, so the order must follow the light types: type 9 takes entry 3,
  // "FlareLight", and type 10 takes entry 4, "PointLight" again. The range check below keeps the
  // index within 0..4.
  static const char* const names[] = {"DirLight", "PointLight", "SpotLight", "FlareLight",
                                      "PointLight"};
  if (type < KQ_LUMP_TYPE_DIRLIGHT || type > KQ_LUMP_TYPE_AMBIENTLIGHT) return NULL;
  kqLump* const lump = kq_Lump_Create(type, names[type - KQ_LUMP_TYPE_DIRLIGHT]);
  if (lump == NULL) return NULL;
  if (matrix != NULL) kq_M34_Copy(&lump->matrix, matrix);
  lump->payload = kq_Light_CreatePayload(type, colour, extra, flare_data);
  return lump;
}

kqLump* kq_Lump_CreateCamera(const kqM34* matrix, float fov_degrees) {
  kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_CAMERA, "camera");
  if (lump == NULL) return NULL;
  if (matrix != NULL) kq_M34_Copy(&lump->matrix, matrix);
  lump->payload = kq_Camera_CreatePayload(fov_degrees);
  return lump;
}

// True when lump is node or lies below it.
static bool IsInSubtree(const kqLump* lump, const kqLump* node) {
  for (; lump != NULL; lump = lump->parent) {
    if (lump == node) return true;
  }
  return false;
}

int kq_Lump_Attach(kqLump* parent, kqLump* child) {
  if (parent == NULL || child == NULL || parent == child) return KQ_ERROR_INVALID_PARAMETER;
  // A parent inside the child's subtree would close a loop that every walk
  // and destroy would then follow forever.
  if (IsInSubtree(parent, child)) return KQ_ERROR_INVALID_PARAMETER;
  if (child->type == KQ_LUMP_TYPE_CAMERA) {
    KQ_FAIL("Error whilst trying to attach a lump.", "Attaching camera's to lumps is illegal.");
    return KQ_ERROR_INVALID_PARAMETER;
  }
  // Every refusal comes before this point, so a rejected child keeps its old place in its old
  // tree.
  kq_Lump_Detach(child);
  // New children go in at the front, so siblings run from newest to oldest: attaching A and then B
  // gives first_child B, followed by A.
  child->next_sibling = parent->first_child;
  parent->first_child = child;
  child->parent = parent;
  return 0;
}

// Siblings are linked one way only, so unless the lump is the first child, the one before it has
// to be found by a scan from the front. A lump without a parent counts as detached already and
// gives 0.
int kq_Lump_Detach(kqLump* lump) {
  kqLump* const parent = lump->parent;
  if (parent == NULL) return 0;
  if (parent->first_child == lump) {
    parent->first_child = lump->next_sibling;
  } else {
    kqLump* previous = parent->first_child;
    while (previous != NULL && previous->next_sibling != lump) previous = previous->next_sibling;
    // The parent does not list this lump. The lump's own links are left as they were.
    if (previous == NULL) return KQ_ERROR_NO_PARENT;
    previous->next_sibling = lump->next_sibling;
  }
  lump->next_sibling = NULL;
  lump->parent = NULL;
  return 0;
}

void kq_Lump_SetName(kqLump* lump, const char* name) {
  // The copy is made before the old name goes, so that a lump renamed to
  // its own name never reads freed memory.
  char* copy = NULL;
  if (name != NULL) {
    const size_t length = strlen(name);
    // The block is requested with the lump as its parent, which is why the old name is given back
    // through MemFreeChild with the same lump. If the allocation fails the lump ends up with no
    // name, since the old one is still let go.
    copy = (char*)MemAlloc((uint32_t)length + 1, KQ_MEM_PARENT, lump);
    if (copy != NULL) memcpy(copy, name, length + 1);
  }
  if (lump->name != NULL) MemFreeChild(lump->name, lump);
  lump->name = copy;
}

char* kq_Lump_GetName(const kqLump* lump) { return lump->name; }

// The entries filled by the payloads' owners, by lump type.
static const kqLumpPayloadOps* s_payload_ops[KQ_LUMP_TYPE_COUNT];

void kq_Lump_SetPayloadOps(uint32_t type, const kqLumpPayloadOps* ops) {
  if (type < KQ_LUMP_TYPE_COUNT) s_payload_ops[type] = ops;
}

// A type outside the table gives NULL, so callers fall through to their switch, where such a type
// reaches the default case.
static const kqLumpPayloadOps* PayloadOps(const kqLump* lump) {
  return lump->type < KQ_LUMP_TYPE_COUNT ? s_payload_ops[lump->type] : NULL;
}

// Let go of a payload when it leaves a lump through kq_Lump_SetObject.
static void ReleaseOldObject(kqLump* lump, void* payload) {
  // Once a type has a record, the switch below is skipped even when the particular function is
  // NULL.
  if (const kqLumpPayloadOps* ops = PayloadOps(lump)) {
    if (ops->leave) ops->leave(lump, payload);
    return;
  }
  switch (lump->type) {
    case KQ_LUMP_TYPE_MODEL:
    case KQ_LUMP_TYPE_MODEL2: kq_Model_Release((kqModel*)payload); break;
    case KQ_LUMP_TYPE_POLYLINE: kq_Polyline_Release((kqPolyline*)payload); break;
    case KQ_LUMP_TYPE_STENCIL_SHADOW: kq_StencilShadow_Release((kqStencilShadow*)payload); break;
    case KQ_LUMP_TYPE_SKIDMARKS: kq_Skidmarks_Release((kqSkidmarks*)payload); break;
    case KQ_LUMP_TYPE_QUADBLOCKARRAY: kq_QuadBlockArray_Release((kqQuadBlockArray*)payload); break;
    default: break;
  }
}

// Take a payload that arrives through kq_Lump_SetObject.
static void TakeNewObject(kqLump* lump, void* payload) {
  if (const kqLumpPayloadOps* ops = PayloadOps(lump)) {
    if (ops->arrive) ops->arrive(lump, payload);
    return;
  }
  switch (lump->type) {
    case KQ_LUMP_TYPE_MODEL:
    case KQ_LUMP_TYPE_MODEL2: kq_Model_AddRef((kqModel*)payload); break;
    case KQ_LUMP_TYPE_POLYLINE: kq_Polyline_AddRef((kqPolyline*)payload); break;
    case KQ_LUMP_TYPE_SKIDMARKS: ((kqSkidmarks*)payload)->lump = lump; break;
    case KQ_LUMP_TYPE_QUADBLOCKARRAY: kq_QuadBlockArray_AddRef((kqQuadBlockArray*)payload); break;
    default: break;
  }
}

void kq_Lump_SetObject(kqLump* lump, void* payload) {
  // The test for the same payload is more than a shortcut: a polyline with a count of 1 set again
  // would drop to 0 and be freed before TakeNewObject could count it.
  if (lump == NULL || payload == lump->payload) return;
  if (lump->payload != NULL) ReleaseOldObject(lump, lump->payload);
  lump->payload = payload;
  if (payload != NULL) TakeNewObject(lump, payload);
}

kqModel* kq_Lump_GetModel(const kqLump* lump) {
  void* const payload = lump->payload;
  if (payload == NULL) return NULL;
  if (const kqLumpPayloadOps* ops = PayloadOps(lump))
    return ops->model ? ops->model(payload) : NULL;
  switch (lump->type) {
    case KQ_LUMP_TYPE_MODEL: return (kqModel*)payload;
    case KQ_LUMP_TYPE_SKINNED_MODEL:
    case KQ_LUMP_TYPE_LOD:
    case KQ_LUMP_TYPE_CLIPPED_MODEL:
      // Each of these records holds its (first) model in its first word.
      return *(kqModel**)payload;
    case KQ_LUMP_TYPE_STENCIL_SHADOW: return ((kqStencilShadow*)payload)->model;
    default: return NULL;
  }
}

// Counts the lump itself, so a root has depth 1 and NULL, the world, has depth 0.
static int Depth(const kqLump* lump) {
  int depth = 0;
  for (; lump != NULL; lump = lump->parent) depth++;
  return depth;
}

// One step up one side of kq_Lump_GetRelativeM34: m = m x lump's matrix, then
// to the parent; a global matrix ends the side at the world (NULL, depth 0).
static void ClimbOne(const kqLump** side, int* depth, kqM34* m) {
  const kqLump* const lump = *side;
  kq_M34_PostMul(m, &lump->matrix);
  if (lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) {
    *side = NULL;
    *depth = 0;
    return;
  }
  *side = lump->parent;
  (*depth)--;
}

// Brings both sides to equal depth, then climbs them together until they meet at a common ancestor
// or at the world. ma then leads from a to that point and mb from b to it, so the result is ma
// times the inverse of mb. With a at x = 2 and b at x = 5 under one parent and no rotation, that
// is 2 - 5 = -3: a's origin as seen from b. Out is written only after the climb, so it may be the
// matrix of a lump on the path.
void kq_Lump_GetRelativeM34(kqM34* out, const kqLump* a, const kqLump* b) {
  if (a == b) {
    kq_M34_Copy(out, kq_M34_Identity());
    return;
  }
  kqM34 ma, mb;
  kq_M34_Copy(&ma, kq_M34_Identity());
  kq_M34_Copy(&mb, kq_M34_Identity());
  const kqLump* side_a = a;
  const kqLump* side_b = b;
  int depth_a = Depth(a);
  int depth_b = Depth(b);
  while (side_a != NULL && depth_a > depth_b) ClimbOne(&side_a, &depth_a, &ma);
  while (side_b != NULL && depth_b > depth_a) ClimbOne(&side_b, &depth_b, &mb);
  // A side that met a global matrix is already NULL, so the other one goes on alone until it
  // reaches the world too.
  while (side_a != side_b) {
    if (side_a != NULL) ClimbOne(&side_a, &depth_a, &ma);
    if (side_b != NULL) ClimbOne(&side_b, &depth_b, &mb);
  }
  // With a as the world ma is still the identity, so inverting mb is the whole answer. The case of
  // b as the world below skips the inversion in the same way.
  if (a == NULL) {
    kq_M34_Invert(out, &mb);
    return;
  }
  if (b == NULL) {
    kq_M34_Copy(out, &ma);
    return;
  }
  kq_InverseM34Into(&mb);
  kq_M34_MulInto(out, &ma, &mb);
}

// Applies r to the lump's matrix (and a skinned model's own matrix), records
// the switch for the action replay (1 global, 0 local; nothing is written
// unless the replay records) and sets or clears the global flag.
static void ChangeMatrixSpace(kqLump* lump, const kqM34* r, bool global) {
  kq_M34_PostMul(&lump->matrix, r);
  if (lump->type == KQ_LUMP_TYPE_SKINNED_MODEL && lump->payload != NULL)
    kq_M34_PostMul(&((kqSkinnedModel*)lump->payload)->matrix, r);
  const uint32_t recorded = global ? 1 : 0;
  if (kqgAR_make_matrix_global != NULL) kq_AR_Record(kqgAR_make_matrix_global, lump, &recorded);
  if (global)
    lump->flags |= KQ_LUMP_FLAG_GLOBAL_MATRIX;
  else
    lump->flags &= ~KQ_LUMP_FLAG_GLOBAL_MATRIX;
}

// The early return matters, because a second call would apply the parent's transform twice.
// Starting from the parent leaves the lump's own matrix out of r. For example, a local x of 2
// under a parent at x = 10 becomes 12.
void kq_Lump_MakeMatrixGlobal(kqLump* lump) {
  if (lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) return;
  kqM34 r;
  kq_Lump_GetRelativeM34(&r, lump->parent, NULL);
  ChangeMatrixSpace(lump, &r, true);
}

// Uses the parent's position at the time of the call, so the lump stays where it is in the world.
// A global x of 12 becomes 2 under a parent at 10, but -3 if the parent has since moved to 15.
void kq_Lump_MakeMatrixLocal(kqLump* lump) {
  if (!(lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX)) return;
  kqM34 r;
  kq_Lump_GetRelativeM34(&r, NULL, lump->parent);
  ChangeMatrixSpace(lump, &r, false);
}

// Goes down first, then across, then up to the nearest ancestor with a next sibling. For a root R
// with children A and B, where A has a child A1, the steps from R give A, A1, B, NULL. The climb
// stops at root, so root's own siblings are not entered. It reads the links of current, so take
// the next lump before detaching or destroying the current one.
kqLump* kq_Lump_NextInTree(const kqLump* current, const kqLump* root) {
  if (current->first_child != NULL) return current->first_child;
  if (current == root) return NULL;
  for (const kqLump* lump = current; lump != NULL && lump != root; lump = lump->parent) {
    if (lump->next_sibling != NULL) return lump->next_sibling;
  }
  return NULL;
}

// The payload releases below accept NULL, as the public ones do.
static void ReleaseSkinnedModel(kqSkinnedModel* skinned) {
  if (skinned == NULL) return;
  kq_Model_Release(skinned->model);
  // The record is not freed here, so the released pointer is cleared in it.
  skinned->model = NULL;
}

static void ReleaseLodModels(kqModel** levels) {
  if (levels == NULL) return;
  for (int level = 0; level < LOD_LEVELS; level++) kq_Model_Release(levels[level]);
}

static void ReleaseClippedModel(kqModel** clipped) {
  if (clipped == NULL) return;
  kq_Model_Release(*clipped);
  MemFree(clipped);
}

// Let go of the payload of a lump that is being destroyed.
static void DestroyPayload(kqLump* lump) {
  void* const payload = lump->payload;
  const kqLumpPayloadOps* ops = PayloadOps(lump);
  if (ops) {
    // This function receives the lump and not the payload, so lump->payload is cleared only after
    // it has run.
    if (ops->destroy) ops->destroy(lump);
    lump->payload = NULL;
    return;
  }
  switch (lump->type) {
    case KQ_LUMP_TYPE_MODEL:
    case KQ_LUMP_TYPE_MODEL2: kq_Model_Release((kqModel*)payload); break;
    case KQ_LUMP_TYPE_SPLINE: kq_Spline_Free(payload); break;
    case KQ_LUMP_TYPE_SKINNED_MODEL: ReleaseSkinnedModel((kqSkinnedModel*)payload); break;
    case KQ_LUMP_TYPE_POLYLINE: kq_Polyline_Release((kqPolyline*)payload); break;
    case KQ_LUMP_TYPE_LOD: ReleaseLodModels((kqModel**)payload); break;
    case KQ_LUMP_TYPE_DIRLIGHT:
    case KQ_LUMP_TYPE_POINTLIGHT:
    case KQ_LUMP_TYPE_SPOTLIGHT:
    case KQ_LUMP_TYPE_FLARELIGHT:
    case KQ_LUMP_TYPE_AMBIENTLIGHT:
      lump->flags &= ~KQ_LUMP_FLAG_CREATED;
      // Runs while lump->payload still points to a live block; freeing the payload first would
      // hand over a lump with a dangling pointer.
      kq_Light_FreeFlare(lump);
      MemFree(payload);
      break;
    case KQ_LUMP_TYPE_CAMERA:
    case KQ_LUMP_TYPE_BOUNDS: MemFree(payload); break;
    case KQ_LUMP_TYPE_STENCIL_SHADOW: kq_StencilShadow_Release((kqStencilShadow*)payload); break;
    case KQ_LUMP_TYPE_CLIPPED_MODEL: ReleaseClippedModel((kqModel**)payload); break;
    case KQ_LUMP_TYPE_SKIDMARKS: kq_Skidmarks_Release((kqSkidmarks*)payload); break;
    case KQ_LUMP_TYPE_QUADBLOCKARRAY: kq_QuadBlockArray_Release((kqQuadBlockArray*)payload); break;
    default: break;
  }
  lump->payload = NULL;
}

// The lump must not be NULL here, unlike in kq_Lump_DestroyTree. Children keep their parent
// pointer to the freed block, so detach or destroy them beforehand.
int kq_Lump_Destroy(kqLump* lump) {
  if (lump->type < KQ_LUMP_TYPE_COUNT) kqgLump_stats.per_type[lump->type]--;
  if (lump->parent != NULL) kq_Lump_Detach(lump);
  kq_DynObject_Destroy(lump);
  // The octree is destroyed only by a lump that owns it; otherwise the pointer is just dropped.
  if (lump->flags & KQ_LUMP_FLAG_OWNS_OCTREE) kq_Octree_Destroy((kqOctree*)lump->octree_or_bounds);
  lump->octree_or_bounds = NULL;
  lump->flags &= ~KQ_LUMP_FLAG_OWNS_OCTREE;
  if (lump->portal_holders != NULL) Portal_ForgetLump(lump);
  DestroyPayload(lump);
  if (!(lump->flags & KQ_LUMP_FLAG_BORROWED_MATERIAL)) kq_ReleaseMaterial(lump->material);
  // Must follow every step that reads the lump. The two counter updates below do not touch it.
  MemFree(lump);
  kqgLump_stats.count--;
  kqgLump_stats.bytes -= (int32_t)sizeof(kqLump);
  return 0;
}

// Each recursive call detaches the first child before freeing it, which moves first_child on to
// the next sibling and lets the loop end. The recursion goes as deep as the tree.
int kq_Lump_DestroyTree(kqLump* lump) {
  if (lump == NULL) return 0;
  while (lump->first_child != NULL) kq_Lump_DestroyTree(lump->first_child);
  return kq_Lump_Destroy(lump);
}

void kq_Lump_ResetCounters(void) {
  // The total count and bytes are kept. A lump created before the reset would take its type's
  // counter below zero when destroyed.
  memset(kqgLump_stats.per_type, 0, sizeof kqgLump_stats.per_type);
}

void kq_Polyline_AddRef(kqPolyline* polyline) { polyline->ref_count++; }

void kq_Polyline_Release(kqPolyline* polyline) {
  // A count of 2 falls to 1 and the polyline stays; 1 falls to 0 and it is freed. One that was
  // never counted, at 0, is freed by its first release.
  if (polyline == NULL || --polyline->ref_count >= 1) return;
  kqPolylineNode* node = polyline->head;
  while (node != NULL) {
    // The link is read before the node that holds it is freed.
    kqPolylineNode* const next = node->next;
    MemFree(node);
    node = next;
  }
  polyline->head = NULL;
  polyline->tail = NULL;
  polyline->cleared_on_release = NULL;
  MemFree(polyline);
}

void kq_QuadBlockArray_AddRef(kqQuadBlockArray* array) { array->ref_count++; }

void kq_QuadBlockArray_Release(kqQuadBlockArray* array) {
  if (array == NULL || --array->ref_count >= 1) return;
  kq_ReleaseImgMap(array->image);
  MemFree(array->block);
  MemFree(array);
}

void kq_Skidmarks_Release(kqSkidmarks* marks) {
  if (marks == NULL) return;
  kq_ReleaseImgMap(marks->image);
  if (marks->entries != NULL) {
    // The blocks go before the array, because their pointers are stored in it.
    for (uint32_t i = 0; i < marks->count; i++) MemFree(marks->entries[i].block);
    MemFree(marks->entries);
  }
  MemFree(marks);
}

void kq_StencilShadow_Release(kqStencilShadow* shadow) {
  if (shadow == NULL) return;
  if (shadow->model != NULL) kq_Model_Release(shadow->model);
  MemFree(shadow);
}
