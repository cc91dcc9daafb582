#include "kq_DynCollisionEvents.h"

#include <string.h>

#include "kq_DynBehaviours.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

namespace {

const float kSameSideCosine = 0.985f;
const float kNearPoint2 = 0.0025f;           // points nearer than 0.05 are one point
const float kSmallestTotal = 1.1920929e-7f;  // totals up to this keep their raw sums

// One row read as the two sides of an event; a world row's B side is zero.
struct RowSides {
  kqV3 point_a, normal_a, point_b, normal_b;
  kqForm* form_a;
  kqForm* form_b;
  kqFace* face;
  float impulse;
  uint32_t type;
};

// Non-zero while the list is delivered: a forgotten object's events are then
// marked dropped in place rather than removed.
int s_delivering = 0;

kqLump* ObjectOf(kqPhysBody* word) { return reinterpret_cast<kqLump*>(word); }

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

void AddScaled(kqV3* sum, float s, const kqV3& p) {
  for (int k = 0; k < 3; ++k) sum->v[k] += s * p.v[k];
}

int WantsEvents(const kqLump* object) {
  return object != NULL && (object->body->dyn_flags & KQ_DYN_FLAG_COLLISION_EVENTS) != 0;
}

// A dropped event (its object destroyed while it was being delivered) has
// no points and no objects.
int IsDropped(const kqCollisionEvent* e) { return e->count == 0; }

void ReadSides(const kqContactRow* row, RowSides* s) {
  const kqV3 zero = {{0.0f, 0.0f, 0.0f}};
  const int world = row->bodyB == NULL;
  s->point_a = row->pointA;
  s->normal_a = row->normalA;
  s->form_a = row->formA;
  // A world row's B words hold the second point, A's contact speed and the
  // edge number: nothing of a B side.
  s->point_b = world ? zero : row->pointB;
  s->normal_b = world ? zero : row->normalB;
  s->form_b = world ? NULL : row->formB.form;
  s->face = world ? row->feature.face : NULL;
  s->impulse = row->value;
  s->type = row->type;
}

// The first event of the two objects whose direction agrees with the row's,
// the same way round or (*crosswise = 1) with the objects swapped.
kqCollisionEvent* FindEvent(const kqLump* a, const kqLump* b, const RowSides& s, int* crosswise) {
  kqCollisionEvent* const events = kqgCollision_events;
  for (int i = 0; i < kqgCollision_event_count; ++i) {
    kqCollisionEvent* const e = &events[i];
    if (IsDropped(e)) continue;
    if (e->a.object == a && e->b.object == b && Dot(e->a.normal, s.normal_a) > kSameSideCosine) {
      *crosswise = 0;
      return e;
    }
    if (e->a.object == b && e->b.object == a && Dot(s.normal_b, e->a.normal) > kSameSideCosine) {
      *crosswise = 1;
      return e;
    }
  }
  return NULL;
}

void OpenSide(kqCollisionEventSide* side, kqLump* object, const kqV3& normal, const kqV3& point,
              kqForm* form, float impulse) {
  side->object = object;
  side->normal = normal;
  side->points[0] = point;
  side->mean = kqV3{{impulse * point.v[0], impulse * point.v[1], impulse * point.v[2]}};
  side->forms[0] = form;
}

void OpenEvent(kqLump* a, kqLump* b, const RowSides& s) {
  if (kqgCollision_event_count >= KQ_COLLISION_EVENT_MAX) return;
  kqCollisionEvent* const e = &kqgCollision_events[kqgCollision_event_count++];
  memset(e, 0, sizeof *e);
  e->total = s.impulse;
  e->count = 1;
  OpenSide(&e->a, a, s.normal_a, s.point_a, s.form_a, s.impulse);
  OpenSide(&e->b, b, s.normal_b, s.point_b, s.form_b, s.impulse);
  e->types[0] = static_cast<int32_t>(s.type);
  e->faces[0] = s.face;
}

int NearAnyPoint(const kqCollisionEventSide* side, int count, const kqV3& p) {
  for (int i = 0; i < count; ++i) {
    const kqV3 d = {{p.v[0] - side->points[i].v[0], p.v[1] - side->points[i].v[1],
                     p.v[2] - side->points[i].v[2]}};
    if (Dot(d, d) < kNearPoint2) return 1;
  }
  return 0;
}

// The row's A side goes into the event's block of row A's object, its B
// side into the other; every impulse counts, points only up to 10.
void MergeRow(kqCollisionEvent* e, const RowSides& s, int crosswise) {
  kqCollisionEventSide* const mine = crosswise ? &e->b : &e->a;
  kqCollisionEventSide* const other = crosswise ? &e->a : &e->b;
  if (e->count < KQ_COLLISION_EVENT_POINTS && !NearAnyPoint(mine, e->count, s.point_a)) {
    const int i = e->count++;
    mine->points[i] = s.point_a;
    mine->forms[i] = s.form_a;
    other->points[i] = s.point_b;
    other->forms[i] = s.form_b;
    e->types[i] = static_cast<int32_t>(s.type);
    e->faces[i] = s.face;
  }
  e->total += s.impulse;
  AddScaled(&mine->mean, s.impulse, s.point_a);
  AddScaled(&other->mean, s.impulse, s.point_b);
}

void CollectRow(const kqContactRow* row) {
  if (row == NULL) return;
  kqLump* const a = ObjectOf(row->bodyA);
  kqLump* const b = ObjectOf(row->bodyB);
  // The flags are read through the bodies: an object without one is skipped.
  if (a == NULL || a->body == NULL) return;
  if (b != NULL && b->body == NULL) return;
  if (!WantsEvents(a) && !WantsEvents(b)) return;
  if (kq_ContactRow_IsConstraint(row)) return;
  RowSides s;
  ReadSides(row, &s);
  int crosswise = 0;
  if (kqCollisionEvent* const e = FindEvent(a, b, s, &crosswise))
    MergeRow(e, s, crosswise);
  else
    OpenEvent(a, b, s);
}

void FinishMeans(kqCollisionEvent* e) {
  if (!(e->total > kSmallestTotal)) return;
  for (int k = 0; k < 3; ++k) {
    e->a.mean.v[k] /= e->total;
    e->b.mean.v[k] /= e->total;
  }
}

uint32_t SubstanceIndex(uint32_t s) { return s < KQ_SUBSTANCE_SLOTS ? s : 0; }

// A body side's substance: its form's, or when that holds none the object's.
uint32_t SideSubstance(const kqForm* form, const kqLump* object) {
  const uint32_t s = form != NULL ? kq_Form_GetSubstance(form) : 0;
  return s != 0 ? s : SubstanceIndex(object->body->substance);
}

// The world side's substance: the face's material's; 0 without either.
uint32_t FaceSubstance(const kqFace* face) {
  if (face == NULL || face->material == NULL) return 0;
  return SubstanceIndex(face->material->substance);
}

// Both objects still have their bodies and the event was not dropped; the
// callbacks and triggers may take either away.
int StillDeliverable(const kqCollisionEvent* e) {
  if (IsDropped(e) || e->a.object->body == NULL) return 0;
  return e->b.object == NULL || e->b.object->body != NULL;
}

void DeliverEvent(kqCollisionEvent* e) {
  for (int i = 0; i < e->count; ++i) {
    if (!StillDeliverable(e)) return;
    const uint32_t sa = SideSubstance(e->a.forms[i], e->a.object);
    const uint32_t sb = e->b.object != NULL ? SideSubstance(e->b.forms[i], e->b.object)
                                            : FaceSubstance(e->faces[i]);
    kqSubstanceCallback callback_a = NULL;
    kqSubstanceCallback callback_b = NULL;
    kq_Substance_PairCallbacks(sa, sb, &callback_a, &callback_b);
    if (callback_a != NULL) callback_a(e);
    if (callback_b != NULL && !IsDropped(e)) callback_b(e);
  }
  if (!StillDeliverable(e)) return;
  kqTriggerType* const collision = kqgTrigger_types[KQ_TRIGGER_COLLISION];
  kq_Trigger_FireForObject(e->a.object, collision);
  if (e->b.object != NULL && !IsDropped(e)) kq_Trigger_FireForObject(e->b.object, collision);
}

int NamesObject(const kqCollisionEvent* e, const kqLump* object) {
  return e->a.object == object || e->b.object == object;
}

}  // namespace

int CollectCollisionEvents(kqContactRow** rows, int count) {
  const int answer = kqgDyn_contact_hook != NULL ? kqgDyn_contact_hook(rows, count) : 0;
  if (rows == NULL || kqgCollision_events == NULL) return answer;
  for (int i = 0; i < count; ++i) CollectRow(rows[i]);
  return answer;
}

void ProcessCollisionEvents(void) {
  kqCollisionEvent* const events = kqgCollision_events;
  const int count = kqgCollision_event_count;
  if (events == NULL || count <= 0) {
    kqgCollision_event_count = 0;
    return;
  }
  s_delivering = 1;
  for (int i = 0; i < count; ++i) FinishMeans(&events[i]);
  if (kqgDyn_collision_events_hook != NULL) kqgDyn_collision_events_hook(count, events);
  for (int i = 0; i < count; ++i) DeliverEvent(&events[i]);
  s_delivering = 0;
  kqgCollision_event_count = 0;
}

void kq_CollisionEvents_ForgetObject(const kqLump* object) {
  kqCollisionEvent* const events = kqgCollision_events;
  if (object == NULL || events == NULL) return;
  int kept = 0;
  for (int i = 0; i < kqgCollision_event_count; ++i) {
    kqCollisionEvent* const e = &events[i];
    if (!NamesObject(e, object)) {
      if (!s_delivering && kept != i) memcpy(&events[kept], e, sizeof *e);
      ++kept;
      continue;
    }
    if (s_delivering) {
      // The delivery walks the list by index: keep the slot, drop its contents.
      e->count = 0;
      e->a.object = NULL;
      e->b.object = NULL;
      ++kept;
    }
  }
  kqgCollision_event_count = kept;
}
