// The display-mode choice over plain data: adapter size, format, refresh,
// multisampling and depth-stencil format, and the present parameters that
// follow from them. The kqDX8_ layer answers the adapter questions from
// Direct3D; tests answer them from tables. Platform-free.
#ifndef KQ_DISPLAYMODE_H
#define KQ_DISPLAYMODE_H

#include <stdint.h>

#include "kq_Display.h"
#include "kq_Formats.h"

enum {
  KQ_DEVTYPE_HAL = 1,
  KQ_DEVTYPE_REF = 2,
  KQ_SWAPEFFECT_DISCARD = 1,
  KQ_PRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1,
  KQ_PRESENT_INTERVAL_DEFAULT = 0,
  KQ_PRESENT_INTERVAL_ONE = 1,
  KQ_CAPS2_CANRENDERWINDOWED = 0x80000
};

// Answer of a format test that found no match (D3DERR_NOTAVAILABLE).
#define KQ_D3DERR_NOTAVAILABLE ((int32_t)0x8876086A)
#define KQ_PRESENT_INTERVAL_IMMEDIATE 0x80000000u

// One display mode as the adapter lists it.
typedef struct kqDisplayModeDesc {
  uint32_t width, height, refresh_rate, format;
} kqDisplayModeDesc;

// The present parameters, field for field as the device takes them.
typedef struct kqPresentParams {
  uint32_t backbuffer_width, backbuffer_height, backbuffer_format, backbuffer_count;
  uint32_t multisample_type;
  uint32_t swap_effect;
  void* device_window;
  uint32_t windowed;
  uint32_t auto_depth_stencil;
  uint32_t depth_stencil_format;
  uint32_t flags;
  uint32_t refresh_rate;
  uint32_t presentation_interval;
} kqPresentParams;

// The adapter questions of the mode choice. Results are Direct3D result
// codes: 0 (or any non-negative value) for success.
typedef struct kqAdapterQuery {
  void* context;
  uint32_t (*AdapterCount)(void* context);
  // Caps2 and the vertex-shader version word of the adapter's device type.
  int32_t (*GetCaps)(void* context, uint32_t adapter, uint32_t device_type, uint32_t* caps2,
                     uint32_t* vertex_shader_version);
  // PCI vendor, device and subsystem ids (read without the WHQL level).
  int32_t (*GetIdentifier)(void* context, uint32_t adapter, uint32_t* vendor_id,
                           uint32_t* device_id, uint32_t* subsys_id);
  uint32_t (*ModeCount)(void* context, uint32_t adapter);
  int32_t (*GetMode)(void* context, uint32_t adapter, uint32_t index, kqDisplayModeDesc* mode);
  int32_t (*GetCurrentMode)(void* context, uint32_t adapter, kqDisplayModeDesc* mode);
  int32_t (*CheckDepthStencilMatch)(void* context, uint32_t adapter, uint32_t device_type,
                                    uint32_t adapter_format, uint32_t target_format,
                                    uint32_t depth_format);
  int32_t (*CheckMultiSample)(void* context, uint32_t adapter, uint32_t device_type,
                              uint32_t format, uint32_t windowed, uint32_t samples);
} kqAdapterQuery;

// Everything a mode choice decides besides the size and flags it writes back.
typedef struct kqModeChoice {
  kqPresentParams present;         // device window left NULL
  uint32_t device_type;            // KQ_DEVTYPE_HAL or KQ_DEVTYPE_REF
  uint32_t vertex_shader_version;  // low 16 bits of the caps word; 0: no hardware shaders
  uint32_t stencil_wanted;
  uint32_t render_ahead_allowed;
  int32_t depth_result;   // the last answer of the depth-stencil tests
  uint32_t depth_failed;  // 1 when no depth-stencil format fits
} kqModeChoice;

// Chooses the mode for a request. adapter, width, height and flags are read
// and written back (clamped adapter, chosen size, adjusted flags). Returns 0,
// or KQ_ERROR_UNSUPPORTED_VIDEO_MODE when the current mode of a windowed
// display cannot be read or (depth_failed set) no depth-stencil format fits.
int kq_ChooseDisplayMode(const kqAdapterQuery* query, uint32_t* adapter, int32_t* width,
                         int32_t* height, uint32_t* flags, uint32_t refresh, kqModeChoice* choice);

// Refresh rate in hertz for a full-screen mode; 0 means the adapter default.
uint32_t kq_PickRefreshRate(const kqAdapterQuery* query, uint32_t wanted, uint32_t width,
                            uint32_t height, uint32_t format, uint32_t flags, uint32_t adapter);

// KQ_DISPLAY_IMAGE_565 for the 16-bit RGB back-buffer formats, else KQ_DISPLAY_IMAGE_888.
uint32_t kq_FrameBufferImageFormat(uint32_t backbuffer_format);

// Frame-buffer size of a display set-up: each explicit dimension (at least 1)
// is kept while frame-buffer effects are on; otherwise the frame buffer takes
// the size of the mode actually chosen.
void kq_ResolveFrameBufferSize(int32_t asked_fb_width, int32_t asked_fb_height,
                               int32_t chosen_width, int32_t chosen_height, int effects_on,
                               int32_t* fb_width, int32_t* fb_height);

// The aspect a display set-up passes on: an aspect of exactly 0.0 becomes
// the frame-buffer width / height as asked (an unset size counts as the
// asked display size).
float kq_DisplayAspect(float aspect, int32_t width, int32_t height, int32_t asked_fb_width,
                       int32_t asked_fb_height);

// Fills the derived fields of the display state (centre, image format,
// stencil, windowed, frame-buffer rectangle, device viewport) from the
// present parameters and the state's frame-buffer size.
void kq_SetDisplayViewportDefaults(kqDisplayState* state, const kqPresentParams* present);

#endif
