// Portal bookkeeping: which rooms hold which lumps.
//
// A lump's portal_holders field heads its chain of holders, one per room
// that holds it. While the lump is a moving portal lump
// (KQ_LUMP_FLAG_MOVING_PORTAL) the field points at its moving record
// instead, which keeps the chain until the lump stops moving. The code that
// builds portals and rooms, creates the two pools and switches the
// bookkeeping on is not part of the engine; a lump being destroyed is taken
// out of it here.
#pragma once

#include <stdint.h>

struct kqLump;
struct kqPortalRoom;

// One room's hold on a lump: linked into the room's holder list (prev_link
// is the address of the pointer that points at this holder, NULL when it is
// in no list) and into the lump's chain.
struct kqPortalHolder {
  kqPortalRoom* room;  // NULL when it holds the lump in no room
  kqPortalHolder* next;
  kqPortalHolder** prev_link;
  kqPortalHolder* next_of_lump;
};

enum : uint8_t { KQ_MOVING_PORTAL_UNLISTED = 0x2 };

// The record of a moving portal lump, in the moving-portal list unless
// KQ_MOVING_PORTAL_UNLISTED is set.
struct kqMovingPortal {
  void* saved_holders;  // the lump's portal_holders while it moves
  kqMovingPortal* next;
  kqMovingPortal** prev_link;
  uint8_t flags;
};

// The switch of the bookkeeping (0 off, the engine never sets it), the pools
// of holders and moving records (0 when absent) and the moving-portal list.
extern int kqgPortals_enabled;
extern uint32_t kqgPortal_holder_pool;
extern uint32_t kqgMoving_portal_pool;
extern kqMovingPortal* kqgMoving_portals;

// Takes a lump that is being destroyed out of the portal bookkeeping (only
// while it is switched on): its moving record, then its holder chain.
void Portal_ForgetLump(kqLump* lump);
// Ends the lump's moving: its holder chain back in place, its record out of
// the list and back in its pool.
void Portal_RemoveMovingLump(kqLump* lump);
// Unlinks every holder of the chain from its room's list and returns it to
// its pool. NULL is an empty chain.
void Portal_FreeHolderChain(kqPortalHolder* holder);
