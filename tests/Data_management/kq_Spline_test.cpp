// Spline payloads: their knot rings go back to the "kqKnot" pool, the
// spline record is freed, and the pool goes at shutdown.
#include <gtest/gtest.h>

#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Spline.h"

namespace {

class SplineTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kqgKnot_pool = MemCreatePool(sizeof(kqKnot), 16, 1, "kqKnot", 0);
    ASSERT_NE(0u, kqgKnot_pool);
    MemGetStats(&start_);
  }
  void TearDown() override {
    kq_Knot_DestroyPool();
    MemShutdown();
  }

  // A spline of count knots in a ring (count 0: no head).
  kqSpline* MakeSpline(int count) {
    kqSpline* const spline = (kqSpline*)MemAlloc(sizeof(kqSpline), KQ_MEM_ZERO);
    kqKnot* previous = NULL;
    for (int i = 0; i < count; i++) {
      kqKnot* const knot = (kqKnot*)MemPoolAllocArg(kqgKnot_pool, KQ_MEM_ZERO, NULL);
      if (previous == NULL) {
        spline->head = knot;
      } else {
        previous->next = knot;
      }
      previous = knot;
    }
    if (previous != NULL) previous->next = spline->head;
    return spline;
  }

  uint32_t KnotsInUse() {
    kqMemPool info;
    EXPECT_EQ(0, MemGetPoolInfo(kqgKnot_pool, &info));
    return info.used;
  }

  void ExpectHeapAsAtStart() {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
  }

  kqMemStats start_;
};

TEST_F(SplineTest, OneKnotThatIsItsOwnNextGoesBackAndTheSplineIsFreed) {
  kqSpline* const spline = MakeSpline(1);
  kqKnot* const knot = spline->head;
  ASSERT_EQ(knot, knot->next);
  ASSERT_EQ(1u, KnotsInUse());
  kq_Spline_Free(spline);
  EXPECT_EQ(0u, KnotsInUse());
  ExpectHeapAsAtStart();
  // The knot is the pool's next element again.
  EXPECT_EQ(knot, MemPoolAllocArg(kqgKnot_pool, 0, NULL));
}

TEST_F(SplineTest, EveryKnotOfTheRingAndEmptySplines) {
  kq_Spline_Free(MakeSpline(5));
  EXPECT_EQ(0u, KnotsInUse());
  kq_Spline_Free(MakeSpline(0));
  kq_Spline_Free(NULL);
  ExpectHeapAsAtStart();
}

TEST_F(SplineTest, DestroyingASplineLumpFreesItsPayload) {
  kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_SPLINE, "spline");
  lump->payload = MakeSpline(3);
  kq_Lump_Destroy(lump);
  EXPECT_EQ(0u, KnotsInUse());
  ExpectHeapAsAtStart();
}

TEST_F(SplineTest, PoolIsDestroyedOnce) {
  const uint32_t handle = kqgKnot_pool;
  kq_Knot_DestroyPool();
  EXPECT_EQ(0u, kqgKnot_pool);
  kqMemPool info;
  EXPECT_NE(0, MemGetPoolInfo(handle, &info));
  kq_Knot_DestroyPool();  // nothing left to destroy
  EXPECT_EQ(0u, kqgKnot_pool);
}

}  // namespace
