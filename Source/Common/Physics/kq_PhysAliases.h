// Second names of physics and dynamics functions and globals.
//
// Parts of the physics and the dynamics name some functions and globals
// differently. Each thing exists once, under the name on the right; the
// name on the left is a macro for a function and a reference for a global,
// never a second object. Include this header where the second names are
// used.
#ifndef KQ_PHYSALIASES_H
#define KQ_PHYSALIASES_H

#include "kq_BBox.h"
#include "kq_ConvexTests.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"

// ---- Globals -------------------------------------------------------------------

inline float& kqgCollision_margin = kqgPhys_tolerance2;
inline int32_t& kqgCollision_pass = kqgPhys_round;
inline float*& kqgSystem_area = kqgPhys_lcp_top;
inline uint32_t& kqgMerged_children_present = kqgPhys_ring_merged;
inline uint32_t& kqgMake_one_sided = kqgPhys_static_contact;

// ---- Jointed trees, rows and the solve -----------------------------------------------

// Counts a tree's joint rows, one hinge-with-point pair per owner.
#define CountJointRows CountTreeJointRows
// Writes a tree's joint rows; its joint system's state becomes 0, 1 or -1.
#define FillJointRows AddTreeJointRows
#define ComputeJointSpeeds ComputeJointRowSpeeds
// Solves the paired joints of a tree before a kept system is used again.
#define RefreshHingePointRows SolveChainedPairedJoints
#define RunSeparatingJointSolves ResolveSeparatingJoints
// Gathers the ring's joint blocks: at most 128 rows and 50 blocks.
#define CollectRingJointRows GatherJointBlocks
#define CarryOverRows CarryContactRows
#define ConvertStaticBodyRows MakeRowsOneSided
#define RedirectMergedRows MapRowsToMergeTargets

// ---- The collision pass ----------------------------------------------------------------

#define PrepareWorldCut kq_Phys_PrepareWorldHeightCutoff
// Start of the touching-pair bookkeeping of a pass.
#define BeginPairPass ResolveAllTouchingPairs
// End of the pass's pair bookkeeping: friction of the saved rows.
#define EndPairPass ApplySavedFriction
#define kq_Phys_MoveBody kq_Phys_WakeBody
#define kq_Phys_MarkBodyMoved kq_Phys_PutBodyToSleep

// ---- Caches and geometry ---------------------------------------------------------------

// The list of collision caches comes from the body's object list.
#define kq_DynObject_GetTemplate kq_DynObject_GetList
#define kq_DynTemplate_GetListHead kq_DynObjectList_GetCacheChain
#define RoundedFormsOverlap kq_RoundedPolyhedra_Touch
#define BoxRoundedOverlap kq_RoundedPolyhedron_TouchesBox
#define CastSegmentAtCapsule kq_Capsule_IntersectSweep

#endif
