// Internals of the octree shared with its tests and benchmark.
#pragma once

#include "kq_BBox.h"

// The query's face test: 1 when the triangle a, b, c meets the closed box,
// else 0. Stages: a corner inside; a triangle edge through the box; a box
// edge through the triangle.
int Octree_TriangleMeetsBox(const kqV3* a, const kqV3* b, const kqV3* c, const kqBBox* box);
