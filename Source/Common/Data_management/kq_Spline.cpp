// Spline payloads: freeing a spline with its ring of knots, and the knot
// pool's end.
#include "kq_Spline.h"

#include <stddef.h>

#include "kq_Memory.h"

uint32_t kqgKnot_pool = 0;

void kq_Spline_Free(void* spline) {
  if (spline == NULL) return;
  kqKnot* const head = ((kqSpline*)spline)->head;
  if (head != NULL) {
    // Round the ring from the head's next knot until the head comes back; a
    // chain that ends without closing stops at its end.
    kqKnot* knot = head->next;
    while (knot != head && knot != NULL) {
      kqKnot* const next = knot->next;
      MemPoolFree(kqgKnot_pool, knot);
      knot = next;
    }
    MemPoolFree(kqgKnot_pool, head);
  }
  MemFree(spline);
}

void kq_Knot_DestroyPool(void) {
  if (kqgKnot_pool == 0) return;
  MemDestroyPool(kqgKnot_pool);
  kqgKnot_pool = 0;
}
