// The device-state caches, the device caps and blend modes, scenes, frame
// presentation and the lost-device recovery, on a recording device: the
// rules are about which device calls are made.
#include <gtest/gtest.h>

#include <float.h>
#include <string.h>

#include "kq_RecordedDeviceTest.h"
#include "kq_Timer.h"

namespace {

using kqtest::DeviceCall;
using kqtest::PointerWord;

// The fixture adds nothing of its own. It only gives these tests a suite name over the recorded
// device, whose log every expectation about device calls reads.
class DeviceState : public kqtest::RecordedDeviceTest {};

TEST_F(DeviceState, RenderStateReachesTheDeviceOnlyWhenItChanges) {
  // After a reset the first set of any value, 0 included, goes through.
  const DWORD states[] = {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_CULLMODE, 255};
  // State 255 is still cached, as the single count after two sets shows, while 300 further down is
  // not. The cache must therefore hold at least 256 entries, and larger numbers must never index
  // it.
  for (DWORD state : states) {
    SetRenderStateCached(state, 0);
    SetRenderStateCached(state, 0);
    EXPECT_EQ(1, device.Count("SetRenderState", state, 0)) << state;
    SetRenderStateCached(state, 1);
    EXPECT_EQ(1, device.Count("SetRenderState", state, 1)) << state;
  }
  // D3DRS_CULLMODE already holds 1 from the loop, so without this reset the next set would be
  // dropped. With it the count of that call goes from 1 to 2.
  ResetRenderStateCache();
  SetRenderStateCached(D3DRS_CULLMODE, 1);
  EXPECT_EQ(2, device.Count("SetRenderState", D3DRS_CULLMODE, 1));
  // A state past the cache is sent every time.
  SetRenderStateCached(300, 5);
  SetRenderStateCached(300, 5);
  EXPECT_EQ(2, device.Count("SetRenderState", 300, 5));
}

TEST_F(DeviceState, BlendAndDepthStatesGoThroughTheCacheInOrder) {
  SetBlendStateCached(D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ZERO);
  ASSERT_EQ(3u, device.log.calls.size());
  EXPECT_EQ((DWORD)D3DRS_SRCBLEND, device.log.calls[0].a);
  EXPECT_EQ((DWORD)D3DRS_BLENDOP, device.log.calls[1].a);
  EXPECT_EQ((DWORD)D3DRS_DESTBLEND, device.log.calls[2].a);
  // The keep operation changes nothing, even with other factors.
  SetBlendStateCached(D3DBLEND_SRCALPHA, KQ_BLEND_OP_KEEP, D3DBLEND_INVSRCALPHA);
  // The cache must stay untouched as well. If the skipped factors were stored, a later real
  // request for them would wrongly be taken as already set.
  EXPECT_EQ(3u, device.log.calls.size());
  EXPECT_EQ((uint32_t)D3DBLEND_ONE, kqgRender_state_cache[D3DRS_SRCBLEND]);
  // Only the destination differs from the cached ONE, ADD, ZERO, so one call joins the three
  // already logged.
  SetBlendStateCached(D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE);
  EXPECT_EQ(4u, device.log.calls.size());

  device.ClearLog();
  SetDepthStateCached(1, 0, D3DCMP_LESSEQUAL);
  SetDepthStateCached(1, 0, D3DCMP_LESSEQUAL);
  // One depth set covers three states, and the identical second one adds nothing. The comparison
  // function is the last argument.
  EXPECT_EQ("SetRenderState SetRenderState SetRenderState", device.log.Names());
  EXPECT_EQ(1, device.Count("SetRenderState", D3DRS_ZFUNC, D3DCMP_LESSEQUAL));
}

// The cases fit one formula: the low two bits of the mode go to bits 2 and 3, and the low bit of
// the lighting value goes to bit 4. Lighting 3 and mode 3 give 0x10 | 0x0C = 0x1C. Mode 5 keeps
// only its low bits in the flags, 5 & 3 = 1 and so 0x04, yet the render state receives the full 5.
TEST_F(DeviceState, SpecularModeWritesTheGeneratorFlags) {
  const struct {
    uint32_t lighting, mode;
    uint32_t flags;  // bits 2-4
    DWORD specular_enable;
  } cases[] = {{0, 0, 0x00, 0}, {1, 1, 0x14, 1}, {0, 2, 0x08, 0}, {3, 3, 0x1C, 3}, {2, 5, 0x04, 5}};
  for (const auto& c : cases) {
    // Bits 2 to 4 start clear and all others set, so the check below catches a write that drops a
    // neighbouring flag.
    kqgVertex_shader_state.flags = 0xFFFFFFE3u;  // every other bit set
    SetSpecularModeCached(c.lighting, c.mode);
    EXPECT_EQ(0xFFFFFFE3u | c.flags, kqgVertex_shader_state.flags) << c.lighting << " " << c.mode;
    EXPECT_EQ(c.specular_enable, kqgRender_state_cache[D3DRS_SPECULARENABLE]) << c.mode;
  }
}

TEST_F(DeviceState, TextureStageStatesAndTheirReset) {
  SetTextureStageOpsCached(1, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE,
                           D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
  const std::vector<DeviceCall> sets = device.log.Of("SetTextureStageState");
  // Colour comes before alpha, and within each the order is first argument, operation, second
  // argument, the same as the parameters of the call.
  const DWORD order[] = {D3DTSS_COLORARG1, D3DTSS_COLOROP, D3DTSS_COLORARG2,
                         D3DTSS_ALPHAARG1, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG2};
  ASSERT_EQ(6u, sets.size());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(1u, sets[i].a);
    EXPECT_EQ(order[i], sets[i].b);
  }
  SetTextureStageOpsCached(1, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE,
                           D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
  EXPECT_EQ(6, device.Count("SetTextureStageState"));
  // Stage 0 keeps its own copy.
  SetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  EXPECT_EQ(7, device.Count("SetTextureStageState"));

  // The reset unbinds stages 3 to 0 (a bound one twice) and makes every
  // state reach the device again.
  kq_IMGMAP image = {};
  // The image's own address serves as a unique non-null texture pointer. It is only compared in
  // the log and must never be used as a real texture.
  image.texture = reinterpret_cast<IDirect3DTexture8*>(&image);
  SetTextureCached(2, &image);
  device.ClearLog();
  ResetTextureStageCache();
  const std::vector<DeviceCall> unbinds = device.log.Of("SetTexture");
  // Four stages are unbound from the highest down, and the bound stage 2 adds one extra call,
  // which makes five.
  const DWORD stages[] = {3, 2, 2, 1, 0};
  ASSERT_EQ(5u, unbinds.size());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stages[i], unbinds[i].a);
    EXPECT_EQ(0u, unbinds[i].b);
  }
  EXPECT_TRUE(kqgStage_binding[2] == NULL);
  SetTextureStageOpsCached(1, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE,
                           D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
  // The log was cleared before the reset, so exactly six calls also show that the reset itself
  // sends no stage states. It only forgets them.
  EXPECT_EQ(6, device.Count("SetTextureStageState"));
}

TEST_F(DeviceState, TextureBindingLoadsAPaletteOnlyWhenItBinds) {
  kqPaletteEntry palette[KQ_PALETTE_ENTRIES] = {};
  kq_IMGMAP clut = {};
  clut.surface_format = KQ_D3DFMT_P8;
  clut.palette = palette;
  clut.texture = reinterpret_cast<IDirect3DTexture8*>(&clut);
  kq_IMGMAP plain = {};
  plain.surface_format = KQ_D3DFMT_X8R8G8B8;
  plain.palette = palette;  // a palette on a non-P8 image is not loaded
  plain.texture = reinterpret_cast<IDirect3DTexture8*>(&plain);

  SetTextureCached(0, &clut);
  // The palette is loaded and selected before the texture is bound, so the P8 image never sits on
  // a stage with another image's colours.
  EXPECT_EQ("SetPaletteEntries SetCurrentTexturePalette SetTexture", device.log.Names());
  EXPECT_EQ(1, device.Count("SetPaletteEntries", 0, PointerWord(palette)));
  EXPECT_EQ(1, device.Count("SetTexture", 0, PointerWord(&clut)));
  SetTextureCached(0, &clut);
  // Binding the same image to the same stage again skips the palette calls too, not just
  // SetTexture.
  EXPECT_EQ(3u, device.log.calls.size());

  SetTextureCached(1, &plain);
  EXPECT_EQ(1, device.Count("SetPaletteEntries"));
  EXPECT_EQ(1, device.Count("SetTexture", 1, PointerWord(&plain)));
  SetTextureCached(1, NULL);
  SetTextureCached(1, NULL);
  // Two null binds make one call: the first replaces the plain image, the second finds the stage
  // already empty.
  EXPECT_EQ(1, device.Count("SetTexture", 1, 0));
  EXPECT_TRUE(kqgStage_binding[1] == NULL);
  EXPECT_EQ(&clut, kqgStage_binding[0]);
}

TEST_F(DeviceState, AFreedImageLeavesNoBindingBehind) {
  kq_IMGMAP freed = {};
  freed.texture = reinterpret_cast<IDirect3DTexture8*>(&freed);
  kq_IMGMAP kept = {};
  kept.texture = reinterpret_cast<IDirect3DTexture8*>(&kept);
  SetTextureCached(0, &freed);
  SetTextureCached(1, &kept);
  SetTextureCached(2, &freed);
  device.ClearLog();
  // Each stage holding the image has to be emptied, not just the first one found. Otherwise stage
  // 2 would keep a pointer to freed memory, and a new image at the same address could be mistaken
  // for one already bound.
  ForgetTextureBinding(&freed);
  EXPECT_EQ(1, device.Count("SetTexture", 0, 0));
  EXPECT_EQ(1, device.Count("SetTexture", 2, 0));
  EXPECT_EQ(2, device.Count("SetTexture"));
  EXPECT_TRUE(kqgStage_binding[0] == NULL);
  EXPECT_TRUE(kqgStage_binding[2] == NULL);
  EXPECT_EQ(&kept, kqgStage_binding[1]);
  // Stages 0 and 2 now hold null, so a plain comparison would match them. A null image must still
  // cause no calls.
  ForgetTextureBinding(NULL);
  EXPECT_EQ(2, device.Count("SetTexture"));
}

TEST_F(DeviceState, DisablingStagesFromAStage) {
  kq_IMGMAP image = {};
  image.texture = reinterpret_cast<IDirect3DTexture8*>(&image);
  // The device calls cover the given stage and the one after it, if there is one: 1 disables 1 and
  // 2, while 3 disables only 3. Stage 6 tells a range check from a mask, since 6 & 3 would leave 2
  // active. The largest value guards against adding one to it, which wraps to 0.
  const struct {
    uint32_t first;
    std::vector<DWORD> disabled;
    uint32_t active;
  } cases[] = {{3, {3}, 3},
               {0, {0, 1}, 0},
               {1, {1, 2}, 1},
               {2, {2, 3}, 2},
               // No such stage: nothing changes and no stage is active.
               {4, {}, 0},
               {7, {}, 0},
               {6, {}, 0},
               {0xFFFFFFFFu, {}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ResetTextureStageCache();
    // All four stages are bound first, so each expected unbind is a real change and cannot be
    // dropped by the binding cache.
    for (uint32_t stage = 0; stage < 4; ++stage) SetTextureCached(stage, &image);
    memset(kqgVertex_shader_state.stage_coords, 0x5A, sizeof kqgVertex_shader_state.stage_coords);
    kqgVertex_shader_state.flags = 0xFFFFFFFFu;
    device.ClearLog();
    DisableTextureStagesFrom(c.first);
    // Every disabled stage gets two stage states, the colour and the alpha operation, and one null
    // texture.
    EXPECT_EQ((int)c.disabled.size() * 2, device.Count("SetTextureStageState"));
    EXPECT_EQ((int)c.disabled.size(), device.Count("SetTexture"));
    for (DWORD stage : c.disabled) {
      EXPECT_EQ(1, device.Count("SetTexture", stage, 0)) << stage;
      EXPECT_EQ((uint32_t)D3DTOP_DISABLE, kqgStage_state_cache[stage][D3DTSS_COLOROP]);
      EXPECT_EQ((uint32_t)D3DTOP_DISABLE, kqgStage_state_cache[stage][D3DTSS_ALPHAOP]);
    }
    // The low two bits of the flags hold the number of active stages and the rest must survive.
    // For a first stage of 1 the result is 0xFFFFFFFD.
    EXPECT_EQ(0xFFFFFFFCu | c.active, kqgVertex_shader_state.flags);
    for (uint32_t stage = 0; stage < 8; ++stage) {
      // The coordinate bytes are cleared up to stage 3, further than the device calls go. A first
      // stage of 1 clears bytes 1, 2 and 3, although only stages 1 and 2 are disabled on the
      // device. Bytes 4 to 7 are never touched.
      const bool cleared = stage >= c.first && stage < 4;
      EXPECT_EQ(cleared ? 0 : 0x5A, kqgVertex_shader_state.stage_coords[stage]) << stage;
    }
  }
}

TEST_F(DeviceState, VertexShaderConstantsCompareBitPatterns) {
  const float zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float negative_zero[4] = {0, 0, 0, 0};
  negative_zero[2] = -0.0f;
  // A count of 0 compares nothing, so it never differs, even straight after a reset.
  EXPECT_EQ(0, VertexShaderConstantsDiffer(5, zeros, 0));
  EXPECT_EQ(1, VertexShaderConstantsDiffer(5, zeros, 1));  // reset: FLT_MAX everywhere

  SetVertexShaderConstantCached(5, zeros);
  SetVertexShaderConstantCached(6, zeros);
  SetVertexShaderConstantCached(5, zeros);
  // Registers 5 and 6 are cached separately: each is sent once, and the repeated set of 5 is
  // dropped.
  EXPECT_EQ(2, device.Count("SetVertexShaderConstant"));
  EXPECT_EQ(1, device.Count("SetVertexShaderConstant", 5, 1));
  EXPECT_EQ(0, VertexShaderConstantsDiffer(5, zeros, 2));
  EXPECT_EQ(1, VertexShaderConstantsDiffer(5, zeros, 3));
  // As floats, -0.0 equals 0.0, but the sign bit differs. Comparing values instead of bits would
  // miss this change and leave the old constant on the device.
  EXPECT_EQ(1, VertexShaderConstantsDiffer(5, negative_zero, 1));
  SetVertexShaderConstantCached(5, negative_zero);
  EXPECT_EQ(2, device.Count("SetVertexShaderConstant", 5, 1));
  // Past the 96 registers nothing is cached or compared.
  EXPECT_EQ(1, VertexShaderConstantsDiffer(95, zeros, 2));
  SetVertexShaderConstantCached(96, zeros);
  SetVertexShaderConstantCached(96, zeros);
  EXPECT_EQ(2, device.Count("SetVertexShaderConstant", 96, 1));

  ResetVertexShaderConstantCache();
  float largest[8];
  for (float& value : largest) value = FLT_MAX;
  // A reset fills the cache with FLT_MAX rather than marking it empty, so a register asked to hold
  // FLT_MAX in all four components counts as unchanged.
  EXPECT_EQ(0, VertexShaderConstantsDiffer(0, largest, 1));
  // Registers 94 and 95 end exactly at the limit of 96 and are still compared, whereas 95 with a
  // count of 2 passes it and always differs.
  EXPECT_EQ(0, VertexShaderConstantsDiffer(94, largest, 2));
}

TEST_F(DeviceState, TextureScrollFollowsTheRunningClock) {
  // The scroll offset comes from the clock, so both timers have to be set up first. The sleep then
  // makes the elapsed time, and with it the offset, greater than zero.
  kq_InitTimer();
  kq_InitFrameTimer(0, 0.0f);
  Sleep(30);
  SetStageTextureScroll(2, 1, 2.0f, -1.0f);
  EXPECT_EQ(0x40, kqgVertex_shader_state.stage_coords[2]);
  const std::vector<DeviceCall> first = device.log.Of("SetVertexShaderConstant");
  ASSERT_EQ(1u, first.size());
  // Stage 2 sends its offset in register 20.
  EXPECT_EQ(20u, first[0].a);
  float u1, v1;
  // The log keeps the first two components as raw 32-bit words, so their bytes are copied back
  // into floats rather than converted.
  memcpy(&u1, &first[0].c, 4);
  memcpy(&v1, &first[0].d, 4);
  EXPECT_GT(u1, 0.0f);
  // Both offsets come from the same time, so their ratio is that of the speeds, -1 / 2, however
  // long the sleep really took.
  EXPECT_FLOAT_EQ(-0.5f * u1, v1);

  // Later the offset has moved on.
  Sleep(30);
  SetStageTextureScroll(2, 1, 2.0f, -1.0f);
  const std::vector<DeviceCall> second = device.log.Of("SetVertexShaderConstant");
  ASSERT_EQ(2u, second.size());
  float u2;
  memcpy(&u2, &second[1].c, 4);
  // Sleep may last longer than asked, so only a lower bound on the movement is checked.
  EXPECT_GT(u2, u1 + 0.02f);

  // Turning the scroll off clears 0x40 but keeps the low three bits of the byte, and it sends no
  // constant.
  kqgVertex_shader_state.stage_coords[2] |= 0x07;
  SetStageTextureScroll(2, 0, 2.0f, -1.0f);
  EXPECT_EQ(0x07, kqgVertex_shader_state.stage_coords[2]);
  EXPECT_EQ(2, device.Count("SetVertexShaderConstant"));
}

TEST_F(DeviceState, DeviceCapsGiveTheLimitsAndTheBlendTable) {
  // These thirteen low bits cover every source and destination blend factor the caps can report.
  const DWORD kAll = 0x1FFF;
  const struct {
    DWORD source, destination, misc;
    // Each row reads source, operation, destination and exact, in Direct3D's numbers. Row 2
    // multiplies the picture by the source: {9, 1, 1, 1} is DESTCOLOR with ZERO, and the fallback
    // {1, 1, 3, 1} is ZERO with SRCCOLOR. Both give source times destination, so the fallback
    // still counts as exact. A row with 0 at the end only approximates its effect. Rows 0 and 5
    // are the same whatever the caps say.
    kqBlendMode rows[6];
  } cases[] = {
      {kAll,
       kAll,
       D3DPMISCCAPS_BLENDOP,
       {{5, 1, 6, 1}, {5, 1, 2, 1}, {9, 1, 1, 1}, {5, 3, 2, 1}, {1, 1, 4, 1}, {2, 1, 2, 1}}},
      // No blend operation: row 3 falls back to an inexact subtraction.
      {kAll,
       kAll,
       0,
       {{5, 1, 6, 1}, {5, 1, 2, 1}, {9, 1, 1, 1}, {1, 1, 4, 0}, {1, 1, 4, 1}, {2, 1, 2, 1}}},
      // ONE and ZERO and SRCCOLOR only.
      {D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_ZERO,
       D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR,
       0,
       {{5, 1, 6, 1}, {2, 1, 2, 0}, {1, 1, 3, 1}, {1, 1, 4, 0}, {1, 1, 1, 0}, {2, 1, 2, 1}}},
      // SRCCOLOR and INVSRCCOLOR only.
      {D3DPBLENDCAPS_SRCCOLOR,
       D3DPBLENDCAPS_INVSRCCOLOR,
       0,
       {{5, 1, 6, 1}, {5, 1, 6, 0}, {3, 1, 4, 1}, {5, 1, 6, 0}, {1, 1, 1, 0}, {2, 1, 2, 1}}},
      // Nothing at all.
      {0,
       0,
       0,
       {{5, 1, 6, 1}, {5, 1, 6, 0}, {5, 1, 6, 0}, {5, 1, 6, 0}, {1, 1, 1, 0}, {2, 1, 2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << "/" << c.destination << "/" << c.misc);
    device.caps.SrcBlendCaps = c.source;
    device.caps.DestBlendCaps = c.destination;
    device.caps.PrimitiveMiscCaps = c.misc;
    // The table has to be rebuilt in full on every read, because a row left from the previous case
    // would fail the comparison below.
    ReadDeviceCaps();
    for (int row = 0; row < 6; ++row) {
      EXPECT_EQ(c.rows[row].source, kqgBlend_modes[row].source) << row;
      EXPECT_EQ(c.rows[row].op, kqgBlend_modes[row].op) << row;
      EXPECT_EQ(c.rows[row].destination, kqgBlend_modes[row].destination) << row;
      EXPECT_EQ(c.rows[row].exact, kqgBlend_modes[row].exact) << row;
    }
  }

  // The light limit is capped at 28: 29 becomes 28 and 8 stays 8. A reported 0 is also taken as
  // 28, not as no lights at all.
  const struct {
    DWORD lights, raster, texture;
    int32_t max_lights;
    uint32_t edge, effects;
  } limits[] = {{0, 0, 0, 28, 0, 0},
                {8, D3DPRASTERCAPS_ANTIALIASEDGES, D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 8, 1, 1},
                {28, 0, 0, 28, 0, 0},
                {29, 0, D3DPTEXTURECAPS_POW2, 28, 0, 0},
                {1, 0, 0, 1, 0, 0}};
  for (const auto& l : limits) {
    // Cleared for each case, so the flag set by the second one cannot carry over into the later
    // ones.
    kqgFrame_buffer_effects.effect_flags = 0;
    device.caps.MaxActiveLights = l.lights;
    device.caps.RasterCaps = l.raster;
    device.caps.TextureCaps = l.texture;
    // The comparison below covers the whole structure. ReadDeviceCaps keeps the version already
    // chosen, so the device has to report that same version for the two copies to match.
    device.caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
    ReadDeviceCaps();
    EXPECT_EQ(l.max_lights, kqgMax_active_lights) << l.lights;
    EXPECT_EQ(l.edge, kqgEdge_antialias_available);
    EXPECT_EQ(l.effects, kqgFrame_buffer_effects.effect_flags & KQ_FB_EFFECTS_ENABLED);
    // The whole caps copy comes from the device (here with the version the
    // mode choice set).
    EXPECT_EQ(0, memcmp(&device.caps, &kqgDevice_caps, sizeof kqgDevice_caps));
  }

  // The vertex-shader version stays what the mode choice decided: 0 where
  // it ruled hardware shaders out for the adapter, the low 16 bits of the
  // adapter's word otherwise.
  const struct {
    DWORD chosen, device;
  } versions[] = {{0, D3DVS_VERSION(1, 1)},
                  {D3DVS_VERSION(1, 1) & 0xFFFF, D3DVS_VERSION(1, 1)},
                  {D3DVS_VERSION(1, 1), D3DVS_VERSION(1, 1)},
                  {0, 0}};
  for (const auto& v : versions) {
    // The read has to carry this word across the copy of the device's caps. With 0 chosen and
    // version 1.1 on the device the result stays 0; a plain copy would bring hardware shaders
    // back.
    kqgDevice_caps.VertexShaderVersion = v.chosen;
    device.caps.VertexShaderVersion = v.device;
    device.caps.MaxActiveLights = 5;
    ReadDeviceCaps();
    EXPECT_EQ(v.chosen, kqgDevice_caps.VertexShaderVersion) << std::hex << v.chosen;
    EXPECT_EQ(5u, kqgDevice_caps.MaxActiveLights);  // the rest from the device
  }
}

TEST_F(DeviceState, ReleaseClearsThePointer) {
  IUnknown* none = NULL;
  // Both a null address and the address of a null pointer are accepted and release nothing, as the
  // single release counted at the end confirms.
  ReleaseDX8Object(NULL, 1, "none", __FILE__, __LINE__);
  ReleaseDX8Object(&none, 1, "none", __FILE__, __LINE__);
  kqtest::RecordingVertexBuffer buffer(&device.log, 16);
  buffer.AddRef();  // a second owner: the count stays above 0
  IDirect3DVertexBuffer8* held = &buffer;
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&held), 1, "held", __FILE__, __LINE__);
  // The caller's pointer is cleared even though the object lives on, because the caller has given
  // up its reference.
  EXPECT_TRUE(held == NULL);
  EXPECT_EQ(1u, buffer.refs);
  EXPECT_EQ(1, device.Count("VB::Release"));
}

TEST_F(DeviceState, ScenesPairBeginWithEnd) {
  // Ending a scene that was never begun must not reach the device. The in-scene flag decides this,
  // and the second end below is dropped the same way.
  PDEndScene();
  EXPECT_EQ(0, device.Count("EndScene"));
  PDBeginScene();
  EXPECT_EQ(1u, kqgIn_scene);
  PDEndScene();
  PDEndScene();
  EXPECT_EQ("BeginScene EndScene", device.log.Names());
  EXPECT_EQ(0u, kqgIn_scene);
}

// ---- Presentation ---------------------------------------------------------

TEST_F(DeviceState, PresentTurnsBlendingOffAndRestartsTheDynamicBuffers) {
  // With 1 in the cache, the switch to 0 inside the present is a real change and has to show in
  // the log.
  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 1);
  uint32_t first = 9;
  kqDynamicVB* record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  ASSERT_TRUE(record != NULL);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 0, first);
  device.present_results = {D3DERR_DEVICELOST};
  device.ClearLog();
  const RECT source = {0, 0, 10, 10};
  HWND window = reinterpret_cast<HWND>(0x1234);
  // The device's failure is handed straight back after a single Present. Recovery belongs to
  // PDFlip.
  EXPECT_EQ(D3DERR_DEVICELOST, PresentFrame(&source, NULL, window));
  EXPECT_EQ("SetRenderState Present", device.log.Names());
  EXPECT_EQ(1, device.Count("SetRenderState", D3DRS_ALPHABLENDENABLE, 0));
  const DeviceCall present = device.log.Of("Present")[0];
  EXPECT_EQ(PointerWord(&source), present.a);
  EXPECT_EQ(0u, present.b);
  EXPECT_EQ(PointerWord(window), present.c);
  EXPECT_EQ(0u, present.d);
  // The record is marked for discard even though the present failed, so the next lock of the
  // buffer starts afresh.
  EXPECT_EQ(1u, record->discard);
}

TEST_F(DeviceState, PresentDrawsTheOverlayCentredInItsOwnScene) {
  kqtest::RecordingSurface pixels(&device.log);
  kq_IMGMAP overlay = {};
  overlay.width = 101;
  overlay.height = 51;
  overlay.surface_format = D3DFMT_X8R8G8B8;
  overlay.system_surface = &pixels;
  kqgScreen_overlay_image = &overlay;
  PresentFrame(NULL, NULL, NULL);
  // The copy takes a reference to the back buffer and one to the image's surface, hence the two
  // releases. The overlay's scene has to be closed before Present.
  EXPECT_EQ(
      "SetRenderState BeginScene GetBackBuffer CopyRects Surface::Release Surface::Release "
      "EndScene Present",
      device.log.Names());
  // (320 - 50, 240 - 25): each halving rounds toward zero.
  EXPECT_EQ(DWORD(270 << 16 | 215), device.log.Of("CopyRects")[0].c);
}

// Locking the back buffer makes the processor wait until the queued drawing is finished, which
// keeps frames from piling up. A failed lock skips the unlock but still releases the surface, and
// a failed fetch leaves nothing to release. The frame is presented in every case.
TEST_F(DeviceState, FlipLocksTheBackBufferOnceWithoutRenderAhead) {
  const struct {
    uint32_t render_ahead;
    HRESULT fetch, lock;
    const char* calls;
  } cases[] = {
      {1, D3D_OK, D3D_OK, "Present"},
      {0, D3D_OK, D3D_OK,
       "GetBackBuffer Surface::LockRect Surface::UnlockRect Surface::Release Present"},
      {0, D3D_OK, D3DERR_INVALIDCALL, "GetBackBuffer Surface::LockRect Surface::Release Present"},
      {0, D3DERR_INVALIDCALL, D3D_OK, "GetBackBuffer Present"},
  };
  for (const auto& c : cases) {
    kqgRender_ahead_allowed = c.render_ahead;
    device.back_buffer_result = c.fetch;
    device.back_buffer.lock_result = c.lock;
    ResetRenderStateCache();
    // Blending is already off in the cache, so the present adds no SetRenderState and the logged
    // names hold only the calls of interest.
    SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
    device.ClearLog();
    PDFlip();
    EXPECT_EQ(c.calls, device.log.Names());
    if (c.render_ahead == 0 && c.fetch == D3D_OK) {
      const DeviceCall lock = device.log.Of("Surface::LockRect")[0];
      EXPECT_EQ(1u, lock.a);  // the whole surface
      EXPECT_EQ(0x8810u, lock.b);
    }
  }
  // One reference is left after all the cases, so the failed lock did not leak one either.
  EXPECT_EQ(1u, device.back_buffer.refs);
}

TEST_F(DeviceState, FlipEndsTheOpenSceneAndLeavesSinglePrecision) {
  PDBeginScene();
  // The precision starts at 53 bits so that the flip has something to change. Reading it back with
  // a zero mask alters nothing.
  _controlfp(_PC_53, _MCW_PC);
  PDFlip();
  EXPECT_EQ((unsigned)_PC_24, _controlfp(0, 0) & _MCW_PC);
  EXPECT_EQ("BeginScene EndScene SetRenderState Present", device.log.Names());
}

// The names of the calls that matter for the lost-device recovery.
std::string RecoveryCalls(const kqtest::CallLog& log) {
  std::string out;
  for (const DeviceCall& call : log.calls) {
    // Other calls are left out because the recovery also touches states and buffers, which would
    // make the expected strings long and fragile.
    if (call.name == "Present" || call.name == "TestCooperativeLevel" || call.name == "Reset")
      out += (out.empty() ? "" : " ") + call.name;
  }
  return out;
}

TEST_F(DeviceState, FlipWaitsForALostDeviceAndResetsIt) {
  // Each list holds the answers the device gives in turn. D3DERR_DEVICELOST means keep waiting,
  // and D3DERR_DEVICENOTRESET means a reset may be tried. In the second case the first reset
  // answers lost, so the flip tests twice more before the reset that works. The last column is 1
  // only where a reset succeeded.
  const struct {
    std::deque<HRESULT> cooperative, reset;
    const char* calls;
    int caches_reset;
  } cases[] = {
      // Lost, then ready for a reset.
      {{D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET}, {D3D_OK}, "Present TCL TCL Reset", 1},
      // The reset finds the device lost again: back to waiting.
      {{D3DERR_DEVICENOTRESET, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET},
       {D3DERR_DEVICELOST, D3D_OK},
       "Present TCL Reset TCL TCL Reset",
       1},
      // Any other answer is waited on and tested again, never taken for success.
      {{D3DERR_DRIVERINTERNALERROR, D3D_OK}, {}, "Present TCL TCL", 0},
      {{D3DERR_DEVICENOTRESET, D3D_OK}, {D3DERR_INVALIDCALL}, "Present TCL Reset TCL", 0},
      // The device came back by itself.
      {{D3D_OK}, {}, "Present TCL", 0},
  };
  for (const auto& c : cases) {
    device.present_results = {D3DERR_DEVICELOST};
    device.cooperative_results = c.cooperative;
    device.reset_results = c.reset;
    ResetRenderStateCache();
    SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
    // This value is set again after the flip. The repeat reaches the device only if the recovery
    // emptied the cache in between.
    SetRenderStateCached(D3DRS_ZENABLE, 1);
    device.ClearLog();
    PDFlip();
    std::string expected = c.calls;
    // The search restarts from the beginning each time. It ends because the full name does not
    // itself contain the short form.
    for (size_t at; (at = expected.find("TCL")) != std::string::npos;)
      expected.replace(at, 3, "TestCooperativeLevel");
    EXPECT_EQ(expected, RecoveryCalls(device.log));
    // Empty lists prove that every scripted answer was asked for, so the flip did not stop early.
    EXPECT_TRUE(device.cooperative_results.empty());
    EXPECT_TRUE(device.reset_results.empty());
    // A successful reset resets the caches: the next set reaches the device.
    device.ClearLog();
    SetRenderStateCached(D3DRS_ZENABLE, 1);
    EXPECT_EQ(c.caches_reset, device.Count("SetRenderState")) << c.calls;
  }
}

// A reset that keeps failing ends the wait with one failed check instead of
// waiting for ever.
TEST_F(DeviceState, FlipGivesUpOnADeviceThatCannotBeRestored) {
  device.present_results = {D3DERR_DEVICELOST};
  // Five answers more than the limit, so a loop that ran past it would still meet failures and
  // show up in the count of resets.
  device.cooperative_results.assign(KQ_LOST_DEVICE_ATTEMPTS + 5, D3DERR_DEVICENOTRESET);
  device.reset_results.assign(KQ_LOST_DEVICE_ATTEMPTS + 5, D3DERR_INVALIDCALL);
  PDFlip();
  EXPECT_EQ(1, s_failed_checks);
  EXPECT_EQ(KQ_LOST_DEVICE_ATTEMPTS, device.Count("Reset"));
  s_failed_checks = 0;  // the fixture expects none
  device.cooperative_results.clear();
  device.reset_results.clear();
}

TEST_F(DeviceState, FlipRecreatesTheSharedBuffersAfterAReset) {
  CreateSharedVertexBuffers();
  // Kept only to compare addresses and to find the release in the log; the flip gives this buffer
  // up.
  IDirect3DVertexBuffer8* const old = kqgColour_pair_buffer->vb;
  device.present_results = {D3DERR_DEVICELOST};
  device.cooperative_results = {D3DERR_DEVICENOTRESET};
  PDFlip();
  ASSERT_TRUE(kqgColour_pair_buffer != NULL && kqgShort_buffer != NULL);
  EXPECT_NE(old, kqgColour_pair_buffer->vb);
  EXPECT_EQ(1, device.Count("VB::Release", PointerWord(old)));
}

// Forwarding to the real handler lets the activation message take its normal path.
LRESULT CALLBACK TestWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return WindowedWndProc(window, message, wparam, lparam);
}

// A window that becomes active during the pump makes the flip wait once and
// test the device once, even though the present worked.
TEST_F(DeviceState, ActivationDuringTheFlipWaitsAndTestsOnce) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = TestWndProc;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "KqFlipTestWindow";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, "KqFlipTestWindow", "flip", WS_POPUP, 0, 0, 16, 16, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  ASSERT_TRUE(window != NULL);
  kqgWindow_handle = window;
  kqgWindow_active = 1;
  // Creating a window can queue messages of its own. They are drained here, so the activation
  // posted below is the only one the flip meets.
  PDProcessMessages();
  kqgLost_device_wait_ms = 1000;

  // Posted rather than sent, so it stays in the queue until the flip's own message pump picks it
  // up.
  PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
  const DWORD start = GetTickCount();
  PDFlip();
  const DWORD elapsed = GetTickCount() - start;
  // Slightly less than the 1000 ms wait, because GetTickCount advances in coarse steps.
  EXPECT_GE(elapsed, 990u);
  EXPECT_EQ("Present TestCooperativeLevel", RecoveryCalls(device.log));

  // Without an activation the flip does not wait.
  device.ClearLog();
  // The activation was used up by the first flip, so this one makes no device test.
  PDFlip();
  EXPECT_EQ("Present", RecoveryCalls(device.log));

  // Cleared before the window goes, so nothing run afterwards uses a dead handle. The class can be
  // unregistered only once its window is destroyed.
  kqgWindow_handle = NULL;
  DestroyWindow(window);
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  UnregisterClassA("KqFlipTestWindow", GetModuleHandleA(NULL));
}

// ---- The blit onto the screen ------------------------------------------

TEST_F(DeviceState, BlitChecksThePlaceAndTheImage) {
  kqtest::RecordingSurface pixels(&device.log);
  kq_IMGMAP image = {};
  image.surface_format = D3DFMT_X8R8G8B8;
  image.system_surface = &pixels;
  // The image must lie wholly inside 640 x 480. At x 639 a width of 1 ends at 640 and fits, while
  // 600 + 41 = 641 is one pixel too far.
  const struct {
    int x, y;
    uint16_t width, height;
    int result;
  } cases[] = {{0, 0, 640, 480, 0}, {0, 0, 641, 480, 21}, {0, 0, 640, 481, 21},
               {639, 479, 1, 1, 0}, {640, 0, 1, 1, 21},   {0, 480, 1, 1, 21},
               {-1, 0, 1, 1, 21},   {0, -5, 1, 1, 21},    {600, 10, 41, 1, 21}};
  for (const auto& c : cases) {
    image.width = c.width;
    image.height = c.height;
    EXPECT_EQ(c.result, BlitImgMapToScreen(&image, c.x, c.y)) << c.x << "," << c.y;
  }
  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, BlitImgMapToScreen(NULL, 0, 0));
  // With both the place and the image wrong, the place is reported, so it is checked first.
  EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, BlitImgMapToScreen(NULL, 640, 0));
  // Only two of the nine cases fit the screen, and the rejected ones must not copy anything.
  EXPECT_EQ(2, device.Count("CopyRects"));
  EXPECT_EQ(1u, pixels.refs);
  EXPECT_EQ(1u, device.back_buffer.refs);
}

TEST_F(DeviceState, BlitInTheBackBufferFormatIsOneCopy) {
  kqtest::RecordingSurface pixels(&device.log);
  kq_IMGMAP image = {};
  image.width = 100;
  image.height = 60;
  image.surface_format = D3DFMT_X8R8G8B8;
  image.system_surface = &pixels;
  EXPECT_EQ(0, BlitImgMapToScreen(&image, 7, 9));
  const std::vector<DeviceCall> copies = device.log.Of("CopyRects");
  ASSERT_EQ(1u, copies.size());
  // One rectangle is copied. The log packs its size as width and height, and the target point as x
  // and y, each pair in one word with the first value in the upper half.
  EXPECT_EQ(1u, copies[0].a);
  EXPECT_EQ(DWORD(100 << 16 | 60), copies[0].b);
  EXPECT_EQ(DWORD(7 << 16 | 9), copies[0].c);
  EXPECT_EQ(1u, copies[0].d);  // from the image's surface to the back buffer
}

// Any other format goes through a temporary 32 x 32 map, made once and kept
// (the tiles themselves are drawn on the real device). Here no copy into it
// can succeed (neither the image nor the recording textures have a
// surface): the first tile's failure ends the blit with its error and
// nothing is drawn.
TEST_F(DeviceState, BlitInAnotherFormatEndsAtAFailedTileCopy) {
  kq_IMGMAP image = {};
  image.width = 70;
  image.height = 40;
  image.surface_format = D3DFMT_A8R8G8B8;
  // A 70 x 40 image would need 3 x 2 tiles of 32 pixels, but the first failure ends the loop.
  EXPECT_EQ(KQ_ERROR_CREATE_TEXTURE, BlitImgMapToScreen(&image, 100, 50));
  EXPECT_EQ(1, device.Count("CreateTexture"));
  EXPECT_EQ(1, device.Count("CreateTexture", 32, 32));
  EXPECT_EQ(0, device.Count("DrawPrimitive"));
  // With a source surface the temporary map still has none: one copy is
  // tried (the source surface taken and given back once) and the blit ends.
  kqtest::RecordingSurface pixels(&device.log);
  image.system_surface = &pixels;
  device.ClearLog();
  EXPECT_EQ(KQ_ERROR_CREATE_TEXTURE, BlitImgMapToScreen(&image, 0, 0));
  EXPECT_EQ(0, device.Count("CreateTexture"));  // the temporary map is kept
  EXPECT_EQ(1, device.Count("Surface::Release"));
  // The failed copy must still give back the source surface, or every blit that fails would leak a
  // reference.
  EXPECT_EQ(1u, pixels.refs);
  EXPECT_EQ(0, device.Count("DrawPrimitive"));
}

}  // namespace
