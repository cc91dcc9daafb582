#include "kq_DynSprings.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynImpulse.h"
#include "kq_DynObjects.h"
#include "kq_DynReadAhead.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"

kqSpring* kqgSprings = NULL;

namespace {

const float kDt = 0.04f;
const float kTinyLength = 1.1920929e-7f;
const float kActiveSine = 0.02f;
const float kHalfPi = 1.5707964f;
const float kTwoPi = 6.2831855f;

// The pool lives for the program; the pool record is remembered so that a
// restarted memory manager (which dropped every pool) is noticed.
uint32_t s_pool = 0;
kqMemPool* s_pool_record = NULL;
kqSpring* s_tail = NULL;
// The spring the running pass goes on with; a delete of it moves it on.
kqSpring* s_pass_next = NULL;
// Counts deletions, so that a pass knows its run-ahead cursors still stand
// on springs of the list.
uint32_t s_deletions = 0;

bool IsFinite(float f) { return f - f == 0.0f; }
bool IsFiniteV3(const kqV3& v) { return IsFinite(v.v[0]) && IsFinite(v.v[1]) && IsFinite(v.v[2]); }

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
kqV3 Cross(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
               a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}
kqV3 Sub(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
}
kqV3 Add(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
}
kqV3 Scale(const kqV3& a, float s) { return kqV3{{a.v[0] * s, a.v[1] * s, a.v[2] * s}}; }
kqV3 Normalised(const kqV3& v) {
  const float l2 = Dot(v, v);
  if (!(l2 > 0.0f)) return kqV3{{0.0f, 0.0f, 0.0f}};
  return Scale(v, 1.0f / sqrtf(l2));
}
kqV3 Rotate(const kqV3& d, const kqM34& m) {
  kqV3 out;
  for (int j = 0; j < 3; j++)
    out.v[j] = d.v[0] * m.row[0].v[j] + d.v[1] * m.row[1].v[j] + d.v[2] * m.row[2].v[j];
  return out;
}
kqV3 Unrotate(const kqV3& d, const kqM34& m) {
  return kqV3{{Dot(d, m.row[0]), Dot(d, m.row[1]), Dot(d, m.row[2])}};
}
kqV3 Transform(const kqV3& p, const kqM34& m) { return Add(Rotate(p, m), m.row[3]); }

// 1 / moment per axis; 0 for a moment that is 0 or not finite and for a
// body of infinite inertia.
kqV3 InverseMoments(const kqPhysBody* body) {
  kqV3 out = {{0.0f, 0.0f, 0.0f}};
  if (body->flags & KQ_BODY_INFINITE_INERTIA) return out;
  for (int i = 0; i < 3; i++) {
    const float m = body->moments.v[i];
    if (m != 0.0f && IsFinite(m)) out.v[i] = 1.0f / m;
  }
  return out;
}

float InverseMass(const kqPhysBody* body) {
  if (body->flags & KQ_BODY_INFINITE_MASS) return 0.0f;
  const float m = body->mass;
  return m != 0.0f && IsFinite(m) ? 1.0f / m : 0.0f;
}

kqV3 PerAxis(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2]}};
}

// A new omega is kept only when finite.
void AddOmega(kqPhysBody* body, const kqV3& dw) {
  const kqV3 w = Add(body->omega, dw);
  if (IsFiniteV3(w)) body->omega = w;
}

// What one spring step sees of its two objects.
struct Ends {
  kqLump* a;
  kqLump* b;  // NULL for the world
  kqPhysBody* ba;
  kqPhysBody* bb;
  int active_a;
  int active_b;
  const kqM34* ma;
  const kqM34* mb;  // NULL for the world
};

// A direction of B (world without B) in A's space.
kqV3 IntoA(const Ends& e, const kqV3& d) {
  return Unrotate(e.mb != NULL ? Rotate(d, *e.mb) : d, *e.ma);
}

// Velocity of a point of a body (body space) in world space: v + w x r
// turned into the world, r from the centre of mass.
kqV3 PointVelocity(const kqPhysBody* body, const kqM34& m, const kqV3& p) {
  return Add(body->velocity, Rotate(Cross(body->omega, Sub(p, body->com)), m));
}

// The speed change along n per unit impulse along n at the point.
float PointResponse(const kqPhysBody* body, const kqM34& m, const kqV3& p, const kqV3& n) {
  const kqV3 c = Cross(Sub(p, body->com), Unrotate(n, m));
  return InverseMass(body) + Dot(PerAxis(c, c), InverseMoments(body));
}

// Completes a pending move of the object (the needs-move byte is the body's
// asleep byte; a clear byte has nothing to complete).
void CompleteMove(kqLump* object, const kqPhysBody* body) {
  if (body->asleep != 0) kq_DynObject_SetNeedsMove(object, 0);
}

// Force on A pushed at the point on A and its opposite at the point on B,
// each on an active end after its move is completed.
void Push(const Ends& e, const kqSpring* s, const kqV3& force) {
  if (!IsFiniteV3(force)) return;
  if (e.active_a) {
    CompleteMove(e.a, e.ba);
    kq_Body_PushAtPoint(e.ba, &force, &s->point_a, kDt);
  }
  if (e.active_b) {
    const kqV3 back = Scale(force, -1.0f);
    CompleteMove(e.b, e.bb);
    kq_Body_PushAtPoint(e.bb, &back, &s->point_b, kDt);
  }
}

int Breaks(kqSpring* s, const Ends& e, int answer) {
  return s->break_callback != NULL && s->break_callback(e.a, e.b, s, s->break_threshold) == answer;
}

void PointsOf(const Ends& e, const kqSpring* s, kqV3* pa, kqV3* pb) {
  *pa = Transform(s->point_a, *e.ma);
  *pb = e.mb != NULL ? Transform(s->point_b, *e.mb) : s->point_b;
}

void LinearSpring(kqSpring* s, const Ends& e) {
  kqV3 pa, pb;
  PointsOf(e, s, &pa, &pb);
  const kqV3 d = Sub(pb, pa);
  const float length = sqrtf(Dot(d, d));
  const float f = (length - s->rest_length) * s->stiffness;
  const kqV3 force = length > kTinyLength ? Scale(d, f / length) : kqV3{{f, 0.0f, 0.0f}};
  if (Dot(force, force) > s->break_threshold * s->break_threshold &&
      Breaks(s, e, KQ_SPRING_BREAK_SPRING))
    return;
  Push(e, s, force);
}

// Types 4 and 7: n from A's point to B's, the relative speed along it, and
// the largest impulse that brings that speed to 0 (no reversal).
struct LineState {
  kqV3 n;
  float speed;         // (vB - vA) . n
  float stop_impulse;  // |speed| / response, or 0
};

int LineOf(const kqSpring* s, const Ends& e, LineState* out) {
  kqV3 pa, pb;
  PointsOf(e, s, &pa, &pb);
  const kqV3 d = Sub(pb, pa);
  const float length = sqrtf(Dot(d, d));
  if (!(length > kTinyLength)) return 0;  // coincident points: no direction
  out->n = Scale(d, 1.0f / length);
  const kqV3 va = PointVelocity(e.ba, *e.ma, s->point_a);
  const kqV3 vb = e.bb != NULL ? PointVelocity(e.bb, *e.mb, s->point_b) : kqV3{{0, 0, 0}};
  out->speed = Dot(Sub(vb, va), out->n);
  float response = 0.0f;
  if (e.active_a) response += PointResponse(e.ba, *e.ma, s->point_a, out->n);
  if (e.active_b) response += PointResponse(e.bb, *e.mb, s->point_b, out->n);
  out->stop_impulse = response > 0.0f ? fabsf(out->speed) / response : 0.0f;
  return IsFinite(out->speed) && IsFinite(out->stop_impulse);
}

// The force on A along n of the given size and sign, limited so that its
// impulse over the step brings the relative speed to 0 at most.
void PushAlong(const Ends& e, const kqSpring* s, const LineState& line, float f) {
  const float limit = line.stop_impulse / kDt;
  if (f > limit) f = limit;
  if (f < -limit) f = -limit;
  if (f != 0.0f) Push(e, s, Scale(line.n, f));
}

void FrictionDamper(kqSpring* s, const Ends& e) {
  LineState line;
  if (!LineOf(s, e, &line) || line.speed == 0.0f) return;
  const float f = line.speed < 0.0f ? -s->friction_force : s->friction_force;
  PushAlong(e, s, line, f);
}

void LinearDamper(kqSpring* s, const Ends& e) {
  LineState line;
  if (!LineOf(s, e, &line)) return;
  const float f = line.speed * s->damping * kDt;
  if (f > s->break_threshold && Breaks(s, e, KQ_SPRING_BREAK_DAMPER)) return;
  PushAlong(e, s, line, f);
}

void AlignmentSpring(kqSpring* s, const Ends& e) {
  const kqV3 a = IntoA(e, s->axis_b);
  const kqV3 c = Cross(a, s->axis_a);
  const float sine = sqrtf(Dot(c, c));
  s->active = sine > kActiveSine ? 1u : 0u;
  if (!(sine > kTinyLength)) return;
  CompleteMove(e.a, e.ba);
  const float angle = kq_ArcTan2(sine, Dot(a, s->axis_a));
  const kqV3 dw = Scale(c, -(s->stiffness * kDt * angle / sine));
  AddOmega(e.ba, PerAxis(dw, InverseMoments(e.ba)));
}

// The twist between B's reference and A's once B's axis is turned onto A's
// (two reflections), counted in whole turns.
void TorsionSpring(kqSpring* s, const Ends& e) {
  CompleteMove(e.a, e.ba);
  const kqV3& axis = s->axis_a;
  const kqV3 a = IntoA(e, s->axis_b);
  kqV3 u = IntoA(e, s->reference_b);
  const float along = Dot(a, axis);
  const kqV3 h = along > 0.0f ? Normalised(Add(a, axis))
                              : Normalised(Add(a, Scale(axis, 1.0f - 2.0f * along)));
  u = Sub(u, Scale(h, 2.0f * Dot(u, h)));
  u = Sub(u, Scale(axis, 2.0f * Dot(u, axis)));
  const kqV3 c = Cross(u, s->reference_a);
  const float sine = sqrtf(Dot(c, c));
  const float angle = kq_ArcTan2(Dot(c, axis) < 0.0f ? -sine : sine, Dot(u, s->reference_a));
  if (angle < -kHalfPi && s->last_angle >= kHalfPi) s->turns += 1.0f;
  if (angle >= kHalfPi && s->last_angle < -kHalfPi) s->turns -= 1.0f;
  s->last_angle = angle;
  const float torque = (s->turns * kTwoPi + angle) * s->stiffness;
  if (torque > s->break_threshold && Breaks(s, e, KQ_SPRING_BREAK_SPRING)) return;
  const kqV3 impulse = Scale(h, torque * kDt);  // A's space
  if (e.active_b) {
    const kqV3 in_b = Unrotate(Rotate(impulse, *e.ma), *e.mb);
    AddOmega(e.bb, PerAxis(in_b, InverseMoments(e.bb)));
  }
  if (e.active_a) AddOmega(e.ba, PerAxis(Scale(impulse, -1.0f), InverseMoments(e.ba)));
}

// Types 3 and 6: the relative spin s about n and the impulse L that stops
// it (-s / k), k the summed inverse moments along n.
void AngularStop(kqSpring* s, const Ends& e) {
  const kqV3 na = Normalised(Add(s->axis_a, IntoA(e, s->axis_b)));
  const kqV3 ia = InverseMoments(e.ba);
  float spin = Dot(na, e.ba->omega);
  float k = Dot(PerAxis(na, na), ia);
  kqV3 nb = {{0.0f, 0.0f, 0.0f}};
  kqV3 ib = nb;
  if (e.bb != NULL) {
    nb = Unrotate(Rotate(na, *e.ma), *e.mb);
    ib = InverseMoments(e.bb);
    spin -= Dot(nb, e.bb->omega);
    k += Dot(PerAxis(nb, nb), ib);
  }
  if (!(k > 0.0f) || !IsFinite(k) || !IsFinite(spin)) return;
  const float stop = -spin / k;
  float impulse;
  if (s->type == KQ_SPRING_ANGULAR_FRICTION) {
    const float limit = kDt * s->torque_limit;
    impulse = fabsf(stop) > limit ? (stop < 0.0f ? -limit : limit) : stop;
  } else {
    impulse = -kDt * s->damping * spin;
    if (fabsf(stop) < fabsf(impulse)) impulse = stop;
    if (fabsf(impulse) > kDt * s->break_threshold && Breaks(s, e, KQ_SPRING_BREAK_DAMPER)) return;
  }
  if (e.active_a) AddOmega(e.ba, PerAxis(Scale(na, impulse), ia));
  if (e.active_b) AddOmega(e.bb, PerAxis(Scale(nb, -impulse), ib));
}

void AngularDrag(kqSpring* s, const Ends& e) {
  if (e.bb == NULL) {
    const kqV3 w = PerAxis(e.ba->omega, s->reference_a);
    if (IsFiniteV3(w)) e.ba->omega = w;
    return;
  }
  const kqV3 relative = Sub(Rotate(e.ba->omega, *e.ma), Rotate(e.bb->omega, *e.mb));
  const kqV3 d = Scale(relative, -(kDt * s->damping));
  AddOmega(e.ba, PerAxis(Unrotate(d, *e.ma), InverseMoments(e.ba)));
  AddOmega(e.bb, PerAxis(Unrotate(Scale(d, -1.0f), *e.mb), InverseMoments(e.bb)));
}

// Bit 31 of (exponent bits + one exponent step) is set only for an
// exponent of all ones: an infinity or a NaN.
uint32_t NotFiniteBit(const uint32_t* word) { return ((*word & 0x7F800000u) + 0x00800000u); }

// Every float field from the stiffness to the last angle, and the turns, is
// finite; the break threshold may be infinite but not a NaN. The fields are
// tested as bits, without a branch per field.
bool SpringIsFinite(const kqSpring* s) {
  enum { kFirst = offsetof(kqSpring, stiffness), kLast = offsetof(kqSpring, last_angle) };
  static_assert(offsetof(kqSpring, rest_length) + 4 == kLast, "the floats lie together");
  enum { kFloats = (kLast - kFirst) / 4 + 1 };
  static_assert(kFloats == 24, "4 factors, 6 vectors, rest length, last angle");
  uint32_t words[kFloats + 1];
  memcpy(words, reinterpret_cast<const char*>(s) + kFirst, kFloats * sizeof(uint32_t));
  memcpy(&words[kFloats], &s->turns, sizeof(uint32_t));
  uint32_t any = 0;
  for (int i = 0; i <= kFloats; i++) any |= NotFiniteBit(&words[i]);
  uint32_t threshold;
  memcpy(&threshold, &s->break_threshold, sizeof threshold);
  return (any & 0x80000000u) == 0 && (threshold & 0x7FFFFFFFu) <= 0x7F800000u;
}

// The element state of an object as kq_DynElement_GetState gives it (0 no
// element, 1 attached, 2 closed), read here from the object's first word:
// the pass asks it of both ends of every spring.
int ElementState(const kqLump* object) {
  const kqDynElement* const element = object->dyn_element;
  if (element == NULL) return 0;
  return (element->flags & KQ_DYN_ELEMENT_CLOSED) ? 2 : 1;
}

void RunSpring(kqSpring* s) {
  if (s->type < 0 || s->type >= KQ_SPRING_TYPES || s->first == NULL) return;
  Ends e;
  e.a = s->first;
  e.b = s->second;
  e.ba = e.a->body;
  e.bb = e.b != NULL ? e.b->body : NULL;
  if (e.ba == NULL || (e.b != NULL && e.bb == NULL)) return;  // an object lost its body
  e.active_a = ElementState(e.a) == 1;
  e.active_b = e.b != NULL && ElementState(e.b) == 1;
  if (!e.active_a && !e.active_b) return;
  if (!SpringIsFinite(s)) return;
  e.ma = &e.ba->dyn_matrix;
  e.mb = e.bb != NULL ? &e.bb->dyn_matrix : NULL;
  switch (s->type) {
    case KQ_SPRING_TORSION: TorsionSpring(s, e); break;
    case KQ_SPRING_ALIGNMENT: AlignmentSpring(s, e); break;
    case KQ_SPRING_LINEAR: LinearSpring(s, e); break;
    case KQ_SPRING_ANGULAR_FRICTION:
    case KQ_SPRING_ANGULAR_DAMPER: AngularStop(s, e); break;
    case KQ_SPRING_FRICTION_DAMPER: FrictionDamper(s, e); break;
    case KQ_SPRING_ANGULAR_DRAG: AngularDrag(s, e); break;
    case KQ_SPRING_LINEAR_DAMPER: LinearDamper(s, e); break;
    default: break;
  }
}

int PoolIsOurs(void) {
  return s_pool != 0 && kqgMem_pools[s_pool - 1] == s_pool_record &&
         s_pool_record->element_size >= sizeof(kqSpring);
}

int PoolReady(void) {
  if (PoolIsOurs()) return 1;
  // First use, or the memory manager started again and took the pool (and
  // every spring) with it.
  kqgSprings = NULL;
  s_tail = NULL;
  s_pool = MemCreatePool(sizeof(kqSpring), KQ_SPRINGS_PER_BLOCK, KQ_SPRING_INITIAL_BLOCKS,
                         "[Dyn] Spring pool", 0);
  s_pool_record = s_pool != 0 ? kqgMem_pools[s_pool - 1] : NULL;
  return s_pool != 0;
}

// Unlinks the spring from its body's list, if it is there.
void UnlinkFromBody(kqSpring* spring) {
  kqPhysBody* const body = spring->first != NULL ? spring->first->body : NULL;
  if (body == NULL) return;
  for (kqSpring** at = &body->springs; *at != NULL; at = &(*at)->next_of_object) {
    if (*at == spring) {
      *at = spring->next_of_object;
      return;
    }
  }
}

}  // namespace

kqSpring* kq_Spring_Create(kqPhysBody* body) {
  if (body == NULL) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  kqSpring* const spring =
      PoolReady() ? static_cast<kqSpring*>(MemPoolAlloc(s_pool, 0, NULL)) : NULL;
  if (spring == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  memset(spring, 0, sizeof *spring);
  if (s_tail != NULL) {
    s_tail->next = spring;
  } else {
    kqgSprings = spring;
  }
  s_tail = spring;
  kqSpring** at = &body->springs;
  while (*at != NULL) at = &(*at)->next_of_object;
  *at = spring;
  return spring;
}

int kq_Spring_CopyFromTemplate(kqLump* object, const kqLump* template_object) {
  if (object == NULL || object->body == NULL || template_object == NULL ||
      template_object->body == NULL)
    return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqPhysBody* const body = object->body;
  kqSpring* last = body->springs;
  while (last != NULL && last->next_of_object != NULL) last = last->next_of_object;
  const size_t from = offsetof(kqSpring, second);
  for (const kqSpring* t = template_object->body->springs; t != NULL; t = t->next_of_object) {
    kqSpring* const s = kq_Spring_Create(body);
    if (s == NULL) {
      // Nothing half made: the springs of this call go again.
      kqSpring* made = last != NULL ? last->next_of_object : body->springs;
      while (made != NULL) {
        kqSpring* const next = made->next_of_object;
        kq_Spring_Delete(made);
        made = next;
      }
      return KQ_ERROR_NO_MEMORY;
    }
    s->first = object;
    s->type = t->type;
    memcpy(reinterpret_cast<char*>(s) + from, reinterpret_cast<const char*>(t) + from,
           sizeof(kqSpring) - from);
    if (s->second != NULL) s->second = body->parent_obj;
  }
  return 0;
}

// Unlinks the spring that *at points to (previous: the spring before it, or
// NULL) from both lists and frees it.
static void DeleteAt(kqSpring** at, kqSpring* previous) {
  kqSpring* const spring = *at;
  *at = spring->next;
  if (s_tail == spring) s_tail = previous;
  if (s_pass_next == spring) s_pass_next = spring->next;
  s_deletions++;
  UnlinkFromBody(spring);
  MemPoolFree(s_pool, spring);
}

int kq_Spring_Delete(kqSpring* spring) {
  if (spring == NULL || !PoolIsOurs()) return KQ_ERROR_DYN_UNKNOWN_SPRING;
  kqSpring* previous = NULL;
  kqSpring** at = &kqgSprings;
  while (*at != NULL && *at != spring) {
    previous = *at;
    at = &(*at)->next;
  }
  if (*at == NULL) return KQ_ERROR_DYN_UNKNOWN_SPRING;
  DeleteAt(at, previous);
  return 0;
}

// One walk of the list, however many springs go.
int kq_Springs_DeleteForElement(kqLump* object) {
  if (object == NULL || !PoolIsOurs()) return 0;
  kqSpring* previous = NULL;
  kqSpring** at = &kqgSprings;
  while (*at != NULL) {
    if ((*at)->first == object || (*at)->second == object) {
      DeleteAt(at, previous);
    } else {
      previous = *at;
      at = &(*at)->next;
    }
  }
  return 0;
}

int kq_DynObject_HasActiveSpring(const kqLump* object) {
  const kqPhysBody* const body = object != NULL ? object->body : NULL;
  if (body == NULL) return 0;
  for (const kqSpring* s = body->springs; s != NULL; s = s->next_of_object)
    if (s->active != 0) return 1;
  return 0;
}

namespace {

// The pass runs ahead of the spring it runs, so that a pass over objects
// far apart in memory waits less: kLead[0] springs ahead it prefetches the
// spring record and its two lumps; kLead[1] ahead (the lumps are in by then)
// it reads their body and element words and prefetches the element and body
// lines the step reads; kLead[2] ahead it reads those lines. The reads bring
// in the address translations of the objects' pages, without which a
// prefetch may be dropped. A deletion puts the cursors back behind the
// pass's next spring.
enum { kStages = 3 };
const int kLead[kStages] = {8, 5, 2};

struct Cursors {
  kqSpring* at[kStages];
  uint32_t deletions;
};

void PrefetchLumps(const kqSpring* s) {
  if (s == NULL) return;
  const char* const record = reinterpret_cast<const char*>(s);
  __builtin_prefetch(record + 64);
  __builtin_prefetch(record + sizeof(kqSpring) - 1);
  __builtin_prefetch(s->next);  // the cursor's next step
  __builtin_prefetch(s->first);
  __builtin_prefetch(s->second);
}

// The lines of an object the step reads: the element's flags, the body from
// the mass to the dynamics matrix, its changed attributes and its needs-move
// byte.
const size_t kBodyLines[] = {offsetof(kqPhysBody, mass), offsetof(kqPhysBody, com),
                             offsetof(kqPhysBody, dyn_matrix) + sizeof(kqM34) - 1,
                             offsetof(kqPhysBody, changed_attributes),
                             offsetof(kqPhysBody, asleep)};

void PrefetchBody(const kqLump* lump) {
  if (lump == NULL) return;
  const kqDynElement* const element = lump->dyn_element;
  if (element != NULL) __builtin_prefetch(&element->flags);
  const char* const body = reinterpret_cast<const char*>(lump->body);
  if (body == NULL) return;
  for (size_t offset : kBodyLines) __builtin_prefetch(body + offset);
}

void TouchBody(const kqLump* lump) {
  if (lump == NULL) return;
  const kqDynElement* const element = lump->dyn_element;
  if (element != NULL) kq_ReadAhead_Touch(&element->flags, 0);
  const kqPhysBody* const body = lump->body;
  if (body == NULL) return;
  for (size_t offset : kBodyLines) kq_ReadAhead_Touch(body, offset);
}

// Moves the cursors on with the pass's spring s (the next one it runs); after
// a deletion they start again from s.
void Advance(Cursors* c, kqSpring* s) {
  kq_ReadAhead_Advance(c->at, kLead, &c->deletions, s_deletions, s);
  PrefetchLumps(c->at[0]);
  if (c->at[1] != NULL) {
    PrefetchBody(c->at[1]->first);
    PrefetchBody(c->at[1]->second);
  }
  if (c->at[2] != NULL) {
    TouchBody(c->at[2]->first);
    TouchBody(c->at[2]->second);
  }
}

}  // namespace

void kq_Springs_Apply(void) {
  if (!PoolIsOurs()) return;
  kqSpring* const outer = s_pass_next;  // a pass started from a callback
  Cursors cursors = {{NULL, NULL, NULL}, s_deletions - 1};
  for (kqSpring* s = kqgSprings; s != NULL; s = s_pass_next) {
    s_pass_next = s->next;
    Advance(&cursors, s);
    RunSpring(s);
  }
  s_pass_next = outer;
}
