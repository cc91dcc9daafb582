// The pre-made emitters on a device: they bring the shared random vertex
// buffers with them and take them away again.
#include <gtest/gtest.h>

#include "kq_Lump.h"
#include "kq_Particle.h"
#include "kq_RecordedDeviceTest.h"

namespace {

using PreMadeEmitters = kqtest::RecordedDeviceTest;

TEST_F(PreMadeEmitters, MakeAndReleaseTheSharedVertexBuffers) {
  ASSERT_EQ(nullptr, kqgColour_pair_buffer);
  kq_PPEmit_CreateAll();
  EXPECT_NE(nullptr, kqgColour_pair_buffer);
  EXPECT_NE(nullptr, kqgShort_buffer);
  EXPECT_EQ(2u, device.log.Of("CreateVertexBuffer").size());
  for (const kqPPEmit& record : kqgPPEmits) EXPECT_EQ(1, record.lock_count);
  kq_PPEmit_ReleaseAll();
  EXPECT_EQ(nullptr, kqgColour_pair_buffer);
  EXPECT_EQ(nullptr, kqgShort_buffer);
  for (const kqPPEmit& record : kqgPPEmits) EXPECT_EQ(nullptr, record.lump);
}

}  // namespace
