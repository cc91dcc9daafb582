// The world contact list, ring energy and the maths-error report.
#include "kq_PhysWorldColl.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContactFrames.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysMemory.h"

kqWorldCollisionState kqgWorld_collision;

namespace {

enum { kListRows = 4 };

// The duplicate rule: squared distances and normal cosines.
constexpr float kSamePlace2 = 0.0005f;
constexpr float kOppositePlace2 = 0.0045f;
constexpr float kAlike = 0.95f;
// A line joint keeps contacts whose world normal lies along its line.
constexpr float kAlongLine = 0.5f;
// Contacts nearer a point joint's anchor than this beyond the shape's reach
// are dropped (ten times the collision tolerance).
constexpr float kAnchorMargin = 0.1f;

uint32_t s_maths_error_reported;

// The world joint that filters the body's contacts, or NULL.
const kqPhysJoint* FilteringJoint(const kqPhysBody* body) {
  if (body->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT) return NULL;
  if (body->world_joint) return body->world_joint;
  if ((body->flags & KQ_BODY_MERGED) && body->merge_root) return body->merge_root->world_joint;
  return NULL;
}

// The largest distance, over the axes, from the anchor to the nearer face
// of the shape's box.
float ShapeReach(const kqPhysBody* body, const kqV3* anchor) {
  if (body->shape == NULL) return 0.0f;
  const kqBBox* box = &body->shape->bounds;
  float reach = 0.0f;
  for (int k = 0; k < 3; k++) {
    const float to_max = fabsf(box->max.v[k] - anchor->v[k]);
    const float to_min = fabsf(box->min.v[k] - anchor->v[k]);
    const float nearer = to_max < to_min ? to_max : to_min;
    if (nearer > reach) reach = nearer;
  }
  return reach;
}

// 1 when the body's world joint takes the contact away.
int JointDropsContact(const kqPhysBody* body, const kqV3* point, const kqV3* normal) {
  const kqPhysJoint* joint = FilteringJoint(body);
  if (joint == NULL) return 0;
  const int kind = KQ_JOINT_LINEAR_KIND(joint->kind);
  if (kind == KQ_JOINT_LINEAR_LINE) {
    kqV3 w;
    kq_V3_MulM33(&w, normal, &body->dyn_matrix);
    if (fabsf(kq_Phys_Dot(&w, &joint->parent_hinge_axis)) > kAlongLine) return 0;
  } else if (kind != KQ_JOINT_LINEAR_POINT) {
    return 0;
  }
  if (body->flags & KQ_BODY_MERGED) return 1;
  const float near = kAnchorMargin + ShapeReach(body, &joint->anchor);
  for (int k = 0; k < 3; k++)
    if (!(fabsf(point->v[k] - joint->anchor.v[k]) < near)) return 0;
  return 1;
}

// The first held row that is the same contact as rel with this normal, or -1.
int SameContact(const kqContactRow* rows, int held, const kqV3* rel, const kqV3* normal) {
  for (int j = 0; j < held; j++) {
    kqV3 e;
    kq_Phys_Sub(&e, &rows[j].pointA, rel);
    const float d2 = kq_Phys_Dot(&e, &e);
    if (!(d2 < kOppositePlace2)) continue;
    const float c = kq_Phys_Dot(&rows[j].normalA, normal);
    if ((c > kAlike && d2 < kSamePlace2) || c < -kAlike) return j;
  }
  return -1;
}

// Moves rows[from .. to - 1] one place up (to from + 1 .. to).
void MoveUp(kqContactRow* rows, int from, int to) {
  if (to > from) memmove(&rows[from + 1], &rows[from], (size_t)(to - from) * sizeof *rows);
}

void WriteWorldRow(kqContactRow* row, float t, const kqV3* rel, const kqV3* normal,
                   kqPhysBody* body, uint32_t type, kqFace* face, const kqV3* second) {
  row->fraction = t;
  row->bodyA = body;
  row->bodyB = NULL;
  row->feature.face = face;
  row->formA = kqgWorld_collision.form;
  row->formB.edge = kqgWorld_collision.feature;
  row->pointA = *rel;
  row->normalA = *normal;
  if (second) row->pointB = *second;
  row->type = type;
}

int FiniteContact(const kqV3* point, const kqV3* normal, const kqV3* second) {
  const float second_part = second ? kq_Phys_NonFinitePart(second) : 0.0f;
  return kq_Phys_NonFinitePart(point) + kq_Phys_NonFinitePart(normal) + second_part == 0.0f;
}

const char* LumpName(const kqPhysBody* body) {
  if (body == NULL || body->lump == NULL) return "";
  const char* name = kq_Lump_GetName(body->lump);
  return name ? name : "";
}

}  // namespace

int AddWorldContact(kqContactRow* rows, float t, const kqV3* point, const kqV3* normal, int held,
                    kqPhysBody* body, uint32_t type, kqFace* face, const kqV3* second) {
  const int usable = rows && point && normal && body && held >= 0 && held <= kListRows;
  KQ_CHECK(usable, KQ_PHYS_CHECK_TITLE,
           "AddWorldContact: no rows, point, normal or body, or %d held", held);
  if (!usable) return held;
  if (JointDropsContact(body, point, normal)) return held;
  kqV3 rel;
  kq_Phys_Sub(&rel, point, &body->com);
  // A contact that is not finite sorts nowhere, like a fraction that is
  // not a number.
  const float key = FiniteContact(&rel, normal, second) ? t : NAN;

  const int same = SameContact(rows, held, &rel, normal);
  if (same >= 0) {
    if (!(key < rows[same].fraction)) return held;
    int place = same;
    while (place > 0 && rows[place - 1].fraction > key) place--;
    MoveUp(rows, place, same);
    WriteWorldRow(&rows[place], t, &rel, normal, body, type, face, second);
    return held;
  }

  // The appended sentinel is an empty slot every valid fraction sorts before.
  const int grown = held < kListRows ? held + 1 : kListRows;
  int place = 0;
  while (place < held && !(rows[place].fraction > key)) place++;
  if (place == held && !(held < kListRows && kqgWorld_list_sentinel > key)) {
    const float last = held < kListRows ? kqgWorld_list_sentinel : rows[kListRows - 1].fraction;
    if (last == kqgWorld_list_sentinel) {
      ReportMathsError(KQ_MATHS_ERROR_WORLD, body, NULL, type, t);
      kq_PhysError(KQ_PHYS_ERROR_NAN, "Nan in physics(1)");
    }
    return held;
  }
  // The rows behind the place move up (with 4 held the last falls out); the
  // empty slot moves up with them and lies just behind the list.
  MoveUp(rows, place, held < kListRows ? held : kListRows - 1);
  if (grown < kListRows) rows[grown].fraction = kqgWorld_list_sentinel;
  WriteWorldRow(&rows[place], t, &rel, normal, body, type, face, second);
  return grown;
}

int AddWorldContactFromRecord(const kqContactRow* record, kqPhysBody* body, uint32_t type,
                              int held) {
  KQ_CHECK(record && kqgWorld_collision.rows, KQ_PHYS_CHECK_TITLE,
           "AddWorldContactFromRecord: no record, or no world collision running");
  if (!(record && kqgWorld_collision.rows)) return held;
  return AddWorldContact(kqgWorld_collision.rows, record->fraction, &record->pointA,
                         &record->normalA, held, body, type, kqgWorld_collision.record_face, NULL);
}

// ---- Energy -----------------------------------------------------------------------

float BodyEnergyTerm(const kqPhysBody* body) {
  const kqV3* v = &body->velocity;
  const kqV3* w = &body->omega;
  const kqV3* I = &body->moments;
  return body->mass * (v->v[0] * v->v[0] + v->v[1] * v->v[1] + v->v[2] * v->v[2]) +
         I->v[0] * w->v[0] * w->v[0] + I->v[1] * w->v[1] * w->v[1] + I->v[2] * w->v[2] * w->v[2];
}

float BodyTreeEnergy(kqPhysBody* body, float* mass) {
  *mass += body->mass;
  float energy = (body->flags & KQ_BODY_MERGED) ? 0.0f : BodyEnergyTerm(body);
  for (kqPhysBody* child = body->first_child; child; child = child->next)
    energy += BodyTreeEnergy(child, mass);
  return energy;
}

float kq_PhysBody_KineticEnergy(kqPhysBody* ring) {
  KQ_CHECK(ring != NULL, KQ_PHYS_CHECK_TITLE, "kq_PhysBody_KineticEnergy: no body");
  if (ring == NULL) return 0.0f;
  float energy = 0.0f, mass = 0.0f;
  kqPhysBody* body = ring;
  do {
    energy += BodyTreeEnergy(body, &mass);
    body = body->ring_next;
  } while (body && body != ring);
  if (!(mass > 0.0f) || !isfinite(mass)) return 0.0f;
  return energy / mass;
}

// ---- Maths-error report -----------------------------------------------------------------

void ReportMathsError(int kind, kqPhysBody* body, kqPhysBody* other, uint32_t type,
                      float fraction) {
  if (s_maths_error_reported) return;
  kq_LogPrintf("Maths Error %d", kind);
  kq_LogPrintf("o1=%s o2=%s", LumpName(body), other ? LumpName(other) : "world");
  kq_LogPrintf("Fraction %f Type %d", (double)fraction, (int)type);
  s_maths_error_reported = 1;
}
