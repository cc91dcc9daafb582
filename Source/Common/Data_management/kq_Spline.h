// Spline payloads of spline lumps.
#pragma once

// Frees a spline payload and its knots. NULL is ignored.
void kq_Spline_Free(void* spline);

// Destroys the pool of spline knots (engine shutdown).
void kq_Knot_DestroyPool(void);
