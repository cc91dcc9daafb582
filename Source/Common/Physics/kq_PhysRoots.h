// Real roots in [0,1] of quadratics, cubics and quartics in float, and the
// quartic of a point moving against a plane whose normal changes linearly
// over a step. The continuous contact tests reduce "when do these features
// first touch" to these roots.
//
// Coefficients come highest power first. Every root finder writes its roots
// in ascending order, each finite and within [0,1] (both ends included),
// and answers how many it wrote. A coefficient that is not finite gives no
// root. Each root between two stationary points is bracketed by them and
// refined by Newton steps with a bisection fallback. Nothing allocates or
// keeps state; float arithmetic and sqrtf only.
#ifndef KQ_PHYSROOTS_H
#define KQ_PHYSROOTS_H

#include "kq_Vector.h"

// Bracket width below which a refinement stops, and its most passes.
constexpr float kqgRoot_bracket_width = 1e-6f;
enum { KQ_ROOT_MAX_PASSES = 600 };

// a t^2 + b t + c: 0, 1 or 2 roots into roots[0..1]. a = 0 is the linear
// equation (its root -c/b); a = b = 0 has none. A double root is written
// twice.
int SolveQuadratic01(float* roots, float a, float b, float c);
// a t^3 + b t^2 + c t + d: 0 to 3 roots into roots[0..2].
int SolveCubic01(float a, float b, float c, float d, float* roots);
// a t^4 + b t^3 + c t^2 + d t + e: 0 to 4 roots into roots[0..3].
int SolveQuartic01(float a, float b, float c, float d, float e, float* roots);

// The root of the cubic in [lo, hi], given f(lo) and f(hi) of opposite
// signs. Ends when |f| falls below 1e-7 x the sum of the coefficients'
// magnitudes or the bracket narrows below kqgRoot_bracket_width, after at
// most KQ_ROOT_MAX_PASSES passes. The answer lies in [lo, hi].
float CubicNewtonRaphson(float a, float b, float c, float d, float lo, float hi, float flo,
                         float fhi);
// The same for the quartic.
float QuarticNewtonRaphson(float a, float b, float c, float d, float e, float lo, float hi,
                           float flo, float fhi);

// The point X(t) = P - Q + s t against the plane through the origin with
// the normal N(t) = w + u t (not normalised): the roots in [0,1] of
// q(t) = (X(t).N(t))^2 - r^2 |N(t)|^2, where the distance crosses r.
// Answers the root count k when q(0) >= 0, -1 - k when q(0) < 0 (the point
// already lies within r), and -1 when |w|^2 and |u|^2 are both below
// FLT_EPSILON. *value receives q(1) on every path (FLT_MAX when an input is
// not finite, which also answers 0).
int SolveSweptDistanceQuartic(const kqV3* u, const kqV3* w, float r, const kqV3* P, float* roots,
                              float* value, const kqV3* Q, const kqV3* s);

#endif
