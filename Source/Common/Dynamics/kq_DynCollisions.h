// Collision parameters of dynamic objects and the collision pass of an
// object list.
//
// For now only entry points, which do nothing.
#ifndef KQ_DYNCOLLISIONS_H
#define KQ_DYNCOLLISIONS_H

struct kqLump;
struct kqDynObjectList;

// Sets every collision parameter the object does not override to its
// list's default. 0.
int kq_DynObject_ApplyCollisionDefaults(kqLump* object);
// The collision pass of one object list. 0.
int kq_Dynamics_CollisionPass(kqDynObjectList* list);

#endif
