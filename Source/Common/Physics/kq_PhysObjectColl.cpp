// The contact list of a pair of bodies and its contact builders.
#include "kq_PhysObjectColl.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContactFrames.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysMemory.h"
#include "kq_PhysWorldColl.h"

// Turns touching points found in the frames of two bodies into contact rows, kept in order of time
// in a short list. The three builders at the end bring their points to the surfaces and the normal
// into world space, then all go through AddObjectContact, which finds the place, shifts later rows
// and has the slot filled. The shared state record must be set up for the pair beforehand: it
// supplies the row list to the builders and the forms to each row.
kqObjectCollisionState kqgObject_collision;

namespace {

enum { kListRows = 4 };

// The points arrive in their own body's frame, so only the centre of mass is subtracted; the
// normal arrives in world space and is turned into both start frames. Forms are picked by
// comparing body1 with the pair, so callers may pass the bodies in either order; a body1 that is
// neither counts as the first.
void WriteObjectRow(kqContactRow* row, kqPhysBody* body1, float t, const kqV3* p1, const kqV3* p2,
                    const kqV3* normal, kqPhysBody* body2, uint32_t kind) {
  const kqObjectCollisionState& state = kqgObject_collision;
  const int first_is_a = body1 == state.body_a || body1 != state.body_b;
  row->fraction = t;
  row->bodyA = body1;
  row->bodyB = body2;
  row->feature.face = NULL;
  row->type = kind;
  row->formA = first_is_a ? state.form_a : state.form_b;
  row->formB.form = first_is_a ? state.form_b : state.form_a;
  kq_Phys_Sub(&row->pointA, p1, &body1->com);
  kq_Phys_IntoFrame(&row->normalA, normal, &body1->dyn_matrix);
  kq_Phys_Sub(&row->pointB, p2, &body2->com);
  kq_Phys_IntoFrame(&row->normalB, normal, &body2->dyn_matrix);
}

// (1 - t) (v into the body's start frame) + t (v into its end frame).
kqV3 BlendedIntoBody(const kqV3* v, const kqPhysBody* body, float t) {
  kqV3 start, end, out;
  kq_V3_MulM33Transposed(&start, v, &body->dyn_matrix);
  kq_V3_MulM33Transposed(&end, v, kq_PhysBody_EndPose(body));
  for (int i = 0; i < 3; i++) out.v[i] = (1.0f - t) * start.v[i] + t * end.v[i];
  return out;
}

// Repeats the checked condition as its answer, so that a caller leaves its count alone should the
// check return.
int StateListReady(const char* who) {
  KQ_CHECK(kqgObject_collision.rows != NULL, KQ_PHYS_CHECK_TITLE, "%s: no body collision running",
           who);
  return kqgObject_collision.rows != NULL;
}

}  // namespace

int AddObjectContact(kqContactRow* list, kqPhysBody* body1, float t, const kqV3* p1, const kqV3* p2,
                     const kqV3* world_normal, int count, kqPhysBody* body2, uint32_t kind) {
  const int usable =
      list && body1 && body2 && p1 && p2 && world_normal && count >= 0 && count <= kListRows;
  KQ_CHECK(usable, KQ_PHYS_CHECK_TITLE,
           "AddObjectContact: no list, body, point or normal, or a count of %d", count);
  if (!usable) return count;
  const int finite =
      kq_Phys_NonFinitePart(p1) + kq_Phys_NonFinitePart(p2) + kq_Phys_NonFinitePart(world_normal) ==
      0.0f;
  // A NaN key makes the comparisons below false, so a contact with a bad point or normal runs to
  // the end of the list and is refused there like a bad fraction.
  const float key = finite ? t : NAN;
  // While the list has room an empty slot (the sentinel) ends it.
  const int grown = count < kListRows ? count + 1 : kListRows;
  int place = 0;
  while (place < count && !(list[place].fraction > key)) place++;
  // Written as a negated "greater than" so that NaN fails along with fractions of 2.0 or more.
  if (place == count && !(count < kListRows && kqgObject_list_sentinel > key)) {
    const float last = count < kListRows ? kqgObject_list_sentinel : list[kListRows - 1].fraction;
    if (last == kqgObject_list_sentinel) {
      ReportMathsError(KQ_MATHS_ERROR_BODIES, body1, body2, kind, t);
      kq_PhysError(KQ_PHYS_ERROR_NAN, "Nan in physics(2)");
    }
    return count;
  }
  // The rows behind the place move down (with 4 held the last drops off);
  // the empty slot moves down with them and lies just behind the list.
  const int moved_to = count < kListRows ? count : kListRows - 1;
  // With 3 rows at 0.1, 0.4 and 0.6 and a new 0.3, place is 1 and moved_to 3, so two rows move;
  // with 4 held, moved_to is still 3 and the fourth is overwritten.
  if (moved_to > place)
    memmove(&list[place + 1], &list[place], (size_t)(moved_to - place) * sizeof *list);
  if (grown < kListRows) list[grown].fraction = kqgObject_list_sentinel;
  WriteObjectRow(&list[place], body1, t, p1, p2, world_normal, body2, kind);
  return grown;
}

int AddSweptContact(const kqContactRow* record, kqPhysBody* body1, kqPhysBody* body2, int count) {
  KQ_CHECK(record != NULL, KQ_PHYS_CHECK_TITLE, "AddSweptContact: no record");
  if (record == NULL || !StateListReady("AddSweptContact")) return count;
  return AddObjectContact(kqgObject_collision.rows, body1, record->fraction, &record->pointA,
                          &record->pointB, &record->normalA, count, body2, KQ_ROW_VERTEX_FACE);
}

// The normal points from X towards Y, hence the opposite signs: Y's point is c less rY along n,
// X's is q plus rX along it. X needs the world normal turned into its own blended frame, because n
// is only valid in Y's.
int AddRoundedContact(int count, kqPhysBody* Y, float t, float rY, float rX, kqPhysBody* X,
                      const kqV3* c, const kqV3* n, const kqV3* q) {
  KQ_CHECK(Y && X && c && n && q, KQ_PHYS_CHECK_TITLE,
           "AddRoundedContact: no body, point or normal");
  if (!(Y && X && c && n && q) || !StateListReady("AddRoundedContact")) return count;
  kqV3 p, start, end, N, q_contact;
  kq_V3_AddScaled(&p, c, n, -rY);
  kq_V3_MulM33(&start, n, &Y->dyn_matrix);
  kq_V3_MulM33(&end, n, kq_PhysBody_EndPose(Y));
  for (int i = 0; i < 3; i++) N.v[i] = (1.0f - t) * start.v[i] + t * end.v[i];
  const kqV3 toward_x = BlendedIntoBody(&N, X, t);
  kq_V3_AddScaled(&q_contact, q, &toward_x, rX);
  return AddObjectContact(kqgObject_collision.rows, Y, t, &p, &q_contact, &N, count, X,
                          KQ_ROW_ROUNDED_CORES);
}

// Here the normal points from the sphere towards P, so the sphere's point is s moved by r along
// it.
void AddSphereFaceContact(const kqV3* point, float t, float r, kqPhysBody* P, kqPhysBody* S,
                          const kqV3* n, const kqV3* s) {
  KQ_CHECK(point && P && S && n && s, KQ_PHYS_CHECK_TITLE,
           "AddSphereFaceContact: no body, point or normal");
  if (!(point && P && S && n && s) || !StateListReady("AddSphereFaceContact")) return;
  kqV3 N, toward_s, sphere_point;
  kq_PhysBody_BlendDirection(&N, n, P, t);
  kq_PhysBody_BlendIntoBody(&toward_s, &N, S, t);
  kq_V3_AddScaled(&sphere_point, s, &toward_s, r);
  kqgObject_collision.count =
      AddObjectContact(kqgObject_collision.rows, P, t, point, &sphere_point, &N,
                       kqgObject_collision.count, S, KQ_ROW_SPHERE_POLYHEDRON);
}
