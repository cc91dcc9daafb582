// The display-mode choice fed with adapter tables: sizes, formats, refresh
// rates, depth-stencil lists and the present parameters they give.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_DisplayMode.h"

namespace {

// Runs the display-mode choice and the display-state helpers on made-up adapter data, with no
// device needed. A test fills in a fake adapter, and Choose turns it into a table of callbacks,
// calls kq_ChooseDisplayMode on copies of the request and returns what came back. The callbacks
// also log the depth formats and sample counts they are asked about, so tests can check the order
// of the questions as well as the answer. The table holds a plain pointer to the fake, which
// therefore has to outlive it. The last two tests call the frame-buffer, aspect and viewport
// helpers directly.
struct FakeAdapter {
  uint32_t adapter_count = 1;
  uint32_t caps2 = KQ_CAPS2_CANRENDERWINDOWED;
  // Tests expect only the low word of this, 0x0101, in vertex_shader_version.
  uint32_t shader_version = 0xFFFE0101;
  uint32_t vendor = 0x1234, device = 0x5678, subsys = 0;
  bool current_ok = true;
  // A windowed choice takes its back-buffer format from this mode, so changing the format here
  // turns the desktop into a 16-bit one.
  kqDisplayModeDesc current = {1280, 1024, 60, KQ_D3DFMT_X8R8G8B8};
  std::vector<kqDisplayModeDesc> modes;
  std::set<uint32_t> depth_formats = {KQ_D3DFMT_D16, KQ_D3DFMT_D24S8, KQ_D3DFMT_D32};
  // Empty by default, so every multisample question is refused unless a test lists sample counts.
  std::set<uint32_t> samples;
  // What the choice asked.
  std::vector<uint32_t> depth_asked;
  // Holds the windowed argument of each multisample question; an empty list proves that none was
  // asked.
  std::vector<uint32_t> sample_windowed;
  uint32_t last_device_type = 0;

  // The lambdas capture nothing and find the fake through the context pointer. They read its
  // fields at call time, so a change made after Query still shows in the answers.
  kqAdapterQuery Query() {
    kqAdapterQuery q;
    q.context = this;
    q.AdapterCount = [](void* c) { return Self(c)->adapter_count; };
    q.GetCaps = [](void* c, uint32_t, uint32_t type, uint32_t* caps2, uint32_t* vs) -> int32_t {
      Self(c)->last_device_type = type;
      *caps2 = Self(c)->caps2;
      *vs = Self(c)->shader_version;
      return 0;
    };
    q.GetIdentifier = [](void* c, uint32_t, uint32_t* v, uint32_t* d, uint32_t* s) -> int32_t {
      *v = Self(c)->vendor;
      *d = Self(c)->device;
      *s = Self(c)->subsys;
      return 0;
    };
    q.ModeCount = [](void* c, uint32_t) { return (uint32_t)Self(c)->modes.size(); };
    // An index past the end makes at() throw, which fails the test instead of reading outside the
    // list.
    q.GetMode = [](void* c, uint32_t, uint32_t i, kqDisplayModeDesc* m) -> int32_t {
      *m = Self(c)->modes.at(i);
      return 0;
    };
    // The mode is written even when the call reports failure, so a caller has to look at the
    // result and not at the contents of the mode.
    q.GetCurrentMode = [](void* c, uint32_t, kqDisplayModeDesc* m) -> int32_t {
      *m = Self(c)->current;
      return Self(c)->current_ok ? 0 : (int32_t)0x8876086C;
    };
    q.CheckDepthStencilMatch = [](void* c, uint32_t, uint32_t, uint32_t adapter_format,
                                  uint32_t target_format, uint32_t depth) -> int32_t {
      // Checked on every question: the adapter format and the render-target format must be the
      // same.
      EXPECT_EQ(adapter_format, target_format);
      // Logged before the answer is worked out, so refused formats appear in the list too.
      Self(c)->depth_asked.push_back(depth);
      return Self(c)->depth_formats.count(depth) ? 0 : KQ_D3DERR_NOTAVAILABLE;
    };
    q.CheckMultiSample = [](void* c, uint32_t, uint32_t, uint32_t, uint32_t windowed,
                            uint32_t samples) -> int32_t {
      Self(c)->sample_windowed.push_back(windowed);
      return Self(c)->samples.count(samples) ? 0 : KQ_D3DERR_NOTAVAILABLE;
    };
    return q;
  }
  static FakeAdapter* Self(void* c) { return static_cast<FakeAdapter*>(c); }
};

// The adapter, size and flags go in as the request and come out as what was chosen; tests compare
// them with the values they passed.
struct Result {
  int code;
  uint32_t adapter;
  int32_t width, height;
  uint32_t flags;
  kqModeChoice choice;
};

// Passes the request fields by address so that the choice can change them. The fake is taken by
// reference, which lets the caller read its logs afterwards. A refresh of 0 means no particular
// rate is wanted.
Result Choose(FakeAdapter& fake, uint32_t adapter, int32_t width, int32_t height, uint32_t flags,
              uint32_t refresh = 0) {
  Result r;
  r.adapter = adapter;
  r.width = width;
  r.height = height;
  r.flags = flags;
  const kqAdapterQuery q = fake.Query();
  r.code = kq_ChooseDisplayMode(&q, &r.adapter, &r.width, &r.height, &r.flags, refresh, &r.choice);
  return r;
}

const uint32_t kFull = KQ_DISPLAY_FULLSCREEN;

TEST(DisplayModeChoice, LauncherRequestGivesWindowedDesktopFormat) {
  FakeAdapter fake;
  Result r = Choose(fake, 0, 1024, 512, KQ_DISPLAY_32BIT | KQ_DISPLAY_NO_WINDOW);
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(1024, r.width);
  EXPECT_EQ(512, r.height);
  // The two request flags together are 0x22, and they come back unchanged because the desktop is a
  // 32-bit one.
  EXPECT_EQ(0x22u, r.flags);
  const kqPresentParams& p = r.choice.present;
  EXPECT_EQ(1u, p.windowed);
  EXPECT_EQ(1024u, p.backbuffer_width);
  EXPECT_EQ(512u, p.backbuffer_height);
  EXPECT_EQ((uint32_t)KQ_D3DFMT_X8R8G8B8, p.backbuffer_format);
  EXPECT_EQ(1u, p.backbuffer_count);
  EXPECT_EQ((uint32_t)KQ_SWAPEFFECT_DISCARD, p.swap_effect);
  EXPECT_EQ(1u, p.auto_depth_stencil);
  EXPECT_EQ((uint32_t)KQ_D3DFMT_D32, p.depth_stencil_format);
  // Direct3D 8 accepts only a zero refresh rate and the default presentation interval for a
  // windowed device.
  EXPECT_EQ(0u, p.refresh_rate);
  EXPECT_EQ(0u, p.flags);
  EXPECT_EQ((uint32_t)KQ_PRESENT_INTERVAL_DEFAULT, p.presentation_interval);
  EXPECT_EQ(0u, p.multisample_type);
  EXPECT_EQ(1u, r.choice.render_ahead_allowed);
  EXPECT_EQ((uint32_t)KQ_DEVTYPE_HAL, r.choice.device_type);
  EXPECT_EQ(0x0101u, r.choice.vertex_shader_version);
}

TEST(DisplayModeChoice, SixteenBitDesktopDropsThe32BitFlagAndUsesThe16BitList) {
  FakeAdapter fake;
  fake.current.format = KQ_D3DFMT_R5G6B5;
  Result r = Choose(fake, 0, 1024, 512, 0x22);
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(0x20u, r.flags);
  EXPECT_EQ((uint32_t)KQ_D3DFMT_D16, r.choice.present.depth_stencil_format);
  // D16 is accepted at the first question, so nothing else is asked.
  EXPECT_EQ(std::vector<uint32_t>({KQ_D3DFMT_D16}), fake.depth_asked);
}

TEST(DisplayModeChoice, SmallSizesAndAdapterOrdinalsAreClamped) {
  struct Case {
    int32_t w, h;
    uint32_t adapter;
    int32_t want_w, want_h;
    uint32_t want_adapter;
  };
  // A single too-small side is raised, 5 to 640 or 9 to 480, but 10 x 10 passes unchanged. With
  // two adapters the valid ordinals are 0 and 1; ordinal 2 falls back to 0, not to the last
  // adapter.
  const Case cases[] = {
      {5, 600, 0, 640, 600, 0},   {800, 9, 0, 800, 480, 0},   {10, 10, 0, 10, 10, 0},
      {800, 600, 2, 800, 600, 0}, {800, 600, 1, 800, 600, 1},
  };
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.adapter_count = 2;
    Result r = Choose(fake, c.adapter, c.w, c.h, 0);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.want_w, r.width) << c.w << "x" << c.h;
    EXPECT_EQ(c.want_h, r.height) << c.w << "x" << c.h;
    EXPECT_EQ(c.want_adapter, r.adapter);
  }
}

TEST(DisplayModeChoice, FullScreenTakesTheNearestListedSize) {
  struct Case {
    std::vector<kqDisplayModeDesc> modes;
    int32_t w, h, want_w, want_h;
  };
  // Worked for 1000 x 700: 1024 x 768 differs by 24 and 68, 800 x 600 by 200 and 100, so the first
  // wins in either list order. 1000 x 500 differs by 0 and 200; its height difference exceeds 68,
  // so it loses in spite of the exact width.
  const Case cases[] = {
      // Both differences no larger than the best so far (searched from the last mode).
      {{{1024, 768, 60, 22}, {800, 600, 60, 22}}, 1000, 700, 1024, 768},
      {{{800, 600, 60, 22}, {1024, 768, 60, 22}}, 1000, 700, 1024, 768},
      // A smaller width difference with a larger height difference does not win.
      {{{1000, 500, 60, 22}, {1024, 768, 60, 22}}, 1000, 700, 1024, 768},
      // An exact size ends the search at once.
      {{{1000, 700, 60, 22}, {640, 480, 60, 22}, {1001, 700, 60, 22}}, 1000, 700, 1000, 700},
      // Nothing listed: 0 x 0.
      {{}, 800, 600, 0, 0},
  };
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.modes = c.modes;
    Result r = Choose(fake, 0, c.w, c.h, kFull);
    EXPECT_EQ(c.want_w, r.width);
    EXPECT_EQ(c.want_h, r.height);
    EXPECT_EQ(0u, r.choice.present.windowed);
  }
}

TEST(DisplayModeChoice, FullScreenFormatPrefersTheColourDepthAsked) {
  // The 640 x 480 entry comes first in a search from the end, but its size does not match and it
  // must be passed over.
  const std::vector<kqDisplayModeDesc> modes = {{800, 600, 60, KQ_D3DFMT_R5G6B5},
                                                {800, 600, 60, KQ_D3DFMT_X8R8G8B8},
                                                {800, 600, 60, KQ_D3DFMT_X1R5G5B5},
                                                {640, 480, 60, KQ_D3DFMT_A8R8G8B8}};
  struct Case {
    std::vector<kqDisplayModeDesc> modes;
    uint32_t flags;
    uint32_t want;
  };
  // The preferred format wins wherever it stands: R5G6B5 at index 0 beats X1R5G5B5 at index 2. In
  // the last row the top of the list means the highest index, so the entry at index 1 is taken.
  const Case cases[] = {
      {modes, kFull | KQ_DISPLAY_32BIT, KQ_D3DFMT_X8R8G8B8},
      {modes, kFull, KQ_D3DFMT_R5G6B5},
      // Neither preferred: the first of that size from the top of the list.
      {{{800, 600, 60, KQ_D3DFMT_A8R8G8B8}, {800, 600, 60, KQ_D3DFMT_X1R5G5B5}},
       kFull,
       KQ_D3DFMT_X1R5G5B5},
  };
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.modes = c.modes;
    Result r = Choose(fake, 0, 800, 600, c.flags);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.want, r.choice.present.backbuffer_format);
  }
}

TEST(DisplayModeChoice, RefreshRates) {
  FakeAdapter fake;
  fake.modes = {{800, 600, 60, 22}, {800, 600, 85, 22}, {800, 600, 100, 23}, {1024, 768, 120, 22}};
  const kqAdapterQuery q = fake.Query();
  struct Case {
    uint32_t wanted, flags, want;
  };
  // A wanted rate is passed on without a look at the list, as 75 and 72 are not in it. For the
  // maximum, 100 belongs to format 23 and 120 to another size, which leaves 85.
  const Case cases[] = {
      {75, 0, 75},
      {1, 0, 0},
      {0, 0, 0},
      {0, KQ_DISPLAY_MAX_REFRESH, 85},  // same size and format only
      {72, KQ_DISPLAY_MAX_REFRESH, 72},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, kq_PickRefreshRate(&q, c.wanted, 800, 600, 22, c.flags, 0)) << c.wanted;
  }
  // No mode has this size, so the maximum stays 0.
  EXPECT_EQ(0u, kq_PickRefreshRate(&q, 0, 640, 480, 22, KQ_DISPLAY_MAX_REFRESH, 0));

  // Through the choice: a wanted rate of 1 reaches the present parameters as 0.
  Result r = Choose(fake, 0, 800, 600, kFull | KQ_DISPLAY_32BIT, 1);
  EXPECT_EQ(0u, r.choice.present.refresh_rate);
  // The 32-bit flag makes the choice settle on format 22; with format 23 the highest rate would be
  // 100.
  r = Choose(fake, 0, 800, 600, kFull | KQ_DISPLAY_32BIT | KQ_DISPLAY_MAX_REFRESH);
  EXPECT_EQ(85u, r.choice.present.refresh_rate);
}

TEST(DisplayModeChoice, FullScreenPresentParameters) {
  struct Case {
    uint32_t flags;
    uint32_t interval, present_flags, count, render_ahead, out_flags;
  };
  // Without KQ_DISPLAY_RENDER_AHEAD the back buffer becomes lockable: present flag 1 is set,
  // render-ahead is refused and the lockable bit is added to the flags handed back. Interval 1
  // waits for one vertical retrace, and 0x80000000 presents at once.
  const Case cases[] = {
      {kFull, 1, 1, 1, 0, kFull | KQ_DISPLAY_LOCKABLE_BACKBUFFER},
      {kFull | KQ_DISPLAY_NO_VSYNC, 0x80000000u, 1, 1, 0,
       kFull | KQ_DISPLAY_NO_VSYNC | KQ_DISPLAY_LOCKABLE_BACKBUFFER},
      {kFull | KQ_DISPLAY_RENDER_AHEAD, 1, 0, 1, 1, kFull | KQ_DISPLAY_RENDER_AHEAD},
      {kFull | KQ_DISPLAY_EXTRA_BACKBUFFER | KQ_DISPLAY_RENDER_AHEAD, 1, 0, 2, 1,
       kFull | KQ_DISPLAY_EXTRA_BACKBUFFER | KQ_DISPLAY_RENDER_AHEAD},
  };
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.modes = {{800, 600, 60, KQ_D3DFMT_R5G6B5}};
    Result r = Choose(fake, 0, 800, 600, c.flags);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.interval, r.choice.present.presentation_interval) << std::hex << c.flags;
    EXPECT_EQ(c.present_flags, r.choice.present.flags) << std::hex << c.flags;
    EXPECT_EQ(c.count, r.choice.present.backbuffer_count);
    EXPECT_EQ(c.render_ahead, r.choice.render_ahead_allowed);
    EXPECT_EQ(c.out_flags, r.flags);
  }
  // A device that cannot render windowed goes full screen without being asked.
  FakeAdapter fake;
  // Clears the windowed capability. The request for 1024 x 512 then goes through the mode list and
  // ends at 800 x 600, the only size there.
  fake.caps2 = 0;
  fake.modes = {{800, 600, 60, KQ_D3DFMT_X8R8G8B8}};
  Result r = Choose(fake, 0, 1024, 512, KQ_DISPLAY_32BIT);
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(0u, r.choice.present.windowed);
  EXPECT_EQ(800, r.width);
  EXPECT_EQ(1u, r.choice.present.presentation_interval);
}

TEST(DisplayModeChoice, DepthStencilLists) {
  struct Case {
    std::set<uint32_t> available;
    uint32_t flags;
    uint32_t want_depth, want_flags, want_stencil_wanted;
    std::vector<uint32_t> asked;
  };
  const uint32_t st = KQ_DISPLAY_STENCIL, b32 = KQ_DISPLAY_32BIT;
  // Success from the stencil list also adds the 32-bit flag. In the third row the questions split
  // into 75, 71, 79, 77, 80, then 71, 75, then 80, 73; formats already refused are asked again,
  // and both flags are gone at the end. The last two rows show that the flags follow the list
  // used, not the format found: D24S8 from the 32-bit list sets no stencil flag, and D32 from the
  // 16-bit list sets no 32-bit flag.
  const Case cases[] = {
      {{KQ_D3DFMT_D24S8, KQ_D3DFMT_D32}, st, KQ_D3DFMT_D24S8, st | b32, 1, {KQ_D3DFMT_D24S8}},
      // No D24S8 but D32: D32 from the stencil list, the flag stays.
      {{KQ_D3DFMT_D32, KQ_D3DFMT_D16},
       st,
       KQ_D3DFMT_D32,
       st | b32,
       1,
       {KQ_D3DFMT_D24S8, KQ_D3DFMT_D32}},
      // The stencil list fails, then the 32-bit list, then the 16-bit list.
      {{KQ_D3DFMT_D15S1}, st, KQ_D3DFMT_D15S1, 0, 0, {75, 71, 79, 77, 80, 71, 75, 80, 73}},
      {{KQ_D3DFMT_D24S8}, b32, KQ_D3DFMT_D24S8, b32, 0, {KQ_D3DFMT_D32, KQ_D3DFMT_D24S8}},
      {{KQ_D3DFMT_D32}, 0, KQ_D3DFMT_D32, 0, 0, {KQ_D3DFMT_D16, KQ_D3DFMT_D15S1, KQ_D3DFMT_D32}},
  };
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.depth_formats = c.available;
    Result r = Choose(fake, 0, 800, 600, c.flags);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.want_depth, r.choice.present.depth_stencil_format);
    EXPECT_EQ(c.want_flags, r.flags);
    EXPECT_EQ(c.want_stencil_wanted, r.choice.stencil_wanted);
    EXPECT_EQ(c.asked, fake.depth_asked);
  }
}

TEST(DisplayModeChoice, FailuresAreReportedAsUnsupportedMode) {
  FakeAdapter fake;
  fake.depth_formats.clear();
  Result r = Choose(fake, 0, 800, 600, KQ_DISPLAY_32BIT);
  EXPECT_EQ(KQ_ERROR_UNSUPPORTED_VIDEO_MODE, r.code);
  // depth_failed tells this failure apart from the unreadable desktop mode below, which returns
  // the same error code.
  EXPECT_EQ(1u, r.choice.depth_failed);
  EXPECT_EQ(KQ_D3DERR_NOTAVAILABLE, r.choice.depth_result);

  FakeAdapter unreadable;
  unreadable.current_ok = false;
  r = Choose(unreadable, 0, 800, 600, KQ_DISPLAY_32BIT);
  EXPECT_EQ(KQ_ERROR_UNSUPPORTED_VIDEO_MODE, r.code);
  EXPECT_EQ(0u, r.choice.depth_failed);
  // A windowed choice needs the desktop format first, so it must stop before asking about depth.
  EXPECT_TRUE(unreadable.depth_asked.empty());
}

TEST(DisplayModeChoice, MultisamplingAsksFourThenTwoSamplesForWindowedUse) {
  struct Case {
    std::set<uint32_t> samples;
    uint32_t want;
  };
  const Case cases[] = {{{2, 4}, 4}, {{2}, 2}, {{}, 0}};
  for (const Case& c : cases) {
    FakeAdapter fake;
    fake.samples = c.samples;
    fake.modes = {{800, 600, 60, KQ_D3DFMT_X8R8G8B8}};
    Result r = Choose(fake, 0, 800, 600, kFull | KQ_DISPLAY_MULTISAMPLE | KQ_DISPLAY_32BIT);
    EXPECT_EQ(c.want, r.choice.present.multisample_type);
    // The questions are put for windowed use even though this request is full screen. The loop
    // alone would pass with nothing asked; the rows that expect 4 and 2 prove that questions were
    // made.
    for (uint32_t windowed : fake.sample_windowed) EXPECT_EQ(1u, windowed);
  }
  FakeAdapter fake;
  fake.samples = {2, 4};
  Result r = Choose(fake, 0, 800, 600, 0);
  EXPECT_EQ(0u, r.choice.present.multisample_type);
  // Without the multisample flag the adapter is not even asked, although it supports both counts.
  EXPECT_TRUE(fake.sample_windowed.empty());
}

TEST(DisplayModeChoice, DeviceTypeAndVertexShaderWord) {
  FakeAdapter fake;
  Result r = Choose(fake, 0, 800, 600, KQ_DISPLAY_REFERENCE);
  EXPECT_EQ((uint32_t)KQ_DEVTYPE_REF, r.choice.device_type);
  // The capabilities must be read for the same device type that is chosen.
  EXPECT_EQ((uint32_t)KQ_DEVTYPE_REF, fake.last_device_type);
  EXPECT_EQ(0x0101u, r.choice.vertex_shader_version);

  FakeAdapter listed;
  listed.vendor = 0x10DE;
  listed.device = 0x0174;
  listed.subsys = 0x00D41028;
  // This vendor, device and subsystem combination turns the vertex shader version to 0. Raising
  // the subsystem value by one, from 0x00D41028 to 0x00D41029, brings 0x0101 back, so the match is
  // on the exact value.
  r = Choose(listed, 0, 800, 600, 0);
  EXPECT_EQ(0u, r.choice.vertex_shader_version);
  listed.subsys = 0x00D41029;
  r = Choose(listed, 0, 800, 600, 0);
  EXPECT_EQ(0x0101u, r.choice.vertex_shader_version);
}

TEST(DisplayState, FrameBufferSizeAndAspect) {
  struct Case {
    int32_t asked_fb_w, asked_fb_h, chosen_w, chosen_h;
    int effects;
    int32_t want_w, want_h;
  };
  // Width and height are settled separately: 640 x 0 keeps the asked width and takes 768 from the
  // chosen mode.
  const Case cases[] = {
      {0, 0, 1024, 768, 1, 1024, 768},     // unset: the mode actually chosen
      {640, 480, 1024, 768, 1, 640, 480},  // explicit, effects on
      {640, 0, 1024, 768, 1, 640, 768},
      {640, 480, 1024, 768, 0, 1024, 768},  // effects off: the window size
  };
  for (const Case& c : cases) {
    // Starting at -1 makes an output that was never written fail the checks.
    int32_t w = -1, h = -1;
    kq_ResolveFrameBufferSize(c.asked_fb_w, c.asked_fb_h, c.chosen_w, c.chosen_h, c.effects, &w,
                              &h);
    EXPECT_EQ(c.want_w, w);
    EXPECT_EQ(c.want_h, h);
  }
  // An aspect of 0 is worked out from the frame buffer if one is given, 640 / 480, and otherwise
  // from the window, 1024 / 512. A non-zero aspect is used as it is.
  EXPECT_FLOAT_EQ(2.0f, kq_DisplayAspect(0.0f, 1024, 512, 0, 0));
  EXPECT_FLOAT_EQ(4.0f / 3.0f, kq_DisplayAspect(0.0f, 1024, 512, 640, 480));
  EXPECT_FLOAT_EQ(1.5f, kq_DisplayAspect(1.5f, 1024, 512, 640, 480));
}

TEST(DisplayState, ViewportDefaultsAndScreenAspect) {
  struct Case {
    uint32_t bb_format, depth, want_image, want_stencil;
  };
  // The 5-6-5 and 1-5-5-5 formats give image format 2 and the others here give 1, including
  // A4R4G4B4, although it is 16 bits wide too. Of these depth formats only D24S8 makes a stencil
  // available.
  const Case cases[] = {
      {KQ_D3DFMT_R5G6B5, KQ_D3DFMT_D16, 2, 0},     {KQ_D3DFMT_X1R5G5B5, KQ_D3DFMT_D24S8, 2, 1},
      {KQ_D3DFMT_A1R5G5B5, KQ_D3DFMT_D32, 2, 0},   {KQ_D3DFMT_X8R8G8B8, KQ_D3DFMT_D24S8, 1, 1},
      {KQ_D3DFMT_A8R8G8B8, KQ_D3DFMT_D24X8, 1, 0}, {KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_D16, 1, 0},
  };
  for (const Case& c : cases) {
    kqDisplayState state = {};
    // Odd sizes show the rounding of the centre: 1023 / 2 gives 511 and 511 / 2 gives 255.
    state.fb_width = 1023;
    state.fb_height = 511;
    kqPresentParams p = {};
    p.backbuffer_format = c.bb_format;
    p.depth_stencil_format = c.depth;
    p.windowed = 1;
    kq_SetDisplayViewportDefaults(&state, &p);
    EXPECT_EQ(c.want_image, state.fb_image_format) << c.bb_format;
    EXPECT_EQ(c.want_stencil, state.stencil_available) << c.depth;
    EXPECT_EQ(1u, state.windowed);
    EXPECT_EQ(511, state.centre_x);
    EXPECT_EQ(255, state.centre_y);
    EXPECT_EQ(1023, state.fb_rect.right);
    EXPECT_EQ(511, state.fb_rect.bottom);
    EXPECT_EQ(1.0f, state.fb_rect.max_z);
    EXPECT_EQ(1023u, state.viewport.width);
    EXPECT_EQ(511u, state.viewport.height);
    EXPECT_EQ(1.0f, state.viewport.max_z);
  }

  // The state is global, so it is copied here and put back at the end. The checks between are
  // EXPECT and not ASSERT, since an early return would leave the changed state to later tests.
  const kqDisplayState saved = kqgDisplay_state;
  kqgDisplay_state.fb_width = 800;
  kqgDisplay_state.fb_height = 600;
  EXPECT_EQ(0, kq_SetScreenAspect(16.0f / 9.0f));
  EXPECT_FLOAT_EQ(16.0f / 9.0f, kqgDisplay_state.aspect);
  EXPECT_FLOAT_EQ(4.0f / 3.0f, kqgDisplay_state.fb_aspect);
  // The pixel aspect is the screen aspect divided by the frame-buffer aspect: (16 / 9) / (800 /
  // 600) = 4 / 3.
  EXPECT_FLOAT_EQ(4.0f / 3.0f, kqgDisplay_state.pixel_aspect);
  kqgDisplay_state = saved;
}

}  // namespace
