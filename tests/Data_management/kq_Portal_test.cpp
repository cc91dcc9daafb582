// Portal bookkeeping: a destroyed lump leaves its rooms' holder lists and the
// moving-portal list, and its records go back to their pools.
#include <gtest/gtest.h>

#include <vector>

#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Portal.h"

namespace {

// Hand-builds holder and moving-portal records from two small pools, threads them into linked
// lists, hangs them on one lump and then lets the Portal functions or kq_Lump_Destroy take them
// apart. The lump's portal_holders field has two meanings: without KQ_LUMP_FLAG_MOVING_PORTAL it
// is the first holder, with the flag it is the moving record, whose saved_holders keeps the holder
// chain. Results are read from the lists and from the pools' used counts. The pools must exist
// before a record is made.
class PortalTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kqgPortal_holder_pool = MemCreatePool(sizeof(kqPortalHolder), 16, 1, "holders", 0);
    kqgMoving_portal_pool = MemCreatePool(sizeof(kqMovingPortal), 16, 1, "moving portals", 0);
    kqgMoving_portals = NULL;
    kqgPortals_enabled = 1;
    lump_ = kq_Lump_Create(KQ_LUMP_TYPE_MODEL, "lump");
  }
  void TearDown() override {
    // The lump goes while the pools and the switch are still up, because destroying it can hand
    // records back to them. A test that destroyed the lump itself leaves NULL here.
    if (lump_ != NULL) kq_Lump_Destroy(lump_);
    kqgPortals_enabled = 0;
    kqgMoving_portals = NULL;
    MemDestroyPool(kqgPortal_holder_pool);
    MemDestroyPool(kqgMoving_portal_pool);
    kqgPortal_holder_pool = 0;
    kqgMoving_portal_pool = 0;
    MemShutdown();
  }

  static uint32_t InUse(uint32_t pool) {
    kqMemPool info;
    EXPECT_EQ(0, MemGetPoolInfo(pool, &info));
    return info.used;
  }

  // A holder pushed at the front of a room's list (head) when head is not
  // NULL, else in no list.
  kqPortalHolder* Holder(kqPortalRoom* room, kqPortalHolder** head) {
    kqPortalHolder* const h =
        (kqPortalHolder*)MemPoolAllocArg(kqgPortal_holder_pool, KQ_MEM_ZERO, NULL);
    h->room = room;
    if (head != NULL) {
      h->next = *head;
      // prev_link is the address of the pointer that leads to a record, so the old first holder
      // must now name h->next instead of the head.
      if (*head != NULL) (*head)->prev_link = &h->next;
      h->prev_link = head;
      *head = h;
    }
    return h;
  }

  kqMovingPortal* Moving(void* saved, bool listed) {
    kqMovingPortal* const m =
        (kqMovingPortal*)MemPoolAllocArg(kqgMoving_portal_pool, KQ_MEM_ZERO, NULL);
    m->saved_holders = saved;
    if (listed) {
      m->next = kqgMoving_portals;
      if (kqgMoving_portals != NULL) kqgMoving_portals->prev_link = &m->next;
      m->prev_link = &kqgMoving_portals;
      kqgMoving_portals = m;
    } else {
      // An unlisted record keeps the NULL links of the zeroed allocation and is marked by this
      // flag instead.
      m->flags = KQ_MOVING_PORTAL_UNLISTED;
    }
    return m;
  }

  // The list from head, checking every previous-link on the way.
  static std::vector<kqPortalHolder*> List(kqPortalHolder** head) {
    std::vector<kqPortalHolder*> list;
    kqPortalHolder** link = head;
    for (kqPortalHolder* h = *head; h != NULL; h = h->next) {
      EXPECT_EQ(link, h->prev_link);
      list.push_back(h);
      link = &h->next;
    }
    return list;
  }

  // Made-up non-null addresses that tell two rooms apart. The list heads live in list_a_ and
  // list_b_, so the fixture itself never reads through them.
  kqPortalRoom* const room_a_ = (kqPortalRoom*)0x1000;
  kqPortalRoom* const room_b_ = (kqPortalRoom*)0x2000;
  kqPortalHolder* list_a_ = NULL;
  kqPortalHolder* list_b_ = NULL;
  kqLump* lump_ = NULL;
};

TEST_F(PortalTest, DestroyedLumpLeavesEveryRoomList) {
  kqPortalHolder* const other_a = Holder(room_a_, &list_a_);
  kqPortalHolder* const mine_a = Holder(room_a_, &list_a_);
  kqPortalHolder* const other_a2 = Holder(room_a_, &list_a_);
  kqPortalHolder* const mine_b = Holder(room_b_, &list_b_);
  // next_of_lump joins one lump's holders across rooms, while next joins one room's holders across
  // lumps. Pushing at the front gives room A the order other_a2, mine_a, other_a, so mine_a is
  // unlinked from the middle.
  mine_a->next_of_lump = mine_b;
  lump_->portal_holders = mine_a;

  kq_Lump_Destroy(lump_);
  lump_ = NULL;
  EXPECT_EQ((std::vector<kqPortalHolder*>{other_a2, other_a}), List(&list_a_));
  EXPECT_TRUE(List(&list_b_).empty());
  EXPECT_EQ(2u, InUse(kqgPortal_holder_pool));  // the two of the other lumps
}

// The record itself stays in use here, so the count remains 1 after the field is cleared.
TEST_F(PortalTest, FirstHolderWithoutARoomOnlyClearsTheField) {
  kqPortalHolder* const roomless = Holder(NULL, NULL);
  lump_->portal_holders = roomless;
  Portal_ForgetLump(lump_);
  EXPECT_EQ(NULL, lump_->portal_holders);
  EXPECT_EQ(1u, InUse(kqgPortal_holder_pool));
}

TEST_F(PortalTest, SwitchedOffTheBookkeepingIsLeftAlone) {
  kqPortalHolder* const mine = Holder(room_a_, &list_a_);
  lump_->portal_holders = mine;
  kqgPortals_enabled = 0;
  Portal_ForgetLump(lump_);
  EXPECT_EQ(mine, lump_->portal_holders);
  EXPECT_EQ(1u, List(&list_a_).size());
  // Detached by hand, so that destroying the lump in TearDown does not meet the holder again.
  lump_->portal_holders = NULL;
}

TEST_F(PortalTest, MovingLumpLeavesTheMovingListThenItsRooms) {
  kqMovingPortal* const last = Moving(NULL, true);
  kqPortalHolder* const mine = Holder(room_a_, &list_a_);
  kqMovingPortal* const record = Moving(mine, true);
  // The moving list is now first, record, last, which makes the removal join two neighbours in
  // both directions.
  kqMovingPortal* const first = Moving(NULL, true);
  lump_->flags |= KQ_LUMP_FLAG_MOVING_PORTAL;
  lump_->portal_holders = record;

  Portal_ForgetLump(lump_);
  EXPECT_FALSE(lump_->flags & KQ_LUMP_FLAG_MOVING_PORTAL);
  EXPECT_EQ(NULL, lump_->portal_holders);
  EXPECT_TRUE(List(&list_a_).empty());
  ASSERT_EQ(first, kqgMoving_portals);
  EXPECT_EQ(last, first->next);
  EXPECT_EQ(&first->next, last->prev_link);
  EXPECT_EQ(NULL, last->next);
  EXPECT_EQ(2u, InUse(kqgMoving_portal_pool));
  EXPECT_EQ(0u, InUse(kqgPortal_holder_pool));
}

TEST_F(PortalTest, UnlistedMovingRecordRestoresTheHolders) {
  kqMovingPortal* const listed = Moving(NULL, true);
  kqPortalHolder* const mine = Holder(room_a_, &list_a_);
  kqMovingPortal* const record = Moving(mine, false);
  lump_->flags |= KQ_LUMP_FLAG_MOVING_PORTAL;
  lump_->portal_holders = record;

  // This call just puts the saved chain back on the lump. The holder stays in its room's list
  // until Portal_FreeHolderChain runs below.
  Portal_RemoveMovingLump(lump_);
  EXPECT_FALSE(lump_->flags & KQ_LUMP_FLAG_MOVING_PORTAL);
  EXPECT_EQ(mine, lump_->portal_holders);
  EXPECT_EQ(listed, kqgMoving_portals);
  EXPECT_EQ(NULL, listed->next);
  EXPECT_EQ(1u, InUse(kqgMoving_portal_pool));  // the listed one
  Portal_FreeHolderChain(mine);
  lump_->portal_holders = NULL;
  EXPECT_TRUE(List(&list_a_).empty());
}

}  // namespace
