// The spin-limit pre-solve of the collision pass.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "kq_Debug.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysCore.h"
#include "kq_PhysForce.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_PhysSolver.h"

enum { kSpinPasses = 5 };

// Joint right-hand sides this small are taken as already met.
static const float kJointSpeedFloor = 0.25f * 0.001f;

// One solve of the pre-solve: the joint rows of the ring first, then the
// spin-limit rows; both lists live on the stack of SolveSpinLimits.
struct SpinSystem {
  kqContactRow* rows[KQ_PHYS_MAX_UNKNOWNS];
  float rhs[KQ_PHYS_MAX_UNKNOWNS];
  float x[KQ_PHYS_MAX_UNKNOWNS];
  kqJointSystem* blocks[KQ_PHYS_MAX_BLOCKS];
  int joints;
  int block_count;
};

static void ResetSpin(kqPhysBody* body) {
  body->omega = body->omega_step;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) ResetSpin(child);
}

static void ResetRingSpin(kqPhysBody* ring) {
  kqPhysBody* body = ring;
  do {
    ResetSpin(body);
    body = body->ring_next;
  } while (body != NULL && body != ring);
}

// The joint speeds of the gathered blocks; a factor-only system measures
// against the speeds it was built with.
static void JointSpeeds(SpinSystem* s) {
  ComputeJointRowSpeeds(s->rhs, s->rows, s->joints);
  int at = 0;
  for (int b = 0; b < s->block_count; b++) {
    const kqJointSystem* const system = s->blocks[b];
    const int n = static_cast<int>(system->n);
    if (system->stored_speeds != NULL)
      for (int k = 0; k < n && at + k < s->joints; k++) s->rhs[at + k] -= system->stored_speeds[k];
    at += n;
  }
  for (int k = 0; k < s->joints; k++)
    if (fabsf(s->rhs[k]) < kJointSpeedFloor) s->rhs[k] = 0.0f;
}

// Solves the ring's joint rows with spin rows[0..count) (right-hand sides
// in spin_rhs), applies the impulses and moves the ring again. Answers the
// number of spin rows solved: those beyond 152 unknowns are dropped.
static int SolveRing(kqPhysBody* ring, kqContactRow* rows, const float* spin_rhs, int count,
                     SpinSystem* s) {
  s->joints = GatherJointBlocks(s->rows, ring, s->blocks, &s->block_count);
  const int nj = s->joints;
  int ns = count;
  if (nj + ns > KQ_PHYS_MAX_UNKNOWNS) ns = KQ_PHYS_MAX_UNKNOWNS - nj;
  ResetRingSpin(ring);
  JointSpeeds(s);
  for (int k = 0; k < ns; k++) {
    s->rows[nj + k] = &rows[k];
    s->rhs[nj + k] = spin_rhs[k];
  }
  const int n = nj + ns;
  for (int k = 0; k < n; k++) s->x[k] = 0.0f;
  kq_BuildConstraintSystem(kqgPhys_lcp_top - nj * (nj + 1) / 2, KQ_LCP_ROW_LENGTH, s->rows, n, nj,
                           0);
  uint8_t inactive[KQ_PHYS_MAX_UNKNOWNS];
  int inactive_count = 0;
  kq_SolveLCP(kqgPhys_lcp_top, s->rhs, s->x, n, KQ_LCP_ROW_LENGTH, inactive, &inactive_count, nj,
              ns, s->blocks, s->block_count, NULL);
  ApplyJointImpulses(s->rows, s->x, nj);
  ApplyContactImpulses(rows, s->x + nj, ns);
  ReintegrateRing(ring);
  return ns;
}

// Keeps the solved spin rows whose impulse was positive, in order, with
// right-hand side 0. Answers how many.
static int KeepPushingRows(kqContactRow* rows, float* spin_rhs, int count, const float* impulse) {
  int kept = 0;
  for (int k = 0; k < count; k++) {
    if (!(impulse[k] > 0.0f)) continue;
    if (kept != k) rows[kept] = rows[k];
    spin_rhs[kept++] = 0.0f;
  }
  return kept;
}

void SolveSpinLimits(kqPhysBody* first_body, kqContactRow* rows) {
  if (first_body == NULL) return;
  if (rows == NULL) {
    KQ_FAIL("Physics Error", "Spin limits solved into no rows");
    return;
  }
  // Without the solve's work areas (the physics memory is not set up)
  // nothing can be solved.
  if (kqgPhys_lcp_top == NULL || kqgLCP_factor_area == NULL) return;
  SpinSystem s;
  float spin_rhs[KQ_PHYS_ROW_BUFFER_ROWS];
  for (kqPhysBody* body = first_body; body != NULL; body = body->next) {
    int kept = 0;
    for (int pass = 0; pass < kSpinPasses; pass++) {
      const int count = AddSpinLimitRows(body, rows, kept, spin_rhs, NULL);
      if (count == kept) break;
      const int solved = SolveRing(body, rows, spin_rhs, count, &s);
      kept = KeepPushingRows(rows, spin_rhs, solved, s.x + s.joints);
    }
  }
}
