#include "kq_DynVolumes.h"

int kq_Volumes_Init(void) { return 0; }
int kq_Media_Init(void) { return 0; }
int kq_Media_Release(void) { return 0; }
int kq_Volumes_DestroyLinkPool(void) { return 0; }
int kq_VolumeTrees_RemoveObject(kqLump*) { return 0; }
void kq_VolumeTrees_Update(void) {}
