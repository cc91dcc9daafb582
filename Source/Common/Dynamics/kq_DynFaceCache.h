// Face caches: the world faces near a body, gathered into its collision
// cache through the scene under the cache's world lump and through the
// octrees of lumps and models.
//
// A cache is filled for a region in the body's space: the body's box,
// widened by the motion expected over the next steps and by the start pose
// of the step, then grown by the cache's margin box. While the body's box
// stays strictly inside that region and the cache's window on the shared
// face buffer has not been written over, the faces are kept without a
// walk. A refill takes a new window from the buffer (a ring that starts
// again when fewer than five faces remain) and gathers every face that
// meets the region: model faces through the model's or the lump's octree
// (the octree's triangle-box test), or through three tests (plane distance,
// bounding box, clipping against the six planes of the region).
//
// A cache with a filtered list (kqCollisionCache.own) has it filled again
// from the window at each update: the window's faces that meet the box
// given to that update, copied or pointed to.
#ifndef KQ_DYNFACECACHE_H
#define KQ_DYNFACECACHE_H

#include <stdint.h>

#include "kq_PhysTypes.h"

struct kqLump;

// A face list with a private array of n faces, the array a child block of
// the list (MemFree of the list frees both); count, step and stamp 0, not
// by reference. NULL with kqgLast_error = KQ_ERROR_INVALID_PARAMETER for n
// of 0 or below, KQ_ERROR_NO_MEMORY when n faces do not fit one block or a
// block cannot be had (nothing is left allocated).
kqFaceList* kq_DynFaceBuffer_Create(int32_t n);

// Brings the cache up to date for box (body space), matrix (the body's pose
// at the end of the step), previous (its pose at the start, or NULL) and
// displacement (the motion expected over the next steps, world space, or
// NULL), for object (whose no-world-faces flag makes the walk gather
// nothing; NULL: none). Answers 0; KQ_ERROR_DYN_FACE_LIST_FULL when a face
// did not fit (the faces so far are kept); KQ_ERROR_NO_MEMORY when the walk
// could not keep its list of lumps to visit, or a private list could not
// grow (faces so far kept); KQ_ERROR_INVALID_PARAMETER for a NULL cache,
// window, box or matrix (nothing changes) and for a box, matrix, previous
// matrix or displacement that is not finite, or a region that would not be
// (a margin that is not finite): the window is emptied and the cache left
// invalid, its region unchanged, nothing walked.
int kq_DynFaceCache_Update(kqCollisionCache* cache, const kqBBox* box, const kqM34* matrix,
                           const kqM34* previous, const kqV3* displacement, kqLump* object);

#endif
