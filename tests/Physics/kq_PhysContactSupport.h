// Bodies with two poses, patterned rows and fatal-report capture shared by
// the contact list and continuous sphere tests.
#ifndef KQ_PHYSCONTACTSUPPORT_H
#define KQ_PHYSCONTACTSUPPORT_H

#include <math.h>
#include <string.h>

#include "kq_Matrix.h"
#include "kq_PhysTypes.h"
#include "kq_TestSupport.h"

inline kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }
inline void kq_V3_Add(kqV3* out, const kqV3* a, const kqV3* b) { kq_V3_AddScaled(out, a, b, 1.0f); }

inline kqM34 Pose(kqV3 axis, float degrees, kqV3 move) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  m.row[3] = move;
  return m;
}

// A body whose start pose is start and whose end pose is *end (its own).
struct Body {
  kqPhysBody body = {};
  kqM34 end;
  Body(const kqM34& start, const kqM34& end_pose) : end(end_pose) {
    body.dyn_matrix = start;
    body.transform = &end;
    body.ring_next = &body;
  }
  explicit Body(const kqM34& pose) : Body(pose, pose) {}
  Body() : Body(Pose(V(0, 0, 1), 0, V(0, 0, 0))) {}
};

// A row whose every byte is 0xA5 but the fraction.
inline kqContactRow PatternRow(float fraction = 2.0f) {
  kqContactRow row;
  memset(&row, 0xA5, sizeof row);
  row.fraction = fraction;
  return row;
}

// Failed checks recorded (not fatal) for the life of the object.
struct CaptureFatal {
  kqFatalErrorHandler saved = kqgFatal_error_handler;
  CaptureFatal() {
    g_fatal = FatalRecord();
    kqgFatal_error_handler = RecordFatal;
  }
  ~CaptureFatal() { kqgFatal_error_handler = saved; }
};

// Double-precision helpers of the oracles.
struct D3 {
  double x, y, z;
};
inline D3 ToD(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Length(D3 a) { return sqrt(Dot(a, a)); }

// The world point of a point of the body's start (or end) frame, in doubles.
inline D3 StartToWorld(const kqPhysBody& b, const kqV3& p) {
  kqV3 w;
  kq_M34_TransformPoint(&w, &p, &b.dyn_matrix);
  return ToD(w);
}
inline D3 EndToWorld(const kqPhysBody& b, const kqV3& p) {
  kqV3 w;
  kq_M34_TransformPoint(&w, &p, b.transform);
  return ToD(w);
}

#endif
