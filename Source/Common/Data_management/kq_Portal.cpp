// Portal bookkeeping: a destroyed lump leaves its rooms and the moving-portal
// list.
#include "kq_Portal.h"

#include <stddef.h>

#include "kq_Lump.h"
#include "kq_Memory.h"

// Takes a lump out of intrusive lists whose entries each store the address of the pointer leading
// to them, then returns the entries to their pools. Portal_ForgetLump ends any moving state first,
// because until then portal_holders reaches the holder chain only through the moving record.
int kqgPortals_enabled = 0;
uint32_t kqgPortal_holder_pool = 0;
uint32_t kqgMoving_portal_pool = 0;
kqMovingPortal* kqgMoving_portals = NULL;

void Portal_ForgetLump(kqLump* lump) {
  if (!kqgPortals_enabled) return;
  if (lump->flags & KQ_LUMP_FLAG_MOVING_PORTAL) Portal_RemoveMovingLump(lump);
  kqPortalHolder* const first = (kqPortalHolder*)lump->portal_holders;
  if (first == NULL) return;
  if (first->room != NULL) Portal_FreeHolderChain(first);
  lump->portal_holders = NULL;
}

void Portal_RemoveMovingLump(kqLump* lump) {
  kqMovingPortal* const record = (kqMovingPortal*)lump->portal_holders;
  lump->flags &= ~KQ_LUMP_FLAG_MOVING_PORTAL;
  if (record == NULL) return;
  // Must precede the free below; Portal_ForgetLump then reads the holder chain from this field.
  lump->portal_holders = record->saved_holders;
  if (!(record->flags & KQ_MOVING_PORTAL_UNLISTED)) {
    // With A, B, C listed, removing B stores C in A's next and points C's prev_link there; a head
    // needs no special case.
    if (record->prev_link != NULL) *record->prev_link = record->next;
    if (record->next != NULL) record->next->prev_link = record->prev_link;
    record->next = NULL;
    record->prev_link = NULL;
  }
  MemPoolFree(kqgMoving_portal_pool, record);
}

void Portal_FreeHolderChain(kqPortalHolder* holder) {
  while (holder != NULL) {
    // Read before the free, after which the holder may no longer be touched.
    kqPortalHolder* const next_of_lump = holder->next_of_lump;
    if (holder->prev_link != NULL) {
      *holder->prev_link = holder->next;
      if (holder->next != NULL) holder->next->prev_link = holder->prev_link;
      holder->next = NULL;
      holder->prev_link = NULL;
    }
    MemPoolFree(kqgPortal_holder_pool, holder);
    holder = next_of_lump;
  }
}
