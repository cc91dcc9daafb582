// Contact gathering and ring growth.
#include "kq_PhysGather.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_BBox.h"
#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_Matrix.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysLimits.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysContactLocal.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"

// Collision-callback answers the gathering acts on.
enum { KQ_ANSWER_DROP = 11, KQ_ANSWER_RETEST = 12 };

// Two bodies with proximity rows that separate faster than this get none.
static const float kProximitySeparation = 0.25f;

static int CountOk(int count) {
  if (count >= 0 && count <= KQ_PHYS_ROW_BUFFER_ROWS) return 1;
  KQ_FAIL("Physics Error", "Contact gathering after %d rows", count);
  return 0;
}

static int Immovable(const kqPhysBody* body) {
  const uint32_t both = KQ_BODY_INFINITE_INERTIA | KQ_BODY_INFINITE_MASS;
  return (body->flags & both) == both;
}

// ---- World contacts ------------------------------------------------------------------------

// The height below which children are visited: the body's swept bottom
// plus its margin when the cut is on; *on 0 when it is off.
static float WorldCut(const kqPhysBody* body, int* on) {
  *on = (body->flags & KQ_BODY_ROOT_SWEPT_CACHE) && body->height_margin != 0.0f;
  return body->swept_box.min.v[1] + body->height_margin;
}

// The cache the body collides with, updated; NULL when it has no world.
static kqCollisionCache* WorldCache(kqPhysBody* body) {
  if ((body->flags & KQ_BODY_SHARED_CACHE) && body->parent != NULL) {
    body->cache = body->parent->cache;
    if (body->cache == NULL || body->cache->world == NULL) return NULL;
    if (body->flags & KQ_BODY_NO_WORLD_FACES) return NULL;
    return body->cache;
  }
  if (body->cache == NULL || body->cache->world == NULL || Immovable(body)) return NULL;
  UpdateCollisionCache(body);
  return body->cache;
}

static int OwnWorldContacts(kqPhysBody* body, kqContactRow* rows, int count) {
  if (body->flags & KQ_BODY_NO_WORLD_CONTACTS) return count;
  if ((body->flags & KQ_BODY_NO_WORLD_WHILE_PLACED) && body->placement == KQ_BODY_PLACED)
    return count;
  if (body->world_joint != NULL && body->world_joint->kind == KQ_JOINT_WELDED &&
      !(body->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT))
    return count;
  if (WorldCache(body) != NULL && count <= KQ_PHYS_OBJECT_ROWS_LIMIT) {
    const int32_t n = kq_Phys_CollideBodyWithWorld(body, rows, count);
    if (n > 0) {
      if (body->placement == KQ_BODY_PLACED) kq_Phys_CallCollisionCallBack(body, NULL);
      if (body->island == 0) SetIsland(body, (uint16_t)kqgPhys_next_island++);
      count += n;
    }
  }
  if (body->extra_rows_callback != NULL && count < KQ_PHYS_ROW_BUFFER_ROWS) {
    int32_t extra = body->extra_rows_callback(body->lump, &rows[count]);
    // The callback may fill the buffer, never more; a negative answer is 0.
    if (extra < 0) extra = 0;
    if (extra > KQ_PHYS_ROW_BUFFER_ROWS - count) extra = KQ_PHYS_ROW_BUFFER_ROWS - count;
    count += extra;
  }
  return count;
}

int GatherWorldContacts(kqPhysBody* body, kqContactRow* rows, int count,
                        const kqContactCollector* collector) {
  if (body == NULL || rows == NULL || !CountOk(count)) return count;
  // A body that left the physics during the pass gathers nothing.
  if (body->leaving) return count;
  count = OwnWorldContacts(body, rows, count);
  int cut_on = 0;
  const float cut = WorldCut(body, &cut_on);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    if (!cut_on || child->swept_box.min.v[1] < cut)
      count = GatherWorldContacts(child, rows, count, collector);
  return count;
}

// ---- Proximity rows ------------------------------------------------------------------------

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

static kqV3 CentreAt(const kqPhysBody* body, const kqM34* pose) {
  kqV3 c;
  kq_M34_TransformPoint(&c, &body->com, pose);
  return c;
}

// The unit direction from c to a: between the start centres, else between
// the trial centres, else world +y.
static kqV3 ProximityDirection(const kqPhysBody* a, const kqPhysBody* c) {
  kqV3 d;
  kqV3 ca = CentreAt(a, &a->dyn_matrix), cc = CentreAt(c, &c->dyn_matrix);
  kq_V3_Sub(&d, &ca, &cc);
  float len2 = Dot(&d, &d);
  if (!(len2 > 0.0f)) {
    ca = CentreAt(a, a->transform);
    cc = CentreAt(c, c->transform);
    kq_V3_Sub(&d, &ca, &cc);
    len2 = Dot(&d, &d);
  }
  if (!(len2 > 0.0f) || !isfinite(len2)) return kqV3{{0.0f, 1.0f, 0.0f}};
  kq_V3_Scale(&d, &d, 1.0f / sqrtf(len2));
  return d;
}

static kqV3 AlongAxes(const kqV3* v, const kqM34* pose) {
  return kqV3{{Dot(v, &pose->row[0]), Dot(v, &pose->row[1]), Dot(v, &pose->row[2])}};
}

int AddProximityRows(kqPhysBody* a, kqPhysBody* candidates, kqContactRow* rows, int count,
                     const kqContactCollector* collector) {
  if (a == NULL || rows == NULL || !CountOk(count) || a->transform == NULL) return count;
  kqPhysBody* first_body = a;
  while (first_body->prev != NULL) first_body = first_body->prev;
  for (kqPhysBody* c = candidates; c != NULL && c->parent == NULL; c = c->pending_next) {
    if (c == a || c->proximity_radius == 0.0f || c->transform == NULL) continue;
    const kqV3 ta = CentreAt(a, a->transform), tc = CentreAt(c, c->transform);
    kqV3 d;
    kq_V3_Sub(&d, &ta, &tc);
    const float reach = a->proximity_radius + c->proximity_radius;
    if (!(Dot(&d, &d) < reach * reach)) continue;
    const kqV3 n = ProximityDirection(a, c);
    kqV3 rel;
    kq_V3_Sub(&rel, &c->velocity, &a->velocity);
    if (!(Dot(&rel, &n) > -kProximitySeparation)) continue;
    if (count >= KQ_PHYS_ROW_BUFFER_ROWS) break;
    kqContactRow* row = &rows[count++];
    memset(row, 0, sizeof *row);
    row->bodyA = a;
    row->bodyB = c;
    row->type = KQ_ROW_VERTEX_FACE;
    row->normalA = AlongAxes(&n, &a->dyn_matrix);
    row->normalB = AlongAxes(&n, &c->dyn_matrix);
    if (a->placement == KQ_BODY_PLACED) kq_Phys_CallCollisionCallBack(a, c);
    if (c->placement == KQ_BODY_PLACED) kq_Phys_CallCollisionCallBack(c, a);
    if (c->asleep) kq_Phys_WakeBody(c, first_body);
    JoinRings(a, c, collector);
    a->contact_kinds |= KQ_CONTACT_PROXIMITY;
    c->contact_kinds |= KQ_CONTACT_PROXIMITY;
  }
  return count;
}

// ---- Body contacts -------------------------------------------------------------------------

static int BoxesMeet(const kqPhysBody* a, const kqPhysBody* c) {
  return kq_Phys_BoxIsFinite(&a->box) && kq_Phys_BoxIsFinite(&c->box) &&
         kq_BBox_Overlaps(&a->box, &c->box);
}

// Links c's descendants, depth first, into the candidate list right after c.
static void LinkDescendants(kqPhysBody* c) {
  kqPhysBody* after = c;
  kqPhysBody* rest = c->pending_next;
  for (kqPhysBody* d = c->first_child; d != NULL;) {
    after->pending_next = d;
    after = d;
    if (d->first_child != NULL) {
      d = d->first_child;
      continue;
    }
    while (d != NULL && d != c && d->next == NULL) d = d->parent;
    d = (d == NULL || d == c) ? NULL : d->next;
  }
  after->pending_next = rest;
}

// Two awake bodies whose shape boxes lay within the margin of each other at
// the start of the step were touching there, even when their trial poses
// move apart: a support still at its falling trial pose under a body
// already stopped on another support. Sleepers, placed bodies and bodies
// acting as the world join a ring only through rows.
static int TouchedAtStart(const kqPhysBody* a, const kqPhysBody* c) {
  if (a->asleep || c->asleep || a->placement == KQ_BODY_PLACED || c->placement == KQ_BODY_PLACED)
    return 0;
  if ((a->flags | c->flags) & KQ_BODY_ACTS_AS_WORLD) return 0;
  if (a->shape == NULL || c->shape == NULL) return 0;
  if (a->island != 0 && a->island == c->island) return 0;
  const float m = kqgPhys_tolerance2;
  kqBBox grown = a->shape->bounds;
  for (int k = 0; k < 3; k++) {
    grown.min.v[k] -= m;
    grown.max.v[k] += m;
  }
  return kq_BBox_IntersectsTransformedBox(&grown, &c->shape->bounds, &a->dyn_matrix,
                                          &c->dyn_matrix);
}

struct Gathering {
  kqContactRow* rows;
  kqPhysBody* first_body;
  const kqContactCollector* collector;
};

// The rows of a against candidate c; answers the new count.
static int TestCandidate(const Gathering& g, kqPhysBody* a, kqPhysBody* c, int count) {
  if (c == a || !kq_Phys_MayCollide(a, c) || !BoxesMeet(a, c)) return count;
  int retested = 0;
  int descendants_linked = 0;
  for (;;) {
    if (count >= KQ_PHYS_OBJECT_ROWS_LIMIT) return count;
    const int32_t n = kq_Phys_CollideBodies(a, c, g.rows, count);
    if (n <= 0) return count;
    if (a->placement == KQ_BODY_PLACED) {
      const int32_t answer = kq_Phys_CallCollisionCallBack(a, c);
      if (answer == KQ_ANSWER_DROP) return count;
      if (answer != KQ_COLLISION_NO_CHANGE) {
        // Asked again at most once; a second such answer drops the rows.
        if (retested) return count;
        retested = 1;
        continue;
      }
    }
    if (c->placement == KQ_BODY_PLACED) {
      const int32_t answer = kq_Phys_CallCollisionCallBack(c, a);
      if (answer == KQ_ANSWER_RETEST) StampBodyChanged(c);
      if (answer != KQ_COLLISION_NO_CHANGE) return count;
    }
    // A body acting as the world takes the one-sided rows; one met as the
    // candidate does not join the ring.
    if (a->flags & KQ_BODY_ACTS_AS_WORLD) kqgPhys_static_contact = 1;
    if (c->flags & KQ_BODY_ACTS_AS_WORLD) {
      kqgPhys_static_contact = 1;
    } else {
      if (c->asleep) {
        int32_t answer = KQ_COLLISION_NO_CHANGE;
        if (c->collision_callback != NULL) answer = c->collision_callback(c->lump, a->lump);
        if (answer == KQ_ANSWER_DROP) return count;
        if (answer == KQ_ANSWER_RETEST && !retested) {
          if (!descendants_linked) LinkDescendants(c);
          descendants_linked = 1;
          retested = 1;
          continue;
        }
        kq_Phys_WakeBody(c, g.first_body);
      }
      JoinRings(a, c, g.collector);
    }
    kqgPhys_energy_before = 0.0f;
    return count + n;
  }
}

// Pairs inside the tree of a: every two bodies of it of which neither is
// the other's parent, with overlapping boxes, not both mutually exclusive.
static int TreePairs(const Gathering& g, kqPhysBody* a, int count) {
  if (a->flags & KQ_BODY_NO_TREE_PAIRS) return count;
  const int before = count;
  // Preorder walk of the subtree of a; each body against every later one.
  for (kqPhysBody* x = a; x != NULL;) {
    kqPhysBody* y = x;
    for (;;) {
      // Next in preorder after y within a's subtree.
      if (y->first_child != NULL) {
        y = y->first_child;
      } else {
        while (y != a && y->next == NULL) y = y->parent;
        y = y == a ? NULL : y->next;
      }
      if (y == NULL) break;
      if (y->parent == x || x->parent == y) continue;
      if (!kq_Phys_MayCollide(x, y) || !BoxesMeet(x, y)) continue;
      if ((x->flags & y->flags) & KQ_BODY_NO_MUTUAL_COLLISION) continue;
      if (count >= KQ_PHYS_OBJECT_ROWS_LIMIT) return count;
      count += kq_Phys_CollideBodies(x, y, g.rows, count);
    }
    if (x->first_child != NULL) {
      x = x->first_child;
    } else {
      while (x != a && x->next == NULL) x = x->parent;
      x = x == a ? NULL : x->next;
    }
  }
  if (count > before && a->placement == KQ_BODY_PLACED) kq_Phys_CallCollisionCallBack(a, NULL);
  return count;
}

// The jointed descendants of a, at every depth, against the candidates
// whose boxes meet their swept boxes.
static int ChildrenAgainstCandidates(const Gathering& g, kqPhysBody* a, kqPhysBody* candidates,
                                     int count) {
  for (kqPhysBody* child = a->first_child; child != NULL; child = child->next) {
    if (child->parent_joint == NULL) continue;
    for (kqPhysBody* c = candidates; c != NULL; c = c->pending_next)
      if (c != child && kq_BBox_Overlaps(&c->box, &child->swept_box))
        count = TestCandidate(g, child, c, count);
    count = ChildrenAgainstCandidates(g, child, candidates, count);
  }
  return count;
}

static int AgainstCandidates(const Gathering& g, kqPhysBody* a, kqPhysBody* candidates, int count) {
  for (kqPhysBody* c = candidates; c != NULL; c = c->pending_next)
    count = TestCandidate(g, a, c, count);
  return ChildrenAgainstCandidates(g, a, candidates, count);
}

int GatherObjectContacts(kqPhysBody* a, int count, kqPhysBody* first_body, kqContactRow* rows,
                         const kqContactCollector* collector) {
  if (a == NULL || rows == NULL || !CountOk(count)) return count;
  if (count >= KQ_PHYS_OBJECT_ROWS_LIMIT || a->leaving) return count;
  kqPhysBody* candidates = NULL;
  FindCandidates(a, first_body, &candidates);
  if (a->proximity_radius != 0.0f) {
    const int with = AddProximityRows(a, candidates, rows, count, collector);
    if (with > count) return with;
  }
  if ((int16_t)a->changed_round < (int16_t)kqgPhys_round) a->checked_round = (int16_t)kqgPhys_round;
  const Gathering g = {rows, first_body, collector};
  count = TreePairs(g, a, count);
  return AgainstCandidates(g, a, candidates, count);
}

// ---- The ring --------------------------------------------------------------------------------

void JoinTouchingGroup(kqPhysBody** first_body, kqPhysBody* root,
                       const kqContactCollector* collector) {
  if (root == NULL || root->asleep || root->leaving) return;
  kqPhysBody* first = first_body != NULL ? *first_body : NULL;
  kqPhysBody* b = root;
  do {
    kqPhysBody* candidates = NULL;
    if (!b->leaving) FindCandidates(b, first, &candidates);
    for (kqPhysBody* c = candidates; c != NULL; c = c->pending_next) {
      if (c == b || c->leaving || !kq_Phys_MayCollide(b, c) || !BoxesMeet(b, c)) continue;
      if (TouchedAtStart(b, c)) JoinRings(b, c, collector);
    }
    // Bodies joined after b are visited in turn.
    b = b->ring_next;
  } while (b != NULL && b != root);
}

int GatherRingContacts(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                       const kqContactCollector* collector) {
  if (root == NULL || rows == NULL) return 0;
  kqPhysBody* first = first_body != NULL ? *first_body : NULL;
  int count = 0;
  kqPhysBody* b = root;
  do {
    kq_Phys_PrepareWorldHeightCutoff(b);
    if ((int16_t)b->changed_round >= (int16_t)b->checked_round)
      count = GatherWorldContacts(b, rows, count, collector);
    kqPhysBody* const remembered = b->ring_next;
    count = GatherObjectContacts(b, count, first, rows, collector);
    // Bodies joined right after b get their world contacts in this round.
    for (kqPhysBody* j = b->ring_next; j != remembered && j != NULL; j = j->ring_next) {
      kq_Phys_PrepareWorldHeightCutoff(j);
      count = GatherWorldContacts(j, rows, count, collector);
    }
    b = remembered;
  } while (b != NULL && b != root);
  return AddRingLimitRows(root, rows, count, KQ_PHYS_ROW_BUFFER_ROWS, collector);
}

// ---- Friction rows ---------------------------------------------------------------------------

int32_t kqgPhys_friction_island = 0;
int32_t kqgPhys_friction_round = 0;

// Below this |d . contact velocity| a world contact holds by static friction.
static const float kStaticSlide = 0.25f * 0.5f;
// Two bodies: the least impulse (per kg of the lighter), slip and response.
static const float kPairImpulsePerKg = 0.04f;
static const float kPairSlip = 0.1f * 0.01f;
static const float kPairResponse = 0.0001f;
// An older friction row this close in direction at the same point is dropped.
static const float kSameDirection = 0.7f;

// A contact row of the previous round that may carry friction.
static int FrictionSource(const kqContactRow* row) {
  const uint32_t type = row->type;
  if (type & (KQ_ROW_BIT_ANGULAR | KQ_ROW_BIT_FINISHED)) return 0;
  return type != KQ_ROW_CORE && type != KQ_ROW_LINEAR && type != KQ_ROW_LINEAR_WEAK &&
         type != KQ_ROW_FIXED_SPEED && row->bodyA != NULL;
}

// The inverse mass a unit impulse along d at point p (body frame) meets.
static float Response(const kqPhysBody* body, const kqV3& p, const kqV3& d) {
  const kqV3 t = kqphys::Cross(p, d);
  return body->inverse_mass + kqphys::Dot(kqphys::Mul(body->inverse_moments, t), t);
}

static kqV3 PointVelocity(const kqPhysBody* body, const kqV3& p) {
  return kqphys::Add(kqphys::Cross(body->omega, p), body->body_velocity);
}

static kqV3 Tangential(const kqV3& u, const kqV3& n) {
  return kqphys::Sub(u, kqphys::Scale(n, kqphys::Dot(u, n)));
}

static int WorldFrictionRow(const kqContactRow* src, kqContactRow* row, float* rhs) {
  const kqPhysBody* const A = src->bodyA;
  if (!(A->rest_speed2 <= 1.0f)) return 0;
  const kqV3 slip = Tangential(PointVelocity(A, src->pointA), src->normalA);
  const float speed = sqrtf(kqphys::Dot(slip, slip));
  if (!(speed > 0.0f) || !kqphys::IsFinite(speed)) return 0;
  const kqV3 d = kqphys::Scale(slip, -1.0f / speed);
  const uint32_t sA = kqphys::BodySideSubstance(src->formA, A);
  const uint32_t sW = kqphys::FaceSubstance(src->feature.face);
  const float mu = fabsf(kqphys::Dot(d, src->pointB)) <= kStaticSlide
                       ? kq_Substance_PairStaticFriction(sA, sW)
                       : kq_Substance_PairFriction(sA, sW);
  const float impulse = src->value;
  if (!(speed * 0.5f < Response(A, src->pointA, d) * impulse * mu)) return 0;
  memset(row, 0, sizeof *row);
  row->fraction = 1.0f;
  row->bodyA = src->bodyA;
  row->feature.face = src->feature.face;
  row->type = KQ_ROW_CORE;
  row->formA = src->formA;
  row->formB = src->formB;
  row->pointA = src->pointA;
  row->normalA = d;
  row->pointB.v[0] = mu * impulse;
  *rhs = speed;
  return 1;
}

// Drops an older friction row between the same bodies at the same point
// pushing along nearly the same line.
static void DropLikeFrictionRow(kqContactRow* rows, int count, const kqContactRow* src,
                                const kqV3& d) {
  for (int i = 0; i < count; i++) {
    kqContactRow* const r = &rows[i];
    if (r->type != KQ_ROW_CORE || r->bodyA != src->bodyA || r->bodyB != src->bodyB ||
        memcmp(&r->pointA, &src->pointA, sizeof r->pointA) != 0)
      continue;
    if (fabsf(kqphys::Dot(r->normalA, d)) > kSameDirection) r->type |= KQ_ROW_BIT_FINISHED;
  }
}

static int PairFrictionRow(kqContactRow* rows, int count, const kqContactRow* src, float* rhs) {
  kqPhysBody* const A = src->bodyA;
  kqPhysBody* const B = src->bodyB;
  const float impulse = src->value;
  const float lighter = A->mass < B->mass ? A->mass : B->mass;
  if (!(impulse >= kPairImpulsePerKg * lighter)) return 0;
  const kqV3 uA = kqphys::DirToWorld(PointVelocity(A, src->pointA), A->dyn_matrix);
  const kqV3 uB = kqphys::DirToWorld(PointVelocity(B, src->pointB), B->dyn_matrix);
  const kqV3 n = kqphys::DirToWorld(src->normalA, A->dyn_matrix);
  const kqV3 slip = Tangential(kqphys::Sub(uA, uB), n);
  const float speed = sqrtf(kqphys::Dot(slip, slip));
  if (!(speed >= kPairSlip) || !kqphys::IsFinite(speed)) return 0;
  const kqV3 d = kqphys::Scale(slip, -1.0f / speed);
  const kqV3 dA = kqphys::DirToFrame(d, A->dyn_matrix);
  const kqV3 dB = kqphys::DirToFrame(d, B->dyn_matrix);
  const float k = Response(A, src->pointA, dA) + Response(B, src->pointB, dB);
  if (!(fabsf(k) >= kPairResponse)) return 0;
  const float mu = kq_Substance_PairFriction(kqphys::BodySideSubstance(src->formA, A),
                                             kqphys::BodySideSubstance(src->formB.form, B));
  const float stop = speed / k;
  if (!(stop <= impulse) || !(stop <= mu * impulse)) return 0;
  DropLikeFrictionRow(rows, count, src, dA);
  kqContactRow* const row = &rows[count];
  memset(row, 0, sizeof *row);
  row->fraction = 1.0f;
  row->bodyA = A;
  row->bodyB = B;
  row->feature.budget = mu * impulse;
  row->type = KQ_ROW_CORE;
  row->formA = src->formA;
  row->formB = src->formB;
  row->pointA = src->pointA;
  row->normalA = dA;
  row->pointB = src->pointB;
  row->normalB = dB;
  *rhs = speed;
  return 1;
}

// Counts the friction rounds of the current root: a new island handed out
// means a new root, whose count starts again.
static int FrictionRoundOpen(void) {
  if (kqgPhys_friction_island != kqgPhys_next_island) {
    kqgPhys_friction_island = kqgPhys_next_island;
    kqgPhys_friction_round = 0;
  }
  return kqgPhys_friction_round++ < kqgPhys_friction_rounds;
}

int AddFrictionRows(kqContactRow* rows, int count, float* rhs, const kqContactRow* previous_rows,
                    int previous_count) {
  if (kqgPhys_friction_rounds <= 0) return count;
  if (!CountOk(count)) return count;
  if (rows == NULL || rhs == NULL || previous_count < 0 ||
      previous_count > KQ_PHYS_ROW_BUFFER_ROWS || (previous_count > 0 && previous_rows == NULL)) {
    KQ_FAIL("Physics Error", "Friction rows from %d rows", previous_count);
    return count;
  }
  if (!FrictionRoundOpen()) return count;
  for (int i = 0; i < previous_count && count < KQ_PHYS_ROW_BUFFER_ROWS; i++) {
    const kqContactRow* const src = &previous_rows[i];
    if (!FrictionSource(src)) continue;
    if (src->bodyB == NULL)
      count += WorldFrictionRow(src, &rows[count], &rhs[count]);
    else
      count += PairFrictionRow(rows, count, src, &rhs[count]);
  }
  return count;
}

// ---- Friction budgets -------------------------------------------------------------------------

// A world friction row keeps its budget in its second point.
static float* Budget(kqContactRow* row) {
  return row->bodyB != NULL ? &row->feature.budget : &row->pointB.v[0];
}

int ClampFrictionBudgets(kqContactRow** rows, int count, int first, float* solution) {
  if (rows == NULL || solution == NULL || count <= 0 || first < 0) return 0;
  float ratio = 2.0f;
  int winner = -1;
  for (int i = 0; i < count; i++) {
    const float impulse = solution[first + i];
    if (rows[i]->type != KQ_ROW_CORE || !(impulse > 0.0f)) continue;
    float* budget = Budget(rows[i]);
    const float r = *budget / impulse;
    if (r < 1.0f && r < ratio) {
      ratio = r;
      winner = i;
    }
    *budget -= impulse;
  }
  if (winner < 0) return 0;
  for (int i = 0; i < count; i++) {
    const float impulse = solution[first + i];
    if (rows[i]->type == KQ_ROW_CORE && impulse > 0.0f)
      *Budget(rows[i]) += (1.0f - ratio) * impulse;
  }
  for (int i = 0; i < first + count; i++) solution[i] *= ratio;
  *Budget(rows[winner]) = 0.0f;
  return 1;
}
