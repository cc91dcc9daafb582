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

// What row j's velocity reads of its bodies, B's part negated:
// v_j = JA . (vA, wA) + JB . (vB, wB). B[0] is bodyB as the row's partners
// see it; B[1] as the row's own bodies do (none for a one-sided row).
struct RowJacobian {
  const kqPhysBody* A;
  const kqPhysBody* B[2];
  float JA[6];
  float JB[6];
};

// A body moved by a unit impulse of the row being built: its linear and
// angular velocity changes, signed, and which bodyB it sees.
struct Mover {
  const kqPhysBody* body;
  float W[6];
  int strict;  // 1: a one-sided row's bodyB does not count
};

struct Side {
  kqPhysBody* body;
  kqV3 lin, ang;
  kqPhysBody* partner;  // NULL without a pair
  kqV3 partner_lin, partner_ang;
  float pair_impulse;
};

}  // namespace

static inline void Put6(float* out, const kqV3& a, const kqV3& b) {
  for (int k = 0; k < 3; k++) {
    out[k] = a.v[k];
    out[3 + k] = b.v[k];
  }
}
static inline void Put6Negated(float* out, const kqV3& a, const kqV3& b) {
  for (int k = 0; k < 3; k++) {
    out[k] = -a.v[k];
    out[3 + k] = -b.v[k];
  }
}
static inline void Put6Signed(float* out, const kqV3& a, const kqV3& b, int negate) {
  if (negate) {
    Put6Negated(out, a, b);
  } else {
    Put6(out, a, b);
  }
}

static inline void JacobianOf(const kqContactRow* S, RowJacobian* out) {
  RowJacobian& J = *out;
  J.A = S->bodyA;
  J.B[0] = S->bodyB;
  J.B[1] = S->type == KQ_ROW_ONE_SIDED ? NULL : S->bodyB;
  if (S->type & KQ_ROW_BIT_ANGULAR) {
    Put6(J.JA, Zero3(), S->normalA);
    Put6Negated(J.JB, Zero3(), S->normalB);
  } else {
    Put6(J.JA, S->normalA, Cross(S->pointA, S->normalA));
    Put6Negated(J.JB, S->normalB, Cross(S->pointB, S->normalB));
  }
}

// One body side of a linear row: I^-1 (r x n) and (1/m) n, with r x n
// (rn) taken from the row's Jacobian.
static inline void BodyRowResponse(const kqPhysBody* body, const kqV3& rn, const kqV3& normal,
                                   kqV3* lin, kqV3* ang) {
  *ang = Mul(body->inverse_moments, rn);
  *lin = Scale(normal, body->inverse_mass);
}

// The pair's reaction to side s's response (lin, ang): the pair impulse mu
// that cancels the constraint velocities the response causes is added to
// the side's body and taken from its partner.
static void PairReaction(Side* s) {
  kqPairGeometry g;
  s->partner = NULL;
  if (!HasPair(s->body) || !kq_JointPair_Geometry(s->body, &g)) return;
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

static inline void PairReactionLinear(Side* s) {
  if (HasPair(s->body)) PairReaction(s);
}
static inline void PairReactionAngular(Side* s) {
  if (HasPair(s->body)) PairReaction(s);
}

static inline void StoreSide(const Side& s, kqV3* response, float partner_words[4]) {
  *response = s.ang;
  if (s.partner != NULL) {
    partner_words[0] = s.partner_ang.v[0];
    partner_words[1] = s.partner_ang.v[1];
    partner_words[2] = s.partner_ang.v[2];
    partner_words[3] = s.pair_impulse;
  } else {
    partner_words[0] = partner_words[1] = partner_words[2] = partner_words[3] = 0.0f;
  }
}

static inline int AddMovers(const Side& s, int negate, int strict, Mover* movers, int count) {
  Mover& own = movers[count++];
  own.body = s.body;
  Put6Signed(own.W, s.lin, s.ang, negate);
  own.strict = strict;
  if (s.partner != NULL) {
    Mover& partner = movers[count++];
    partner.body = s.partner;
    Put6Signed(partner.W, s.partner_lin, s.partner_ang, negate);
    partner.strict = 0;
  }
  return count;
}

// A side that takes nothing from the row.
static inline void Still(Side* s) {
  s->lin = s->ang = Zero3();
  s->partner = NULL;
}

// The movers of a linear row: its sides' responses after the pairs'
// reactions, with the one-sided and yielding rules applied.
static int LinearRowMovers(kqContactRow* R, const RowJacobian& J, Mover* movers) {
  kqPhysBody* const A = R->bodyA;
  kqPhysBody* const B = R->type == KQ_ROW_ONE_SIDED ? NULL : R->bodyB;
  Side a, b;
  a.body = A;
  a.partner = NULL;
  BodyRowResponse(A, V3(J.JA[3], J.JA[4], J.JA[5]), R->normalA, &a.lin, &a.ang);
  PairReactionLinear(&a);
  int use_a = 1, use_b = B != NULL;
  b.body = B;
  b.partner = NULL;
  if (B != NULL) {
    BodyRowResponse(B, V3(-J.JB[3], -J.JB[4], -J.JB[5]), R->normalB, &b.lin, &b.ang);
    PairReactionLinear(&b);
    const int a_yields = (A->flags2 & KQ_BODY2_YIELDING) != 0;
    const int b_yields = (B->flags2 & KQ_BODY2_YIELDING) != 0;
    if (a_yields && !b_yields) {
      Still(&b);
      use_b = 0;
    } else if (b_yields && !a_yields) {
      Still(&a);
      use_a = 0;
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
  if (use_a) count = AddMovers(a, 0, 1, movers, count);
  if (use_b) count = AddMovers(b, 1, 1, movers, count);
  return count;
}

// The movers of an angular row: I^-1 n on each side, no linear part.
static int BuildAngularRowLine(kqContactRow* R, Mover* movers) {
  kqPhysBody* const A = R->bodyA;
  kqPhysBody* const B = R->bodyB;
  Side a;
  a.body = A;
  a.lin = Zero3();
  a.ang = Mul(A->inverse_moments, R->normalA);
  a.partner = NULL;
  PairReactionAngular(&a);
  StoreSide(a, &R->responseA, R->partnerA);
  int count = AddMovers(a, 0, 0, movers, 0);
  if (B != NULL) {
    Side b;
    b.body = B;
    b.lin = Zero3();
    b.ang = Mul(B->inverse_moments, R->normalB);
    b.partner = NULL;
    PairReactionAngular(&b);
    StoreSide(b, &R->responseB, R->partnerB);
    count = AddMovers(b, 1, 0, movers, count);
  } else {
    R->responseB = Zero3();
    memset(R->partnerB, 0, sizeof R->partnerB);
  }
  return count;
}

static inline float Dot6(const float* a, const float* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

// Entries (i, 0..i) of one line for C movers. The movers are copied into
// the call so that the stores into the line cannot be taken to change them.
template <int C>
static void FillLine(float* line, int count, const Mover* given, const RowJacobian* jac) {
  Mover movers[C];
  for (int k = 0; k < C; k++) movers[k] = given[k];
  for (int j = 0; j < count; j++) {
    const RowJacobian& S = jac[j];
    float sum = 0.0f;
    for (int k = 0; k < C; k++) {
      const Mover& X = movers[k];
      if (X.body == S.A) {
        sum += Dot6(X.W, S.JA);
      } else if (X.body == S.B[X.strict]) {
        sum += Dot6(X.W, S.JB);
      }
    }
    line[j] = sum;
  }
}

static void FillLine(float* line, int count, const Mover* movers, int mover_count,
                     const RowJacobian* jac) {
  switch (mover_count) {
    case 1: FillLine<1>(line, count, movers, jac); break;
    case 2: FillLine<2>(line, count, movers, jac); break;
    case 3: FillLine<3>(line, count, movers, jac); break;
    default: FillLine<4>(line, count, movers, jac); break;
  }
}

void kq_BuildConstraintSystem(float* base, int /*rowLength*/, kqContactRow** rows, int n, int first,
                              int /*unused*/) {
  if (n > KQ_PHYS_MAX_TREE_ROWS || n < 0 || first < 0 || first > n) {
    KQ_FAIL("Physics Error", "Constraint system of %d rows from row %d", n, first);
    return;
  }
  if (first == n) return;
  if (base == NULL || rows == NULL) {
    KQ_FAIL("Physics Error", "Constraint system of %d rows without its matrix or rows", n);
    return;
  }
  RowJacobian jac[KQ_PHYS_MAX_TREE_ROWS];
  for (int j = 0; j < n; j++) {
    if (rows[j] == NULL || rows[j]->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Constraint row %d has no row or no body", j);
      return;
    }
    JacobianOf(rows[j], &jac[j]);
  }
  for (int i = first; i < n; i++) {
    kqContactRow* const R = rows[i];
    Mover movers[4];
    const int count = (R->type & KQ_ROW_BIT_ANGULAR) ? BuildAngularRowLine(R, movers)
                                                     : LinearRowMovers(R, jac[i], movers);
    FillLine(base + i * (i + 1) / 2, i + 1, movers, count, jac);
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
  for (int i = 0; rows != NULL && i < count; i++) {
    if (rows[i] == NULL || rows[i]->bodyA == NULL) rows = NULL;
  }
  if (rows == NULL) {
    KQ_FAIL("Physics Error", "%d merged rows without their list or a row", count);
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
    if (R == NULL || static_cast<int8_t>(R->type & 0xFF) < 0) continue;
    memcpy(R, &saved[i], offsetof(kqContactRow, responseA));
    R->pointB = saved[i].pointB;
    R->normalB = saved[i].normalB;
  }
  MemStackFree(KQ_MEM_TEMP_STACK, saved);
  kqgMerged_rows_saved = NULL;
  kqgMerged_rows_saved_count = 0;
}
