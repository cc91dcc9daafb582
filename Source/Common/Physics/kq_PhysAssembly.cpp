// The packed constraint matrix, joint blocks and merged-row mapping.
#include "kq_PhysAssembly.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_PhysAliases.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysJoints.h"

using namespace kqphys;

kqContactRow* kqgMerged_rows_saved = NULL;
int kqgMerged_rows_saved_count = 0;

namespace {

// What row j's velocity reads of its bodies: v_j = jlA . vA + jaA . wA
// - (jlB . vB + jaB . wB).
struct RowJacobian {
  const kqPhysBody* A;
  const kqPhysBody* B;
  int one_sided;
  kqV3 jlA, jaA, jlB, jaB;
};

// A body moved by a unit impulse of the row being built.
struct Mover {
  const kqPhysBody* body;
  kqV3 lin, ang;
  float sign;
  int honours_one_sided;  // a type-12 row's bodyB does not see it
};

struct Side {
  kqPhysBody* body;
  kqV3 lin, ang;
  kqPhysBody* partner;  // NULL without a pair
  kqV3 partner_lin, partner_ang;
  float pair_impulse;
};

}  // namespace

static RowJacobian JacobianOf(const kqContactRow* S) {
  RowJacobian J;
  J.A = S->bodyA;
  J.B = S->bodyB;
  J.one_sided = S->type == KQ_ROW_ONE_SIDED;
  if (S->type & KQ_ROW_BIT_ANGULAR) {
    J.jlA = Zero3();
    J.jaA = S->normalA;
    J.jlB = Zero3();
    J.jaB = S->normalB;
  } else {
    J.jlA = S->normalA;
    J.jaA = Cross(S->pointA, S->normalA);
    J.jlB = S->normalB;
    J.jaB = Cross(S->pointB, S->normalB);
  }
  return J;
}

// One body side of a linear row: I^-1 (r x n) and (1/m) n.
static void BodyRowResponse(const kqPhysBody* body, const kqV3& point, const kqV3& normal,
                            kqV3* lin, kqV3* ang) {
  *ang = Mul(body->inverse_moments, Cross(point, normal));
  *lin = Scale(normal, body->inverse_mass);
}

// The pair's reaction to side s's response (lin, ang): the pair impulse mu
// that cancels the constraint velocities the response causes is added to
// the side's body and taken from its partner.
static void PairReaction(Side* s) {
  kqPairGeometry g;
  s->partner = NULL;
  if (!kq_JointPair_Geometry(s->body, &g)) return;
  const int is_child = g.child == s->body;
  const kqV3& r = is_child ? g.rC : g.rP;
  const kqV3& n = is_child ? g.nC : g.nP;
  const kqV3& a1 = is_child ? g.a1 : g.a1P;
  const kqV3& a2 = is_child ? g.a2 : g.a2P;
  const kqV3& pr = is_child ? g.rP : g.rC;
  const kqV3& pn = is_child ? g.nP : g.nC;
  const kqV3& pa1 = is_child ? g.a1P : g.a1;
  const kqV3& pa2 = is_child ? g.a2P : g.a2;
  kqPhysBody* const partner = is_child ? g.partner : g.child;
  // The constraint velocity change the response causes, as the pair's
  // child sees it (the partner's side enters with the opposite sign), and
  // mu = that change times K^-1, the impulse on the side's own body.
  const float sign = is_child ? -1.0f : 1.0f;
  const float e0 = sign * Dot(n, Add(s->lin, Cross(s->ang, r)));
  const float e1 = sign * Dot(a1, s->ang);
  const float e2 = sign * Dot(a2, s->ang);
  const float* const Ki = g.cp->Kinv;
  const float side = is_child ? 1.0f : -1.0f;
  const float m0 = side * (e0 * Ki[0] + e1 * Ki[3] + e2 * Ki[6]);
  const float m1 = side * (e0 * Ki[1] + e1 * Ki[4] + e2 * Ki[7]);
  const float m2 = side * (e0 * Ki[2] + e1 * Ki[5] + e2 * Ki[8]);
  const kqV3 torque = Add(Add(Cross(r, Scale(n, m0)), Scale(a1, m1)), Scale(a2, m2));
  s->lin = Add(s->lin, Scale(n, m0 * s->body->inverse_mass));
  s->ang = Add(s->ang, Mul(s->body->inverse_moments, torque));
  const kqV3 ptorque = Add(Add(Cross(pr, Scale(pn, m0)), Scale(pa1, m1)), Scale(pa2, m2));
  s->partner = partner;
  s->partner_lin = Scale(pn, -m0 * partner->inverse_mass);
  s->partner_ang = Neg(Mul(partner->inverse_moments, ptorque));
  s->pair_impulse = m0;
}

static void PairReactionLinear(Side* s) { PairReaction(s); }
static void PairReactionAngular(Side* s) { PairReaction(s); }

static void StoreSide(const Side& s, kqV3* response, float partner_words[4]) {
  *response = s.ang;
  if (s.partner != NULL) {
    partner_words[0] = s.partner_ang.v[0];
    partner_words[1] = s.partner_ang.v[1];
    partner_words[2] = s.partner_ang.v[2];
    partner_words[3] = s.pair_impulse;
  } else {
    memset(partner_words, 0, 4 * sizeof(float));
  }
}

static int AddMovers(const Side& s, float sign, int honours, Mover* movers, int count) {
  movers[count++] = Mover{s.body, s.lin, s.ang, sign, honours};
  if (s.partner != NULL) movers[count++] = Mover{s.partner, s.partner_lin, s.partner_ang, sign, 0};
  return count;
}

// The movers of a linear row: its sides' responses after the pairs'
// reactions, with the one-sided and yielding rules applied.
static int LinearRowMovers(kqContactRow* R, Mover* movers) {
  kqPhysBody* const A = R->bodyA;
  kqPhysBody* const B = R->type == KQ_ROW_ONE_SIDED ? NULL : R->bodyB;
  Side a = {A, {}, {}, NULL, {}, {}, 0.0f};
  BodyRowResponse(A, R->pointA, R->normalA, &a.lin, &a.ang);
  PairReactionLinear(&a);
  int use_a = 1, use_b = B != NULL;
  Side b = {B, {}, {}, NULL, {}, {}, 0.0f};
  if (B != NULL) {
    BodyRowResponse(B, R->pointB, R->normalB, &b.lin, &b.ang);
    PairReactionLinear(&b);
    const int a_yields = (A->flags2 & KQ_BODY2_YIELDING) != 0;
    const int b_yields = (B->flags2 & KQ_BODY2_YIELDING) != 0;
    if (a_yields != b_yields) {
      Side& still = a_yields ? b : a;
      still.lin = still.ang = Zero3();
      still.partner = NULL;
      (a_yields ? use_b : use_a) = 0;
    }
  }
  StoreSide(a, &R->responseA, R->partnerA);
  if (B != NULL) {
    StoreSide(b, &R->responseB, R->partnerB);
  } else {
    R->responseB = Zero3();
    memset(R->partnerB, 0, sizeof R->partnerB);
  }
  int count = 0;
  if (use_a) count = AddMovers(a, 1.0f, 1, movers, count);
  if (use_b) count = AddMovers(b, -1.0f, 1, movers, count);
  return count;
}

// The movers of an angular row: I^-1 n on each side, no linear part.
static int BuildAngularRowLine(kqContactRow* R, Mover* movers) {
  kqPhysBody* const A = R->bodyA;
  kqPhysBody* const B = R->bodyB;
  Side a = {A, Zero3(), Mul(A->inverse_moments, R->normalA), NULL, {}, {}, 0.0f};
  PairReactionAngular(&a);
  StoreSide(a, &R->responseA, R->partnerA);
  int count = AddMovers(a, 1.0f, 0, movers, 0);
  if (B != NULL) {
    Side b = {B, Zero3(), Mul(B->inverse_moments, R->normalB), NULL, {}, {}, 0.0f};
    PairReactionAngular(&b);
    StoreSide(b, &R->responseB, R->partnerB);
    count = AddMovers(b, -1.0f, 0, movers, count);
  } else {
    R->responseB = Zero3();
    memset(R->partnerB, 0, sizeof R->partnerB);
  }
  return count;
}

static float Entry(const Mover* movers, int count, const RowJacobian& S) {
  float sum = 0.0f;
  for (int k = 0; k < count; k++) {
    const Mover& X = movers[k];
    if (X.body == S.A) {
      sum += X.sign * (Dot(X.lin, S.jlA) + Dot(X.ang, S.jaA));
    } else if (X.body == S.B && !(X.honours_one_sided && S.one_sided)) {
      sum -= X.sign * (Dot(X.lin, S.jlB) + Dot(X.ang, S.jaB));
    }
  }
  return sum;
}

void kq_BuildConstraintSystem(float* base, int /*rowLength*/, kqContactRow** rows, int n,
                              int first, int /*unused*/) {
  if (n > KQ_PHYS_MAX_UNKNOWNS || n < 0 || first < 0 || first > n) {
    KQ_FAIL("Physics Error", "Constraint system of %d rows from row %d", n, first);
    return;
  }
  if (first == n) return;
  if (base == NULL || rows == NULL) {
    KQ_FAIL("Physics Error", "Constraint system of %d rows without its matrix or rows", n);
    return;
  }
  for (int j = 0; j < n; j++) {
    if (rows[j] == NULL || rows[j]->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Constraint row %d has no row or no body", j);
      return;
    }
  }
  RowJacobian jac[KQ_PHYS_MAX_UNKNOWNS];
  for (int j = 0; j < n; j++) jac[j] = JacobianOf(rows[j]);
  for (int i = first; i < n; i++) {
    kqContactRow* const R = rows[i];
    Mover movers[4];
    const int count =
        (R->type & KQ_ROW_BIT_ANGULAR) ? BuildAngularRowLine(R, movers) : LinearRowMovers(R, movers);
    float* const line = base + i * (i + 1) / 2;
    for (int j = 0; j <= i; j++) line[j] = Entry(movers, count, jac[j]);
  }
}

//--------------------------------------------------------------------------
// Joint blocks
//--------------------------------------------------------------------------

int GatherJointBlocks(kqContactRow** rows, kqPhysBody* ring, kqJointSystem** blocks,
                      int* blockCount) {
  if (blockCount) *blockCount = 0;
  if (ring == NULL) return 0;
  if (rows == NULL || blocks == NULL || blockCount == NULL) {
    KQ_FAIL("Physics Error", "Joint blocks gathered into no list");
    return 0;
  }
  int m = 0;
  kqPhysBody* body = ring;
  do {
    if (body->joint_system != NULL) {
      const int count = body->joint_row_count;
      if (m + count > KQ_PHYS_MAX_JOINT_UNKNOWNS || *blockCount >= KQ_PHYS_MAX_BLOCKS) break;
      if (count > 0 && body->joint_rows == NULL) {
        KQ_FAIL("Physics Error", "A joint system of %d rows without its rows", count);
        break;
      }
      blocks[(*blockCount)++] = body->joint_system;
      for (int k = 0; k < count; k++) rows[m++] = body->joint_rows + k;
    }
    body = body->ring_next;
  } while (body != NULL && body != ring);
  return m;
}

//--------------------------------------------------------------------------
// Rows of merged children
//--------------------------------------------------------------------------

// Moves one side (point relative to the centre, direction) from a merged
// body onto its row owner through both start poses.
static void MapSide(kqPhysBody** body, kqV3* point, kqV3* normal) {
  const kqPhysBody* const from = *body;
  kqPhysBody* const to = from->merge_root;
  if (!(from->flags & KQ_BODY_MERGED) || to == NULL) return;
  const kqV3 world = PointToWorld(Add(*point, from->com), from->dyn_matrix);
  *point = Sub(PointToFrame(world, to->dyn_matrix), to->com);
  *normal = DirToFrame(DirToWorld(*normal, from->dyn_matrix), to->dyn_matrix);
  *body = to;
}

void MapRowsToMergeTargets(kqContactRow** rows, int count) {
  if (!kqgMerged_children_present || count <= 0) return;
  if (rows == NULL) {
    KQ_FAIL("Physics Error", "%d merged rows without their list", count);
    return;
  }
  kqContactRow* const saved = static_cast<kqContactRow*>(
      MemStackAlloc(KQ_MEM_TEMP_STACK, static_cast<uint32_t>(count) * sizeof(kqContactRow), 0));
  if (saved == NULL) return;
  kqgMerged_rows_saved = saved;
  kqgMerged_rows_saved_count = count;
  for (int i = 0; i < count; i++) {
    kqContactRow* const R = rows[i];
    saved[i] = *R;
    MapSide(&R->bodyA, &R->pointA, &R->normalA);
    if (R->bodyB != NULL) MapSide(&R->bodyB, &R->pointB, &R->normalB);
  }
}

void RestoreMergedRows(kqContactRow** rows, int count) {
  kqContactRow* const saved = kqgMerged_rows_saved;
  if (saved == NULL) return;
  const int n = count < kqgMerged_rows_saved_count ? count : kqgMerged_rows_saved_count;
  for (int i = 0; rows != NULL && i < n; i++) {
    kqContactRow* const R = rows[i];
    if (static_cast<int8_t>(R->type & 0xFF) < 0) continue;
    memcpy(R, &saved[i], offsetof(kqContactRow, responseA));
    R->pointB = saved[i].pointB;
    R->normalB = saved[i].normalB;
  }
  MemStackFree(KQ_MEM_TEMP_STACK, saved);
  kqgMerged_rows_saved = NULL;
  kqgMerged_rows_saved_count = 0;
}
