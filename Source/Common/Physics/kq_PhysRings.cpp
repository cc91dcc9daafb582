// Rings, islands, boxes, candidates and spin limits.
#include "kq_PhysRings.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>

#include "kq_BBox.h"
#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_Shapes.h"

void StampBodyChanged(kqPhysBody* body) {
  if (body == NULL) return;
  const int16_t round = (int16_t)kqgPhys_round;
  body->changed_round = round;
  body->checked_round = 0;
  for (kqPhysBody* up = body->parent; up != NULL && up->changed_round != round; up = up->parent) {
    up->changed_round = round;
    up->checked_round = 0;
  }
}

void SetIsland(kqPhysBody* body, uint16_t island) {
  if (body == NULL) return;
  body->island = island;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    if (child->parent_joint != NULL) SetIsland(child, island);
}

static kqPhysBody* JointedTop(kqPhysBody* body) {
  while (body->parent_joint != NULL && body->parent != NULL) body = body->parent;
  return body;
}

static uint16_t NewIsland(void) { return (uint16_t)kqgPhys_next_island++; }

// Links the ring of b (b a ring of one or a whole ring) in after a.
static void SpliceAfter(kqPhysBody* a, kqPhysBody* b) {
  kqPhysBody* b_last = b;
  while (b_last->ring_next != b) b_last = b_last->ring_next;
  b_last->ring_next = a->ring_next;
  a->ring_next = b;
}

void JoinRings(kqPhysBody* a, kqPhysBody* b, const kqContactCollector* collector) {
  if (a == NULL || b == NULL) return;
  a = JointedTop(a);
  b = JointedTop(b);
  if (b->flags & KQ_BODY_HAS_MERGED) kqgPhys_ring_merged = 1;
  if (a == b) return;
  kqPhysBody* body = b;
  do {
    if (body->crush_callback != NULL) kqgPhys_ring_has_crush = 1;
    body = body->ring_next;
  } while (body != b);
  if (a->island == 0 && b->island != 0) {
    SetIsland(a, b->island);
    SpliceAfter(b, a);
  } else if (a->island == 0) {
    const uint16_t island = NewIsland();
    SetIsland(a, island);
    SetIsland(b, island);
    SpliceAfter(a, b);
  } else if (b->island == 0) {
    SetIsland(b, a->island);
    SpliceAfter(a, b);
  } else if (a->island == b->island) {
    return;
  } else {
    body = b;
    do {
      SetIsland(body, a->island);
      body = body->ring_next;
    } while (body != b);
    SpliceAfter(a, b);
  }
  if (collector != NULL && collector->ring_join != NULL) collector->ring_join(a, b);
}

// ---- The sorted copy ---------------------------------------------------------------------------

namespace {

// The copy in columns, one entry per root of the mirrored chain: the start x,
// the six bounds of the swept box and the body. A box that is not finite is
// stored as NaN throughout, so that it overlaps nothing, as the swept-box
// test answers.
enum { COL_X, COL_MIN_X, COL_MIN_Y, COL_MIN_Z, COL_MAX_X, COL_MAX_Y, COL_MAX_Z, COLUMNS };

float* s_col[COLUMNS] = {};
kqPhysBody** s_bodies = NULL;
int s_count = 0;
int s_capacity = 0;
int s_valid = 0;
int s_hint = -1;     // the entry found last
int s_disorder = 0;  // neighbouring entries whose x are not in order (or NaN)
int s_built = 0;     // entries of the last build (their bodies may be gone since)

// The neighbour lists of the copy: for entry i, the entries before it whose
// boxes overlap its own, s_low[s_low_first[i] .. s_low_first[i + 1]), and
// those after it, s_up[s_up_first[i] .. s_up_first[i + 1]), each ascending.
// One sweep finds every pair once, for windows as wide as either body's
// search would use with the reaches of the sweep. A root boxed again whose
// entry changes is noted, up to KQ_LISTS_MOVED of them, with its box of the
// sweep; a search that such a root could touch, by either box, reads the
// window instead. Entries shifted, more roots changed or other reaches drop
// the lists until the copy is built again.
// A pile whose bodies overlap more than KQ_LISTS_PAIRS_PER_ENTRY others each
// on average is searched by the window: its lists would take too much room.
enum { KQ_LISTS_MOVED = 8, KQ_LISTS_PAIRS_PER_ENTRY = 64 };

struct MovedEntry {
  int index;
  float bounds[6];  // min x, y, z, max x, y, z of the sweep
};

int* s_low = NULL;
int* s_up = NULL;
int s_pair_capacity = 0;
int* s_low_first = NULL;
int* s_up_first = NULL;
float* s_suffix_low = NULL;  // the lowest window start of the entries from i on
float* s_packed = NULL;      // the bounds four entries to a block, for the sweep
int s_list_capacity = 0;
int s_lists = 0;     // the lists are in step with the copy
int s_swept = 0;     // the sweep ran (or failed) for this build
int s_searches = 0;  // searches through the copy since it was built
float s_sweep_max_reach = 0.0f;
float s_sweep_min_reach = 0.0f;
MovedEntry s_moved[KQ_LISTS_MOVED];
int s_moved_count = 0;

}  // namespace

static float StartX(const kqPhysBody* body) { return body->dyn_matrix.row[3].v[0]; }

static void FillEntry(int i, kqPhysBody* body) {
  s_col[COL_X][i] = StartX(body);
  s_bodies[i] = body;
  const int finite = kq_Phys_BoxIsFinite(&body->swept_box);
  for (int k = 0; k < 3; k++) {
    s_col[COL_MIN_X + k][i] = finite ? body->swept_box.min.v[k] : NAN;
    s_col[COL_MAX_X + k][i] = finite ? body->swept_box.max.v[k] : NAN;
  }
}

static int Reserve(int count) {
  if (count <= s_capacity) return 1;
  int capacity = s_capacity > 0 ? s_capacity : 64;
  while (capacity < count) capacity *= 2;
  for (int c = 0; c < COLUMNS; c++) {
    float* grown = (float*)realloc(s_col[c], (size_t)capacity * sizeof(float));
    if (grown == NULL) return 0;
    s_col[c] = grown;
  }
  kqPhysBody** grown = (kqPhysBody**)realloc(s_bodies, (size_t)capacity * sizeof(kqPhysBody*));
  if (grown == NULL) return 0;
  s_bodies = grown;
  s_capacity = capacity;
  return 1;
}

static void DropLists(void) {
  s_lists = 0;
  s_moved_count = 0;
}

void kq_Phys_SortedCopy_Forget(void) {
  s_valid = 0;
  s_count = 0;
  s_hint = -1;
  s_disorder = 0;
  s_swept = 0;
  s_searches = 0;
  DropLists();
}

int kq_Phys_SortedCopy_HasLists(void) { return s_valid && s_lists; }

// The entry's x and bounds, for noting a change.
static void ReadEntry(int i, float out[COLUMNS]) {
  for (int c = 0; c < COLUMNS; c++) out[c] = s_col[c][i];
}

// Entry i was set again (from the values it had before): a change is noted
// for the lists, and drops them when there is no room to note it.
static void NoteChange(int i, const float before[COLUMNS]) {
  if (!s_lists) return;
  float after[COLUMNS];
  ReadEntry(i, after);
  if (memcmp(before, after, sizeof after) == 0) return;
  for (int k = 0; k < s_moved_count; k++)
    if (s_moved[k].index == i) return;
  if (s_moved_count == KQ_LISTS_MOVED) {
    DropLists();
    return;
  }
  MovedEntry* moved = &s_moved[s_moved_count++];
  moved->index = i;
  memcpy(moved->bounds, &before[COL_MIN_X], sizeof moved->bounds);
}

// 1 when entries i and i + 1 exist and are out of x order.
static int OutOfOrder(int i) {
  return i >= 0 && i + 1 < s_count && !(s_col[COL_X][i] <= s_col[COL_X][i + 1]);
}

static void SetEntry(int i, kqPhysBody* body) {
  s_disorder -= OutOfOrder(i - 1) + OutOfOrder(i);
  FillEntry(i, body);
  s_disorder += OutOfOrder(i - 1) + OutOfOrder(i);
}

// Shifts the entries from i on by one place: down (-1) or up (+1).
static void ShiftEntries(int i, int by) {
  const size_t n = (size_t)(s_count - i);
  for (int c = 0; c < COLUMNS; c++) memmove(&s_col[c][i + by], &s_col[c][i], n * sizeof(float));
  memmove(&s_bodies[i + by], &s_bodies[i], n * sizeof(kqPhysBody*));
}

static void RemoveEntry(int i) {
  s_disorder -= OutOfOrder(i - 1) + OutOfOrder(i);
  ShiftEntries(i + 1, -1);
  s_count--;
  s_disorder += OutOfOrder(i - 1);
}

// Room for one more entry first.
static void InsertEntry(int i, kqPhysBody* body) {
  s_disorder -= OutOfOrder(i - 1);
  ShiftEntries(i, 1);
  s_count++;
  FillEntry(i, body);
  s_disorder += OutOfOrder(i - 1) + OutOfOrder(i);
}

void kq_Phys_SortedCopy_PrefetchLast(void) {
  // The addresses are worked out as numbers: a body of the last build may
  // have been freed, and a prefetch of any address is harmless.
  for (int i = 0; i < s_built && i < s_capacity; i++) {
    const uintptr_t body = (uintptr_t)s_bodies[i];
    __builtin_prefetch((const void*)(body + offsetof(kqPhysBody, next)));
    __builtin_prefetch((const void*)(body + offsetof(kqPhysBody, dyn_matrix.row[3])));
    __builtin_prefetch((const void*)(body + offsetof(kqPhysBody, swept_box)));
  }
}

void kq_Phys_SortedCopy_Build(kqPhysBody* first) {
  kq_Phys_SortedCopy_Forget();
  if (!kqgPhys_in_pass) return;
  int count = 0;
  for (kqPhysBody* body = first; body != NULL; body = body->next, count++) {
    if (!Reserve(count + 1)) return;
    FillEntry(count, body);
  }
  s_count = count;
  s_built = count;
  for (int i = 0; i + 1 < count; i++) s_disorder += OutOfOrder(i);
  s_valid = 1;
}

// The entry of body found by its start x (the copy is in x order unless a
// body moved without a resort); -1 when not found so.
static int EntryByX(const kqPhysBody* body) {
  const float x = StartX(body);
  const float* xs = s_col[COL_X];
  int low = 0, high = s_count;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (xs[mid] < x)
      low = mid + 1;
    else
      high = mid;
  }
  for (int i = low; i < s_count && xs[i] == x; i++)
    if (s_bodies[i] == body) return i;
  return -1;
}

// The entry of body, by its x or else next to its chain neighbour's, or by
// looking through the copy when it is out of order; -1 when none finds it
// (with the copy in order, a body whose x changed since its entry was set
// and whose neighbour's did too is not found).
static int EntryOf(const kqPhysBody* body) {
  if (!s_valid) return -1;
  // The pass visits the chain in order: the entry after the last one found
  // is the usual answer.
  if (s_hint + 1 < s_count && s_bodies[s_hint + 1] == body) return ++s_hint;
  const int i = EntryByX(body);
  if (i >= 0) return s_hint = i;
  if (body->prev == NULL) {
    if (s_count > 0 && s_bodies[0] == body) return 0;
  } else {
    const int j = EntryByX(body->prev);
    if (j >= 0 && j + 1 < s_count && s_bodies[j + 1] == body) return j + 1;
  }
  // Out of order, the search by x may miss.
  if (s_disorder > 0)
    for (int k = 0; k < s_count; k++)
      if (s_bodies[k] == body) return k;
  return -1;
}

// A neighbour of body is mirrored: body belongs to the mirrored chain.
static int NeighbourMirrored(const kqPhysBody* body) {
  return (body->prev != NULL && EntryOf(body->prev) >= 0) ||
         (body->next != NULL && EntryOf(body->next) >= 0);
}

// A root boxed again: its entry follows. A root without one found (of
// another chain, or linked in and mirrored when re-sorted) is left alone:
// looking through the copy for every such root would cost a walk of the
// copy each.
static void RefreshEntry(kqPhysBody* body) {
  if (!s_valid) return;
  const int i = EntryOf(body);
  if (i < 0) return;
  float before[COLUMNS];
  ReadEntry(i, before);
  SetEntry(i, body);
  NoteChange(i, before);
}

static int LookThrough(const kqPhysBody* body) {
  for (int i = 0; i < s_count; i++)
    if (s_bodies[i] == body) return i;
  return -1;
}

void kq_Phys_SortedCopy_Moved(kqPhysBody* body) {
  if (!s_valid || body == NULL) return;
  int old = EntryOf(body);
  if (old < 0) {
    // Of another chain, unless a neighbour is mirrored; then the body was
    // moved or linked in, and its old entry, if any, is looked for.
    if (!NeighbourMirrored(body)) return;
    old = LookThrough(body);
  }
  float before[COLUMNS];
  if (old >= 0) {
    ReadEntry(old, before);
    RemoveEntry(old);
  }
  int at = 0;
  if (body->prev != NULL) {
    at = LookThrough(body->prev);
    if (at >= 0) at++;
  }
  if (at < 0 || !Reserve(s_count + 1)) {
    kq_Phys_SortedCopy_Forget();
    return;
  }
  InsertEntry(at, body);
  // Back in its place, the other entries keep theirs; otherwise they shifted.
  if (at == old)
    NoteChange(at, before);
  else
    DropLists();
  const kqPhysBody* next = at + 1 < s_count ? s_bodies[at + 1] : NULL;
  if (next != body->next) kq_Phys_SortedCopy_Forget();
}

int kq_Phys_SortedCopy_Matches(const kqPhysBody* first) {
  if (!s_valid) return 0;
  int i = 0;
  for (const kqPhysBody* body = first; body != NULL; body = body->next, i++) {
    if (i >= s_count || s_bodies[i] != body) return 0;
    const float x = StartX(body);
    if (memcmp(&s_col[COL_X][i], &x, sizeof x) != 0) return 0;
    const int finite = kq_Phys_BoxIsFinite(&body->swept_box);
    for (int k = 0; k < 3; k++) {
      const float min = finite ? body->swept_box.min.v[k] : NAN;
      const float max = finite ? body->swept_box.max.v[k] : NAN;
      if (memcmp(&s_col[COL_MIN_X + k][i], &min, sizeof min) != 0 ||
          memcmp(&s_col[COL_MAX_X + k][i], &max, sizeof max) != 0)
        return 0;
    }
  }
  return i == s_count;
}

// ---- Boxes ---------------------------------------------------------------------------------

int kq_Phys_BoxIsFinite(const kqBBox* box) {
  for (int i = 0; i < 3; i++)
    if (!isfinite(box->min.v[i]) || !isfinite(box->max.v[i])) return 0;
  return 1;
}

void ComputeBodyBoxes(kqPhysBody* body, kqPhysBody* root, kqBBox* parent_box) {
  if (body == NULL || body->shape == NULL || body->transform == NULL) return;
  kqBBox start, trial;
  kq_BBox_TransformM34(&start, &body->shape->bounds, &body->dyn_matrix);
  kq_BBox_TransformM34(&trial, &body->shape->bounds, body->transform);
  kq_BBox_Union(&body->box, &start, &trial);
  for (int i = 0; i < 3; i++) {
    body->box.min.v[i] -= kqgPhys_tolerance2;
    body->box.max.v[i] += kqgPhys_tolerance2;
  }
  body->swept_box = body->box;
  const int finite = kq_Phys_BoxIsFinite(&body->box);
  if (body->flags & KQ_BODY_USE_TREE_BOX) {
    if (parent_box != NULL && root != NULL) {
      if (finite) kq_BBox_Add(&root->tree_box, &body->box);
    } else {
      body->tree_box = body->box;
    }
  }
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    ComputeBodyBoxes(child, root, &body->swept_box);
  if (parent_box == NULL) RefreshEntry(body);
  if (!kq_Phys_BoxIsFinite(&body->swept_box)) return;
  if (parent_box != NULL) {
    kq_BBox_Add(parent_box, &body->swept_box);
    return;
  }
  const float x = body->dyn_matrix.row[3].v[0];
  const float high = body->swept_box.max.v[0] - x;
  const float low = body->swept_box.min.v[0] - x;
  if (high > kqgPhys_max_reach) kqgPhys_max_reach = high;
  if (low < kqgPhys_min_reach) kqgPhys_min_reach = low;
}

int kq_Phys_MayCollide(const kqPhysBody* a, const kqPhysBody* b) {
  if (a == NULL || b == NULL) return 0;
  if ((a->flags | b->flags) & KQ_BODY_NO_BODY_COLLISION) return 0;
  return (a->group & b->ignore) == 0 && (b->group & a->ignore) == 0;
}

// ---- Candidates ----------------------------------------------------------------------------

// The round stamps call for a new test of the pair.
static int NeedsTest(const kqPhysBody* a, const kqPhysBody* c) {
  return (int16_t)a->changed_round >= (int16_t)c->checked_round &&
         (int16_t)c->changed_round >= (int16_t)a->checked_round;
}

// A body that left the physics during the pass is no candidate.
static int Usable(const kqPhysBody* body) {
  return kq_Phys_BoxIsFinite(&body->swept_box) && !body->leaving;
}

// The swept boxes overlap; written so that a box holding a NaN never does.
static inline int SweptOverlap(const kqPhysBody* a, const kqPhysBody* c) {
  const kqBBox& p = a->swept_box;
  const kqBBox& q = c->swept_box;
  return p.min.v[0] <= q.max.v[0] && q.min.v[0] <= p.max.v[0] && p.min.v[1] <= q.max.v[1] &&
         q.min.v[1] <= p.max.v[1] && p.min.v[2] <= q.max.v[2] && q.min.v[2] <= p.max.v[2] &&
         Usable(c);
}

struct CandidateList {
  kqPhysBody** link;
  kqPhysBody* tail;
  int parents;  // a body taken has children (read next to the link written)
};

static void Take(CandidateList* list, kqPhysBody* body) {
  *list->link = body;
  body->pending_next = NULL;
  list->link = &body->pending_next;
  list->tail = body;
  list->parents |= body->first_child != NULL;
}

static void TakeSiblings(CandidateList* list, kqPhysBody* a, kqPhysBody* start) {
  for (kqPhysBody* s = start; s != NULL; s = s->next)
    if (s == a || SweptOverlap(a, s)) Take(list, s);
}

// The roots near a in the chain whose stamps call for a test and whose
// swept boxes overlap a's.
static void TakeNear(CandidateList* list, kqPhysBody* a) {
  const float low = a->swept_box.min.v[0] - kqgPhys_max_reach;
  const float high = a->swept_box.max.v[0] - kqgPhys_min_reach;
  for (kqPhysBody* c = a->prev; c != NULL && StartX(c) >= low; c = c->prev)
    if (SweptOverlap(a, c) && NeedsTest(a, c)) Take(list, c);
  for (kqPhysBody* c = a->next; c != NULL && StartX(c) <= high; c = c->next)
    if (SweptOverlap(a, c) && NeedsTest(a, c)) Take(list, c);
}

// The entries from j to j + 3 whose boxes overlap p (bit k for entry j + k),
// the six comparisons of the swept-box test four at a time.
static inline int OverlapBits(int j, const __m128* pmin, const __m128* pmax) {
  __m128 m = _mm_cmple_ps(pmin[0], _mm_loadu_ps(&s_col[COL_MAX_X][j]));
  m = _mm_and_ps(m, _mm_cmple_ps(pmin[1], _mm_loadu_ps(&s_col[COL_MAX_Y][j])));
  m = _mm_and_ps(m, _mm_cmple_ps(pmin[2], _mm_loadu_ps(&s_col[COL_MAX_Z][j])));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(&s_col[COL_MIN_X][j]), pmax[0]));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(&s_col[COL_MIN_Y][j]), pmax[1]));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(&s_col[COL_MIN_Z][j]), pmax[2]));
  return _mm_movemask_ps(m);
}

static inline int OverlapOne(int j, const kqBBox& p) {
  return (p.min.v[0] <= s_col[COL_MAX_X][j]) & (p.min.v[1] <= s_col[COL_MAX_Y][j]) &
         (p.min.v[2] <= s_col[COL_MAX_Z][j]) & (s_col[COL_MIN_X][j] <= p.max.v[0]) &
         (s_col[COL_MIN_Y][j] <= p.max.v[1]) & (s_col[COL_MIN_Z][j] <= p.max.v[2]);
}

// Takes entry j's body when the stamps call for a test; 0 when its start x
// is not the entry's (the copy is stale).
static int TakeEntry(CandidateList* list, kqPhysBody* a, int j) {
  kqPhysBody* c = s_bodies[j];
  if (!NeedsTest(a, c)) return 1;
  if (StartX(c) != s_col[COL_X][j]) return 0;
  Take(list, c);
  return 1;
}

// ---- The neighbour lists ------------------------------------------------------------------------

static int GrowInts(int** array, int count) {
  int* grown = (int*)realloc(*array, (size_t)count * sizeof(int));
  if (grown == NULL) return 0;
  *array = grown;
  return 1;
}

static int ReserveLists(int entries) {
  if (entries + 1 <= s_list_capacity) return 1;
  const int capacity = s_capacity + 1;
  float* grown = (float*)realloc(s_suffix_low, (size_t)capacity * sizeof(float));
  if (grown == NULL) return 0;
  s_suffix_low = grown;
  grown = (float*)realloc(s_packed, (size_t)(capacity + 3) / 4 * 24 * sizeof(float));
  if (grown == NULL) return 0;
  s_packed = grown;
  if (!GrowInts(&s_low_first, capacity) || !GrowInts(&s_up_first, capacity)) return 0;
  s_list_capacity = capacity;
  return 1;
}

static int ReservePairs(int pairs) {
  if (pairs <= s_pair_capacity) return 1;
  int capacity = s_pair_capacity > 0 ? s_pair_capacity : 1024;
  while (capacity < pairs) capacity *= 2;
  if (!GrowInts(&s_low, capacity) || !GrowInts(&s_up, capacity)) return 0;
  s_pair_capacity = capacity;
  return 1;
}

// The first entry after i beyond the x a search from i walks to.
static int WindowEnd(int i, float high) {
  const float* xs = s_col[COL_X];
  const __m128 high4 = _mm_set1_ps(high);
  int last = i + 1;
  while (last + 4 <= s_count &&
         _mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(&xs[last]), high4)) == 0xF)
    last += 4;
  while (last < s_count && xs[last] <= high) last++;
  return last;
}

// The bounds in blocks of four entries (min x, y, z, max x, y, z, four of
// each), the last block filled up with NaN, which overlaps nothing.
static void PackBounds(void) {
  const int blocks = (s_count + 3) / 4;
  for (int b = 0; b < blocks; b++)
    for (int c = 0; c < 6; c++)
      for (int k = 0; k < 4; k++) {
        const int i = 4 * b + k;
        s_packed[24 * b + 4 * c + k] = i < s_count ? s_col[COL_MIN_X + c][i] : NAN;
      }
}

// The entries of block b whose bounds overlap p (bit k for entry 4b + k).
static inline int PackedOverlapBits(int b, const __m128* pmin, const __m128* pmax) {
  const float* q = &s_packed[24 * b];
  __m128 m = _mm_cmple_ps(pmin[0], _mm_loadu_ps(q + 12));
  m = _mm_and_ps(m, _mm_cmple_ps(pmin[1], _mm_loadu_ps(q + 16)));
  m = _mm_and_ps(m, _mm_cmple_ps(pmin[2], _mm_loadu_ps(q + 20)));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(q), pmax[0]));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(q + 4), pmax[1]));
  m = _mm_and_ps(m, _mm_cmple_ps(_mm_loadu_ps(q + 8), pmax[2]));
  return _mm_movemask_ps(m);
}

// The upper lists: for every entry i, the entries after it whose boxes
// overlap, up to the furthest that either search could reach: i's own
// forward walk, or the backward walk of an entry whose window starts at or
// below i's x (s_suffix_low). Answers 0 out of memory.
static int SweepUpper(void) {
  const int n = s_count;
  const float* xs = s_col[COL_X];
  float lowest = INFINITY;
  for (int j = n - 1; j >= 0; j--) {
    const float start = s_col[COL_MIN_X][j] - kqgPhys_max_reach;
    if (start < lowest) lowest = start;
    s_suffix_low[j] = lowest;
  }
  PackBounds();
  int pairs = 0;
  int reached = 0;  // s_suffix_low[j] <= xs[i] for every j below it
  for (int i = 0; i < n; i++) {
    s_up_first[i] = pairs;
    if (reached < i + 1) reached = i + 1;
    while (reached < n && s_suffix_low[reached] <= xs[i]) reached++;
    int end = WindowEnd(i, s_col[COL_MAX_X][i] - kqgPhys_min_reach);
    if (end < reached) end = reached;
    if (end <= i + 1) continue;
    if (pairs + (end - i) > KQ_LISTS_PAIRS_PER_ENTRY * n + 65536 ||
        !ReservePairs(pairs + (end - i)))
      return 0;
    __m128 pmin[3], pmax[3];
    for (int k = 0; k < 3; k++) {
      pmin[k] = _mm_set1_ps(s_col[COL_MIN_X + k][i]);
      pmax[k] = _mm_set1_ps(s_col[COL_MAX_X + k][i]);
    }
    // Blocks from the one of i + 1 to the one of end - 1, lanes outside cut.
    const int first = (i + 1) / 4, last = (end - 1) / 4;
    for (int b = first; b <= last; b++) {
      int bits = PackedOverlapBits(b, pmin, pmax);
      if (b == first) bits &= 0xF << ((i + 1) & 3);
      if (b == last) bits &= 0xF >> (3 - ((end - 1) & 3));
      for (; bits != 0; bits &= bits - 1) s_up[pairs++] = 4 * b + __builtin_ctz((unsigned)bits);
    }
  }
  s_up_first[n] = pairs;
  return 1;
}

// The lower lists from the upper ones: i is a lower neighbour of each of
// its upper neighbours, and i rises, so each list ascends.
static void ScatterLower(void) {
  const int n = s_count;
  memset(s_low_first, 0, (size_t)(n + 1) * sizeof(int));
  for (int k = 0; k < s_up_first[n]; k++) s_low_first[s_up[k] + 1]++;
  for (int i = 0; i < n; i++) s_low_first[i + 1] += s_low_first[i];
  // Each start moves up as its list fills, ending at the next one's start.
  for (int i = 0; i < n; i++)
    for (int k = s_up_first[i]; k < s_up_first[i + 1]; k++) s_low[s_low_first[s_up[k]]++] = i;
  for (int i = n; i > 0; i--) s_low_first[i] = s_low_first[i - 1];
  s_low_first[0] = 0;
}

// Sweeps the copy for its lists; they need the copy in x order.
static void BuildLists(void) {
  s_swept = 1;
  DropLists();
  if (s_disorder != 0 || !ReserveLists(s_count) || !SweepUpper()) return;
  ScatterLower();
  s_sweep_max_reach = kqgPhys_max_reach;
  s_sweep_min_reach = kqgPhys_min_reach;
  s_lists = 1;
}

static int BoxesOverlap(const float* p, const float* q) {
  return (p[0] <= q[3]) & (p[1] <= q[4]) & (p[2] <= q[5]) & (q[0] <= p[3]) & (q[1] <= p[4]) &
         (q[2] <= p[5]);
}

// The lists answer the search from entry i (box p): they are in step, the
// reaches are the sweep's, and no root changed since the sweep is i or
// could touch it by its box then or now; the entry holds a's box.
static int ListsAnswer(int i, const kqBBox& p) {
  if (!s_lists || s_disorder != 0) return 0;
  for (int k = 0; k < 3; k++)
    if (s_col[COL_MIN_X + k][i] != p.min.v[k] || s_col[COL_MAX_X + k][i] != p.max.v[k]) return 0;
  if (kqgPhys_max_reach != s_sweep_max_reach || kqgPhys_min_reach != s_sweep_min_reach) {
    DropLists();
    return 0;
  }
  const float box[6] = {p.min.v[0], p.min.v[1], p.min.v[2], p.max.v[0], p.max.v[1], p.max.v[2]};
  for (int k = 0; k < s_moved_count; k++) {
    const int m = s_moved[k].index;
    if (m == i || BoxesOverlap(box, s_moved[k].bounds)) return 0;
    const float now[6] = {s_col[COL_MIN_X][m], s_col[COL_MIN_Y][m], s_col[COL_MIN_Z][m],
                          s_col[COL_MAX_X][m], s_col[COL_MAX_Y][m], s_col[COL_MAX_Z][m]};
    if (BoxesOverlap(box, now)) return 0;
  }
  return 1;
}

// The search from entry i by its lists: the lower neighbours from the
// nearest down, then the upper ones, each within the walk's window.
static int TakeListed(CandidateList* list, kqPhysBody* a, int i, float low, float high) {
  const float* xs = s_col[COL_X];
  for (int k = s_low_first[i + 1] - 1; k >= s_low_first[i]; k--) {
    const int j = s_low[k];
    if (xs[j] >= low && !TakeEntry(list, a, j)) return 0;
  }
  for (int k = s_up_first[i]; k < s_up_first[i + 1]; k++) {
    const int j = s_up[k];
    if (xs[j] <= high && !TakeEntry(list, a, j)) return 0;
  }
  return 1;
}

// The window of entry i tested box by box: its ends are found on the x
// column, then its boxes are tested four at a time, candidates taken in the
// chain walk's order.
static int TakeWindow(CandidateList* list, kqPhysBody* a, int i, const kqBBox& p, float low,
                      float high) {
  const float* xs = s_col[COL_X];
  // The window is [first, last): four x at a time while all four are in.
  const __m128 low4 = _mm_set1_ps(low);
  int first = i;
  while (first >= 4 && _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(&xs[first - 4]), low4)) == 0xF)
    first -= 4;
  while (first > 0 && xs[first - 1] >= low) first--;
  const int last = WindowEnd(i, high);
  const __m128 pmin[3] = {_mm_set1_ps(p.min.v[0]), _mm_set1_ps(p.min.v[1]),
                          _mm_set1_ps(p.min.v[2])};
  const __m128 pmax[3] = {_mm_set1_ps(p.max.v[0]), _mm_set1_ps(p.max.v[1]),
                          _mm_set1_ps(p.max.v[2])};
  int ok = 1;
  // Backwards from i - 1 down to first, the highest entry of a block first.
  int j = i;
  for (; j - 4 >= first && ok; j -= 4)
    for (int bits = OverlapBits(j - 4, pmin, pmax); bits != 0 && ok;) {
      const int k = 31 - __builtin_clz((unsigned)bits);
      bits &= ~(1 << k);
      ok = TakeEntry(list, a, j - 4 + k);
    }
  for (j--; j >= first && ok; j--)
    if (OverlapOne(j, p)) ok = TakeEntry(list, a, j);
  // Forwards from i + 1 up to last.
  for (j = i + 1; j + 4 <= last && ok; j += 4)
    for (int bits = OverlapBits(j, pmin, pmax); bits != 0 && ok; bits &= bits - 1)
      ok = TakeEntry(list, a, j + __builtin_ctz((unsigned)bits));
  for (; j < last && ok; j++)
    if (OverlapOne(j, p)) ok = TakeEntry(list, a, j);
  return ok;
}

// TakeNear over the sorted copy, by the neighbour lists when they answer,
// else by the window. Answers 0, having forgotten the copy, when a's entry,
// its neighbours or the start x of a body taken disagree with the chain;
// the caller then walks the chain. The lists are swept once searches of
// the build outnumber one in 64 of its roots: a pass that searches from a
// few roots only is not worth a sweep of every root.
static int TakeNearByCopy(CandidateList* list, kqPhysBody* a) {
  if (!s_valid || !kqgPhys_in_pass) return 0;
  const int i = EntryOf(a);
  const kqPhysBody* before = i > 0 ? s_bodies[i - 1] : NULL;
  const kqPhysBody* after = i >= 0 && i + 1 < s_count ? s_bodies[i + 1] : NULL;
  if (i < 0 || s_col[COL_X][i] != StartX(a) || before != a->prev || after != a->next) {
    kq_Phys_SortedCopy_Forget();
    return 0;
  }
  const kqBBox p = a->swept_box;
  const float low = p.min.v[0] - kqgPhys_max_reach;
  const float high = p.max.v[0] - kqgPhys_min_reach;
  if (!s_swept && ++s_searches > s_count / 64) BuildLists();
  const int ok =
      ListsAnswer(i, p) ? TakeListed(list, a, i, low, high) : TakeWindow(list, a, i, p, low, high);
  if (!ok) kq_Phys_SortedCopy_Forget();
  return ok;
}

kqPhysBody* FindCandidates(kqPhysBody* a, kqPhysBody* start, kqPhysBody** head) {
  if (head == NULL) return NULL;
  *head = NULL;
  if (a == NULL || !Usable(a)) return NULL;
  CandidateList list = {head, NULL, 0};
  if (start != NULL && start->parent != NULL) {
    TakeSiblings(&list, a, start);
  } else if (!TakeNearByCopy(&list, a)) {
    list = CandidateList{head, NULL, 0};
    *head = NULL;
    TakeNear(&list, a);
  }
  if (list.parents)
    for (kqPhysBody* c = *head; c != NULL; c = c->pending_next)
      if (c != a && c->first_child != NULL) TakeSiblings(&list, a, c->first_child);
  return list.tail;
}

// ---- Spin limits ----------------------------------------------------------------------------

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

static void WriteSpinRow(kqContactRow* row, kqPhysBody* body, const kqV3* normal) {
  memset(row, 0, sizeof *row);
  row->bodyA = body;
  row->bodyB = NULL;
  row->type = KQ_ROW_ANGULAR;
  row->normalA = *normal;
}

static void ResetTransforms(kqPhysBody* body) {
  body->omega = body->omega_step;
  if (body->placement != KQ_BODY_PLACED && body->transform != NULL)
    kq_M34_Orthonormalise(body->transform, &body->dyn_matrix);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    ResetTransforms(child);
}

// Slows the spin to half the limit by stretching the body's time: the
// angular momentum bookkeeping (inverse moments x spin) is kept.
static void ClampSpinByTime(kqPhysBody* body, float w, int* previous_count) {
  const float f = 0.5f * kqgPhys_spin_limit / w;
  if (previous_count != NULL) *previous_count = 0;
  for (int i = 0; i < 3; i++) {
    body->omega_step.v[i] *= f;
    body->inverse_moments.v[i] *= f;
  }
  body->time_scale *= 1.0f / f;
  kqPhysBody* top = body;
  while (top->parent != NULL) top = top->parent;
  ResetTransforms(top);
  StampBodyChanged(top);
  kq_Phys_SolveHierarchy(top, kqgPhys_step);
}

static int BodySpinRow(kqPhysBody* body, kqContactRow* rows, int count, float* rhs,
                       int* previous_count) {
  const float limit = kqgPhys_spin_limit;
  const int doubled = (body->flags & KQ_BODY_DOUBLE_SPIN_START_NORMAL) != 0;
  const kqPhysJoint* joint = body->parent_joint;
  const int angular = joint != NULL ? KQ_JOINT_ANGULAR_KIND(joint->kind) : 0;
  if (angular == KQ_JOINT_ANGULAR_HINGE || angular == KQ_JOINT_ANGULAR_HINGE_POINT) {
    const float s = Dot(&joint->hinge_axis, &body->omega_step);
    const float m = fabsf(s);
    if (!(m > limit) || count >= KQ_PHYS_ROW_BUFFER_ROWS || (doubled && !(m > 2.0f * limit)))
      return count;
    kqV3 n = joint->hinge_axis;
    if (s > 0.0f) kq_V3_Negate(&n, &n);
    WriteSpinRow(&rows[count], body, &n);
    rhs[count] = m - (doubled ? 1.6f : 0.8f) * limit;
    body->contact_kinds |= KQ_CONTACT_SPIN_LIMIT;
    return count + 1;
  }
  const float w2 = Dot(&body->omega_step, &body->omega_step);
  if (!(w2 > limit * limit) || count >= KQ_PHYS_ROW_BUFFER_ROWS) return count;
  const float w = sqrtf(w2);
  if (body->flags & KQ_BODY_SPIN_TIME_SCALED) {
    ClampSpinByTime(body, w, previous_count);
    return count;
  }
  if (doubled && !(w2 > 4.0f * limit * limit)) return count;
  kqV3 n;
  kq_V3_Scale(&n, &body->omega_step, -1.0f / w);
  WriteSpinRow(&rows[count], body, &n);
  rhs[count] = w - (doubled ? 1.6f : 0.8f) * limit;
  body->contact_kinds |= KQ_CONTACT_SPIN_LIMIT;
  return count + 1;
}

int AddSpinLimitRows(kqPhysBody* body, kqContactRow* rows, int count, float* rhs,
                     int* previous_count) {
  if (body == NULL || rows == NULL || rhs == NULL) return count;
  if (count < 0 || count > KQ_PHYS_ROW_BUFFER_ROWS) {
    KQ_FAIL("Physics Error", "Spin limits after %d rows", count);
    return count;
  }
  if (!(body->flags & KQ_BODY_MERGED)) count = BodySpinRow(body, rows, count, rhs, previous_count);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    count = AddSpinLimitRows(child, rows, count, rhs, previous_count);
  return count;
}
