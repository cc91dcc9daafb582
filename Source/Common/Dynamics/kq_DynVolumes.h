// Volumes, volume trees and media.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNVOLUMES_H
#define KQ_DYNVOLUMES_H

struct kqLump;

// The volume-tree link pool and slots; 0 or an error.
int kq_Volumes_Init(void);
// The two default media; 0 or an error.
int kq_Media_Init(void);
// Releases the media; 0 or an error.
int kq_Media_Release(void);
// Destroys the volume-tree link pool; 0 or an error.
int kq_Volumes_DestroyLinkPool(void);
// Removes the object's first link of every volume tree. 0; for now it does
// nothing.
int kq_VolumeTrees_RemoveObject(kqLump* object);
// The per-step update of the volume trees and media; for now it does
// nothing.
void kq_VolumeTrees_Update(void);

#endif
