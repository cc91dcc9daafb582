// Internals of the body-against-world collision shared by its dispatch
// (kq_PhysWorldDispatch.cpp) and its per-form routines
// (kq_PhysWorldForms.cpp). Only those files and their tests include it.
//
// Every routine works on kqgWorld_collision, filled by
// kq_Phys_CollideBodyWithWorld for one call: its body, current form, row
// array and rows held, the two poses and the work block below.
#ifndef KQ_PHYSWORLDLOCAL_H
#define KQ_PHYSWORLDLOCAL_H

#include <stddef.h>
#include <stdint.h>

#include "kq_PhysCollisionState.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

// Face flags the world collision writes for itself.
enum : uint32_t {
  KQ_FACE_CULLED = 0x1,       // not a candidate for the current form
  KQ_FACE_BELOW_CUT = 0x2000  // below the height cut-off
};

// The per-form data prepared before a form's routines run, at the head of
// the work block; the arrays follow it in the block: start points, trial
// points (world, one kqV3 per point each) and one skip word per point.
// 52 bytes in the 32-bit builds.
struct kqWorldWorkBlock {
  kqV3* start;      // the form's points at the start pose (world)
  kqV3* trial;      // the same points at the trial pose (world)
  uint32_t* skip;   // non-zero: the vertex sweep leaves the point out
  kqBBox swept;     // the form swept over the step, trial-local, grown by the tolerance
  uint16_t points;  // number of points
  uint16_t edges;   // number of edges
  const kqEdge* edge_list;
  uint32_t array_bytes;  // bytes behind the header
  uint32_t reserved;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqWorldWorkBlock) == 52, "the work block header is 52 bytes");
#endif

// Bytes behind the header a form's prepared data takes: 28 per point and 32
// per face (the figure every form type is given, WireFrames included).
uint32_t kq_WorldForm_WorkBytes(const kqForm* form);
// The whole block the body's shape needs: the header and the largest form.
uint32_t kq_WorldShape_WorkBlockSize(const kqShape* shape);

// The unit normal of a face's plane.
inline kqV3 kq_World_FaceNormal(const kqFace* face) {
  return kqV3{{face->plane.nx, face->plane.ny, face->plane.nz}};
}

// 1 for a face a form can meet: a unit normal, a distance and corners of
// finite numbers, and corners that span an area. Other faces are never
// candidates.
int kq_World_FaceUsable(const kqFace* face);

// The state's work block.
inline kqWorldWorkBlock* kq_World_Work() {
  return static_cast<kqWorldWorkBlock*>(kqgWorld_collision.work);
}
// The trial pose of the state's body.
const kqM34* kq_World_TrialPose();
// The number of cached faces and face i of the state's body, while a call
// runs (it has a cache with a window of faces): kqFace entries, or kqFace
// pointers for a list of another kind.
inline int32_t kq_World_FaceCount() { return kqgWorld_collision.body->cache->window->count; }
inline kqFace* kq_World_Face(int32_t i) {
  const kqFaceList* list = kqgWorld_collision.body->cache->window;
  if (list->kind != 0) return static_cast<kqFace* const*>(list->entries)[i];
  return &static_cast<kqFace*>(list->entries)[i];
}
// The same faces read once for a loop over them: the calls a loop makes
// cannot change the list, so it need not be looked up again per face.
struct kqWorldFaces {
  void* entries;
  int32_t kind, count;
  kqFace* At(int32_t i) const {
    if (kind != 0) return static_cast<kqFace* const*>(entries)[i];
    return &static_cast<kqFace*>(entries)[i];
  }
};
inline kqWorldFaces kq_World_Faces() {
  const kqFaceList* list = kqgWorld_collision.body->cache->window;
  return kqWorldFaces{list->entries, list->kind, list->count};
}

// Writes the form's swept box and flags (KQ_FACE_CULLED) every cached face
// that cannot meet it; answers the number of candidates.
int32_t CullFacesForForm(const kqForm* form);
// Fills the work block for the form. 1, or 0 after physics error 1 for a
// form type that has no points.
int PrepareFormWorkBlock(const kqForm* form);
// The length of the run of rows[0 .. held - 1] that belong with the first.
int32_t kq_World_ContactRun(const kqContactRow* rows, int32_t held);

// The table entries, by form type.
typedef void (*kqWorldFormRoutine)(void);
extern const kqWorldFormRoutine kqgWorld_collision_table[KQ_FORM_TYPE_COUNT];
extern const kqWorldFormRoutine kqgWorld_intersection_table[KQ_FORM_TYPE_COUNT];

void CollidePolyhedronWithWorld(void);
void CollideSphereWithWorld(void);
void CollideCapsuleWithWorld(void);
void CollideRoundedPolyhedronWithWorld(void);
void IntersectPolyhedronWithWorld(void);
void IntersectSphereWithWorld(void);
void IntersectCapsuleWithWorld(void);
void IntersectRoundedPolyhedronWithWorld(void);

#endif
