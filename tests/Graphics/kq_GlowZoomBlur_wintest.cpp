// The glow and zoom-blur set-up on a recording device whose vertex-buffer
// creations can fail: a ready bit is set only when every quad it announces
// exists, and nothing half made is kept.
#include <gtest/gtest.h>

#include <vector>

#include "kqDX8_GlowEffect.h"
#include "kqDX8_ZoomBlur.h"
#include "kq_RecordedDeviceTest.h"

namespace {

class EffectQuads : public kqtest::RecordedDeviceTest {
protected:
  void SetUp() override {
    RecordedDeviceTest::SetUp();
    kqgFrame_buffer_effects.effect_flags = KQ_FB_EFFECTS_ENABLED;
    kqgDevice_caps.MaxSimultaneousTextures = 4;
  }
  void TearDown() override {
    kq_ReleaseGlow();
    kq_ReleaseZoomBlur();
    RecordedDeviceTest::TearDown();
  }
  // Vertex buffers the engine still holds.
  int LiveBuffers() const {
    int live = 0;
    for (const auto& buffer : device.buffers) live += buffer->refs > 0;
    return live;
  }
};

TEST_F(EffectQuads, GlowIsReadyOnlyWithBothQuads) {
  const struct {
    std::vector<HRESULT> creations;  // answers of the two quads' creations
    bool ready;
  } cases[] = {{{D3D_OK, D3D_OK}, true},
               {{E_OUTOFMEMORY, D3D_OK}, false},
               {{D3D_OK, E_OUTOFMEMORY}, false},
               {{E_OUTOFMEMORY, E_OUTOFMEMORY}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.creations[0] == D3D_OK ? (c.creations[1] == D3D_OK ? "both" : "first only")
                                          : (c.creations[1] == D3D_OK ? "second only" : "none"));
    kq_ReleaseGlow();
    device.buffers.clear();
    kqgGlow_colour = 0;
    device.create_buffer_results.assign(c.creations.begin(), c.creations.end());
    kq_CreateGlow();
    const kqFrameBufferEffects& fx = kqgFrame_buffer_effects;
    EXPECT_EQ(c.ready, (fx.effect_flags & KQ_FB_GLOW_READY) != 0);
    EXPECT_EQ(c.ready, (fx.target_flags & KQ_FB_GLOW_CREATED) != 0);
    EXPECT_EQ(c.ready, fx.glow_quad[KQ_GLOW_HORIZONTAL] != NULL);
    EXPECT_EQ(c.ready, fx.glow_quad[KQ_GLOW_VERTICAL] != NULL);
    EXPECT_EQ(c.ready ? 2 : 0, LiveBuffers());  // a lone quad is given back
    EXPECT_EQ(c.ready ? 0xFF4C4C4Cu : 0u, kqgGlow_colour);
    EXPECT_TRUE(fx.effect_flags & KQ_FB_EFFECTS_ENABLED);
  }
}

TEST_F(EffectQuads, ZoomBlurIsReadyOnlyWithItsQuad) {
  for (HRESULT creation : {D3D_OK, E_OUTOFMEMORY}) {
    SCOPED_TRACE(creation);
    kq_ReleaseZoomBlur();
    device.buffers.clear();
    device.create_buffer_results.assign(1, creation);
    kq_CreateZoomBlur();
    const bool made = creation == D3D_OK;
    EXPECT_EQ(made, (kqgFrame_buffer_effects.effect_flags & KQ_FB_ZOOM_BLUR_READY) != 0);
    EXPECT_EQ(made, kqgZoom_blur_quad != NULL);
    EXPECT_EQ(made ? 1 : 0, LiveBuffers());
  }
}

// Made again over quads that exist, a failure leaves no ready bit of the
// earlier set-up behind.
TEST_F(EffectQuads, AFailedSecondSetUpClearsTheFirstOnesBits) {
  kq_CreateGlow();
  kq_CreateZoomBlur();
  ASSERT_EQ((uint32_t)(KQ_FB_EFFECTS_ENABLED | KQ_FB_GLOW_READY | KQ_FB_ZOOM_BLUR_READY),
            kqgFrame_buffer_effects.effect_flags);
  device.create_buffer_result = E_OUTOFMEMORY;
  kq_CreateGlow();
  kq_CreateZoomBlur();
  EXPECT_EQ((uint32_t)KQ_FB_EFFECTS_ENABLED, kqgFrame_buffer_effects.effect_flags);
  EXPECT_EQ(0u, kqgFrame_buffer_effects.target_flags & KQ_FB_GLOW_CREATED);
  EXPECT_EQ(0, LiveBuffers());
}

}  // namespace
