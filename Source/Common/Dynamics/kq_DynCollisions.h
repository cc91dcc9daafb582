// Collision parameters of dynamic objects and the collision pass of an
// object list.
//
// For now only the list defaults' entry point, which does nothing.
#ifndef KQ_DYNCOLLISIONS_H
#define KQ_DYNCOLLISIONS_H

struct kqLump;

// Sets every collision parameter the object does not override to its
// list's default. 0.
int kq_DynObject_ApplyCollisionDefaults(kqLump* object);

#endif
