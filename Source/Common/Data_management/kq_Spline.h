// Spline payloads of spline lumps and the pool of their knots.
//
// A spline holds its head knot in its first field; its knots form a ring
// through their next links (a spline of one knot points at itself). Knots
// come from the "kqKnot" pool, which the spline loaders create; the engine
// only returns knots to it and destroys it at shutdown.
#pragma once

#include <stdint.h>

#include "kq_Vector.h"

struct kqKnot {
  kqV3 position;
  kqV3 in_tangent;
  kqV3 out_tangent;
  kqKnot* next;  // the next knot of the spline's ring
};

struct kqSpline {
  kqKnot* head;  // NULL for a spline without knots
};

// Handle of the "kqKnot" pool; 0 while it does not exist.
extern uint32_t kqgKnot_pool;

// Returns the spline's knots to the pool and frees the spline record (a
// heap block). NULL is ignored.
void kq_Spline_Free(void* spline);

// Destroys the pool of spline knots when it exists (engine shutdown).
void kq_Knot_DestroyPool(void);
