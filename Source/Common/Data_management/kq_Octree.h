// Loose octrees over faces and scene objects.
#pragma once

struct kqOctree;

// Frees the octree record and its pools.
void kq_Octree_Destroy(kqOctree* octree);
