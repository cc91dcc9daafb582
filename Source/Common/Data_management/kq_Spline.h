// Spline payloads of spline lumps.
#pragma once

// Frees a spline payload and its knots.
void kq_Spline_Free(void *spline);
