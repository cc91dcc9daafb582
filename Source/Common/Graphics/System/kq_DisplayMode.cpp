// The display-mode choice over plain data (see kq_DisplayMode.h).
#include "kq_DisplayMode.h"

#include <string.h>

#include "kq_Debug.h"

// Turns a display request into present parameters by questioning an adapter through a table of
// function pointers. kq_ChooseDisplayMode clamps the request, reads the caps, settles size, format
// and refresh rate, fills the parameters, then tests multisampling and depth formats. The steps
// adjust the caller's flags in place and later steps read them, so their order matters. The other
// public functions derive the frame-buffer size, the aspect and the remaining display-state
// fields.
static const uint32_t kNoDifference = 0xFFFFFF;

// The one adapter whose vertex shaders are not used in hardware.
static const uint32_t kNoShaderVendor = 0x10DE;
static const uint32_t kNoShaderDevice = 0x0174;
static const uint32_t kNoShaderSubsys = 0x00D41028;

// Subtracts the smaller from the larger because an unsigned difference would wrap: 480 and 600
// give 120 either way round.
static uint32_t AbsDifference(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The listed size nearest to the asked one, searched from the last mode
// down: an exact size ends the search; otherwise a mode wins when neither
// its width nor its height difference is larger than the best so far.
static void PickFullScreenSize(const kqAdapterQuery* query, uint32_t adapter, int32_t* width,
                               int32_t* height) {
  // With no readable mode both stay 0 and are written back as the chosen size.
  uint32_t best_width = 0, best_height = 0;
  // Starts above any realistic difference, so the first readable mode becomes the best so far.
  uint32_t best_dw = kNoDifference, best_dh = kNoDifference;
  const uint32_t asked_width = (uint32_t)*width, asked_height = (uint32_t)*height;
  // Visits count - 1 down to 0, and is skipped for a count of 0 although the index is unsigned.
  for (uint32_t i = query->ModeCount(query->context, adapter); i-- > 0;) {
    kqDisplayModeDesc mode;
    if (query->GetMode(query->context, adapter, i, &mode) < 0) continue;
    if (mode.width == asked_width && mode.height == asked_height) {
      best_width = mode.width;
      best_height = mode.height;
      break;
    }
    const uint32_t dw = AbsDifference(mode.width, asked_width);
    const uint32_t dh = AbsDifference(mode.height, asked_height);
    // Both differences must be no worse. Asked for 1000 x 700, 1024 x 768 (24, 68) beats 800 x 600
    // (200, 100), but 1000 x 600 (0, 100) cannot replace it, being further off in height. On a tie
    // the mode nearer the start of the list wins, as it is visited later.
    if (dw <= best_dw && dh <= best_dh) {
      best_dw = dw;
      best_dh = dh;
      best_width = mode.width;
      best_height = mode.height;
    }
  }
  *width = (int32_t)best_width;
  *height = (int32_t)best_height;
}

// From the last mode down: the first of that size in the preferred format
// (X8R8G8B8 for 32-bit, R5G6B5 otherwise), else the first of that size.
static uint32_t PickFullScreenFormat(const kqAdapterQuery* query, uint32_t adapter, int32_t width,
                                     int32_t height, uint32_t flags) {
  const uint32_t preferred = (flags & KQ_DISPLAY_32BIT) ? KQ_D3DFMT_X8R8G8B8 : KQ_D3DFMT_R5G6B5;
  uint32_t any = KQ_D3DFMT_UNKNOWN;
  for (uint32_t i = query->ModeCount(query->context, adapter); i-- > 0;) {
    kqDisplayModeDesc mode;
    if (query->GetMode(query->context, adapter, i, &mode) < 0) continue;
    if (mode.width != (uint32_t)width || mode.height != (uint32_t)height) continue;
    if (mode.format == preferred) return preferred;
    // Remembers only the first format met, as the fallback if the preferred one never turns up.
    if (any == KQ_D3DFMT_UNKNOWN) any = mode.format;
  }
  return any;
}

// Tests the candidates in order; the first match is the result, 0 when none.
template <int N>
static uint32_t FirstDepthMatch(const kqAdapterQuery* query, uint32_t adapter, uint32_t device_type,
                                uint32_t format, const uint32_t (&candidates)[N],
                                int32_t* last_result) {
  // The display format serves as both adapter and target format. The last answer stays in
  // *last_result: a success code for a match, otherwise the failure of the final candidate.
  for (int i = 0; i < N; ++i) {
    *last_result = query->CheckDepthStencilMatch(query->context, adapter, device_type, format,
                                                 format, candidates[i]);
    if (*last_result >= 0) return candidates[i];
  }
  return KQ_D3DFMT_UNKNOWN;
}

// The depth-stencil format: with a stencil request D24S8, D32, D24X4S4,
// D24X8, D16; then for 32 bits D32, D24S8; then D16, D15S1, D32. A list that
// finds nothing drops its flag and hands on to the next.
static uint32_t PickDepthFormat(const kqAdapterQuery* query, uint32_t adapter, kqModeChoice* choice,
                                uint32_t format, uint32_t* flags) {
  static const uint32_t kStencil[] = {KQ_D3DFMT_D24S8, KQ_D3DFMT_D32, KQ_D3DFMT_D24X4S4,
                                      KQ_D3DFMT_D24X8, KQ_D3DFMT_D16};
  static const uint32_t k32Bit[] = {KQ_D3DFMT_D32, KQ_D3DFMT_D24S8};
  static const uint32_t k16Bit[] = {KQ_D3DFMT_D16, KQ_D3DFMT_D15S1, KQ_D3DFMT_D32};
  const uint32_t type = choice->device_type;
  uint32_t depth = KQ_D3DFMT_UNKNOWN;
  int32_t* last = &choice->depth_result;

  // A stencil match keeps its flag, which skips both lists below. A failed one clears the flag but
  // leaves KQ_DISPLAY_32BIT set, so the 32-bit list is tried next.
  if (*flags & KQ_DISPLAY_STENCIL) {
    depth = FirstDepthMatch(query, adapter, type, format, kStencil, last);
    if (depth == KQ_D3DFMT_UNKNOWN) {
      *flags &= ~(uint32_t)KQ_DISPLAY_STENCIL;
      choice->stencil_wanted = 0;
      kq_DebugPrintf("Couldn't set stencil buffer.  Trying again without.");
    }
  }
  if (((*flags & KQ_DISPLAY_32BIT) || choice->stencil_wanted) && !(*flags & KQ_DISPLAY_STENCIL)) {
    depth = FirstDepthMatch(query, adapter, type, format, k32Bit, last);
    if (depth == KQ_D3DFMT_UNKNOWN) {
      *flags &= ~(uint32_t)KQ_DISPLAY_32BIT;
      kq_DebugPrintf("Couldn't set 32Bit buffer.  Trying 16bit.");
    }
  }
  // Reached with both flags clear, either because the display format is 16-bit or no 32-bit buffer
  // was asked for, or because the lists above dropped them.
  if (!(*flags & (KQ_DISPLAY_32BIT | KQ_DISPLAY_STENCIL))) {
    depth = FirstDepthMatch(query, adapter, type, format, k16Bit, last);
  }
  return depth;
}

// Reads present->windowed, so the caller must set that first. The multisample type and depth
// format are not touched here; they are filled in afterwards.
static void FillPresentParams(kqPresentParams* present, int32_t width, int32_t height,
                              uint32_t format, uint32_t refresh, uint32_t flags) {
  present->backbuffer_width = (uint32_t)width;
  present->backbuffer_height = (uint32_t)height;
  present->backbuffer_format = format;
  present->backbuffer_count = (flags & KQ_DISPLAY_EXTRA_BACKBUFFER) ? 2 : 1;
  // Direct3D 8 allows multisampling only with the discard swap effect.
  present->swap_effect = KQ_SWAPEFFECT_DISCARD;
  present->auto_depth_stencil = 1;
  present->refresh_rate = refresh;
  present->flags =
      (flags & KQ_DISPLAY_LOCKABLE_BACKBUFFER) ? KQ_PRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  // Direct3D 8 accepts only the default interval for a windowed device, so KQ_DISPLAY_NO_VSYNC has
  // no effect there.
  if (present->windowed) {
    present->presentation_interval = KQ_PRESENT_INTERVAL_DEFAULT;
  } else if (flags & KQ_DISPLAY_NO_VSYNC) {
    present->presentation_interval = KQ_PRESENT_INTERVAL_IMMEDIATE;
  } else {
    present->presentation_interval = KQ_PRESENT_INTERVAL_ONE;
  }
}

// An explicit rate is passed through without checking it against the mode list. The search runs
// only for a rate of 0 with KQ_DISPLAY_MAX_REFRESH: listed rates of 60, 85 and 75 for the same
// size and format give 85.
uint32_t kq_PickRefreshRate(const kqAdapterQuery* query, uint32_t wanted, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t flags, uint32_t adapter) {
  uint32_t rate = wanted;
  if (rate == 0 && (flags & KQ_DISPLAY_MAX_REFRESH)) {
    for (uint32_t i = query->ModeCount(query->context, adapter); i-- > 0;) {
      kqDisplayModeDesc mode;
      if (query->GetMode(query->context, adapter, i, &mode) < 0) continue;
      if (mode.width == width && mode.height == height && mode.format == format &&
          mode.refresh_rate > rate) {
        rate = mode.refresh_rate;
      }
    }
  }
  // Windows treats a rate of 1 as the hardware default, like 0, so both come out as 0.
  return rate == 1 ? 0 : rate;
}

int kq_ChooseDisplayMode(const kqAdapterQuery* query, uint32_t* adapter, int32_t* width,
                         int32_t* height, uint32_t* flags, uint32_t refresh, kqModeChoice* choice) {
  // Later steps rely on the zeros: the multisample type stays 0 when no test succeeds, and
  // depth_failed stays 0 on the other error return.
  memset(choice, 0, sizeof *choice);
  choice->device_type = (*flags & KQ_DISPLAY_REFERENCE) ? KQ_DEVTYPE_REF : KQ_DEVTYPE_HAL;
  // Each dimension is replaced on its own, so 0 x 600 becomes 640 x 600; negative values are
  // caught too.
  if (*width < 10) *width = 640;
  if (*height < 10) *height = 480;
  // Has to precede the queries below, which all take the adapter index.
  if (*adapter >= query->AdapterCount(query->context)) *adapter = 0;
  if (*flags & KQ_DISPLAY_STENCIL) {
    *flags |= KQ_DISPLAY_32BIT;
    choice->stencil_wanted = 1;
  }
  // Windowed requests take the else branch as well, so render-ahead is refused only to full-screen
  // requests that did not ask for it.
  if ((*flags & KQ_DISPLAY_FULLSCREEN) && !(*flags & KQ_DISPLAY_RENDER_AHEAD)) {
    *flags |= KQ_DISPLAY_LOCKABLE_BACKBUFFER;
  } else {
    choice->render_ahead_allowed = 1;
  }

  // Caps and identifier: the vertex-shader word keeps only major.minor.
  uint32_t caps2 = 0, shader_version = 0;
  // Failed caps count as no capabilities: no hardware shaders, and no windowed rendering, which
  // sends the choice down the full-screen path.
  if (query->GetCaps(query->context, *adapter, choice->device_type, &caps2, &shader_version) < 0) {
    caps2 = 0;
    shader_version = 0;
  }
  // Drops the marker in the high word: 0xFFFE0101 becomes 0x0101, version 1.1.
  shader_version &= 0xFFFF;
  uint32_t vendor = 0, device = 0, subsys = 0;
  // All three ids must match; a failed identifier query leaves the shader version as it is.
  if (query->GetIdentifier(query->context, *adapter, &vendor, &device, &subsys) >= 0 &&
      vendor == kNoShaderVendor && device == kNoShaderDevice && subsys == kNoShaderSubsys) {
    shader_version = 0;
  }
  choice->vertex_shader_version = shader_version;

  // Size, format and refresh rate.
  kqPresentParams* present = &choice->present;
  uint32_t format;
  uint32_t rate = 0;
  // A window takes the desktop's current format and keeps the asked size, with the rate left at 0.
  // A device that cannot render windowed goes full screen even without KQ_DISPLAY_FULLSCREEN, so
  // later code must go by present->windowed and not by the flag.
  if ((caps2 & KQ_CAPS2_CANRENDERWINDOWED) && !(*flags & KQ_DISPLAY_FULLSCREEN)) {
    kqDisplayModeDesc current;
    if (query->GetCurrentMode(query->context, *adapter, &current) < 0) {
      return KQ_ERROR_UNSUPPORTED_VIDEO_MODE;
    }
    format = current.format;
    present->windowed = 1;
  } else {
    PickFullScreenSize(query, *adapter, width, height);
    format = PickFullScreenFormat(query, *adapter, *width, *height, *flags);
    rate = kq_PickRefreshRate(query, refresh, (uint32_t)*width, (uint32_t)*height, format, *flags,
                              *adapter);
    present->windowed = 0;
  }
  // A 16-bit format cannot serve a 32-bit or stencil request. The flags are cleared before
  // PickDepthFormat, which chooses its candidate lists by them.
  if (BytesPerPixelOfFormat(format) < 4) {
    *flags &= ~(uint32_t)(KQ_DISPLAY_STENCIL | KQ_DISPLAY_32BIT);
  }
  FillPresentParams(present, *width, *height, format, rate, *flags);

  if (*flags & KQ_DISPLAY_MULTISAMPLE) {
    if (query->CheckMultiSample(query->context, *adapter, choice->device_type, format, 1, 4) >= 0) {
      present->multisample_type = 4;
    } else if (query->CheckMultiSample(query->context, *adapter, choice->device_type, format, 1,
                                       2) >= 0) {
      present->multisample_type = 2;
    }
  }

  present->depth_stencil_format = PickDepthFormat(query, *adapter, choice, format, flags);
  // The size, adapter and flags have already been written back here, so the caller sees the
  // adjusted values even on failure.
  if (present->depth_stencil_format == KQ_D3DFMT_UNKNOWN ||
      choice->depth_result == KQ_D3DERR_NOTAVAILABLE) {
    choice->depth_failed = 1;
    return KQ_ERROR_UNSUPPORTED_VIDEO_MODE;
  }
  return 0;
}

// Relies on the consecutive Direct3D codes 23 to 25 (R5G6B5, X1R5G5B5, A1R5G5B5), so the 5-5-5
// formats are reported as 565 too.
uint32_t kq_FrameBufferImageFormat(uint32_t backbuffer_format) {
  if (backbuffer_format >= KQ_D3DFMT_R5G6B5 && backbuffer_format <= KQ_D3DFMT_A1R5G5B5) {
    return KQ_DISPLAY_IMAGE_565;
  }
  return KQ_DISPLAY_IMAGE_888;
}

// The dimensions are settled separately: 512 x 0 asked with effects on and a chosen mode of 640 x
// 480 gives 512 x 480.
void kq_ResolveFrameBufferSize(int32_t asked_fb_width, int32_t asked_fb_height,
                               int32_t chosen_width, int32_t chosen_height, int effects_on,
                               int32_t* fb_width, int32_t* fb_height) {
  *fb_width = (effects_on && asked_fb_width >= 1) ? asked_fb_width : chosen_width;
  *fb_height = (effects_on && asked_fb_height >= 1) ? asked_fb_height : chosen_height;
}

float kq_DisplayAspect(float aspect, int32_t width, int32_t height, int32_t asked_fb_width,
                       int32_t asked_fb_height) {
  // Only an exact 0 asks for a computed aspect. With 640 x 480 and no frame-buffer size the result
  // is about 1.333; a height of 0 or less yields 1.0 instead of a division by zero.
  if (aspect != 0.0f) return aspect;
  const int32_t w = asked_fb_width < 1 ? width : asked_fb_width;
  const int32_t h = asked_fb_height < 1 ? height : asked_fb_height;
  return h > 0 ? (float)w / (float)h : 1.0f;
}

// The state's frame-buffer size must be final before this call, since the centre, rectangle and
// viewport are all derived from it. The window size, adapter and aspect fields are left alone.
void kq_SetDisplayViewportDefaults(kqDisplayState* state, const kqPresentParams* present) {
  state->fb_image_format = kq_FrameBufferImageFormat(present->backbuffer_format);
  state->stencil_available = present->depth_stencil_format == KQ_D3DFMT_D24S8 ? 1 : 0;
  state->windowed = present->windowed ? 1 : 0;
  state->centre_x = state->fb_width / 2;
  state->centre_y = state->fb_height / 2;
  state->fb_rect.left = 0;
  state->fb_rect.top = 0;
  state->fb_rect.right = state->fb_width;
  state->fb_rect.bottom = state->fb_height;
  state->fb_rect.min_z = 0.0f;
  state->fb_rect.max_z = 1.0f;
  state->viewport.x = 0;
  state->viewport.y = 0;
  state->viewport.width = (uint32_t)state->fb_width;
  state->viewport.height = (uint32_t)state->fb_height;
  state->viewport.min_z = 0.0f;
  state->viewport.max_z = 1.0f;
}
