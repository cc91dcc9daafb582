// Comparison helpers shared by the maths tests.
#ifndef KQ_MATHS_TEST_UTIL_H
#define KQ_MATHS_TEST_UTIL_H

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "kq_Vector.h"

// The actual value is copied once, so a call passed in runs once, while tol is evaluated three
// times. A tol of 0 demands equal values, though 0 and -0 still match.
#define EXPECT_V3_NEAR(actual, x, y, z, tol) \
  do {                                       \
    const kqV3 v_ = (actual);                \
    EXPECT_NEAR(v_.v[0], (x), (tol));        \
    EXPECT_NEAR(v_.v[1], (y), (tol));        \
    EXPECT_NEAR(v_.v[2], (z), (tol));        \
  } while (0)

inline kqV3 V3(float x, float y, float z) {
  kqV3 v = {{x, y, z}};
  return v;
}

// Points multiply as rows from the left, so r3 is the translation: (1, 0, 0) maps to r0 + r3.
inline kqM34 M34(kqV3 r0, kqV3 r1, kqV3 r2, kqV3 r3) {
  kqM34 m;
  m.row[0] = r0;
  m.row[1] = r1;
  m.row[2] = r2;
  m.row[3] = r3;
  return m;
}

// Largest difference between two matrices over all twelve floats.
inline float MaxDiff(const kqM34& a, const kqM34& b) {
  float worst = 0.0f;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) {
      // Zeros of opposite sign differ by 0, so a result of 0 does not prove identical bits.
      const float d = a.row[r].v[c] - b.row[r].v[c];
      const float ad = d < 0 ? -d : d;
      if (!(ad <= worst)) worst = ad;
    }
  return worst;
}

#endif
