// Object pools.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNPOOLS_H
#define KQ_DYNPOOLS_H

struct kqBBox;
struct kqLump;

// The object-pool table; 0 or an error.
int kq_DynPools_Init(void);
// Releases the object pools; 0 or an error.
int kq_DynPools_Shutdown(void);
// The per-frame update of the pooled objects; for now it does nothing.
void kq_DynPools_Update(void);

// Offers a scene lump met by the face walk of other's cache to the pools.
// 0: not taken (the walk goes on with it); any other answer: the pools own
// it. For now nothing is taken.
int kq_DynPool_Bind(kqLump* lump, kqLump* other);
// The shape box of the template a pooled placeholder lump stands for, in
// the lump's space, or NULL when it has none. For now always NULL.
const kqBBox* kq_DynPool_GetTemplateBox(const kqLump* lump);

// Non-zero when the object has been unbound into its pool. For now always 0.
int kq_DynObject_IsUnbound(const kqLump* object);
// Flags the object as unbound from its pool. For now it does nothing.
void kq_DynObject_FlagUnbound(kqLump* object);

#endif
