// The octree is not built yet: this entry keeps the lump code's call in
// place and does nothing until it exists.
#include "kq_Octree.h"

void kq_Octree_Destroy(kqOctree*) {}
