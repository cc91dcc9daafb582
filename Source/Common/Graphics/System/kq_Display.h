// The display: flags of a display request, the display state that the rest
// of the engine reads, and graphics start-up. Platform-free; the Direct3D 8
// side lives in kqDX8_Display.
#ifndef KQ_DISPLAY_H
#define KQ_DISPLAY_H

#include <stdint.h>

// Display flags, passed by the caller and adjusted by the mode choice.
enum {
  KQ_DISPLAY_STENCIL = 0x1,       // want a stencil buffer; forces KQ_DISPLAY_32BIT
  KQ_DISPLAY_32BIT = 0x2,         // 32-bit back buffer and depth buffer
  KQ_DISPLAY_FULLSCREEN = 0x4,    // full screen (else windowed when the device can)
  KQ_DISPLAY_MULTISAMPLE = 0x8,   // 4 samples, else 2
  KQ_DISPLAY_NO_WINDOW = 0x20,    // draw into kqgWindow_handle; no engine window, no initial clears
  KQ_DISPLAY_KEEP_WINDOW = 0x40,  // a mode change leaves the window where it is
  KQ_DISPLAY_NO_VSYNC = 0x80,     // full screen presents immediately
  KQ_DISPLAY_LOCKABLE_BACKBUFFER = 0x100,
  KQ_DISPLAY_NO_FB_EFFECTS = 0x200,
  KQ_DISPLAY_MAX_REFRESH = 0x400,  // full screen at the highest listed rate when none is asked
  KQ_DISPLAY_REFERENCE = 0x2000,   // reference rasteriser
  KQ_DISPLAY_EXTRA_BACKBUFFER = 0x4000,  // two back buffers
  KQ_DISPLAY_RENDER_AHEAD = 0x8000       // full screen: let the driver queue frames
};

// Frame-buffer image formats the display reports (the image-map codes).
enum { KQ_DISPLAY_IMAGE_888 = 1, KQ_DISPLAY_IMAGE_565 = 2 };

// The chosen display, written only by the display code. The two trailing
// rectangles have the layouts of a screen rectangle with depth range and of
// a device viewport.
typedef struct kqDisplayState {
  int32_t window_width, window_height;  // the display mode; the engine window's client size
  int32_t fb_width, fb_height;          // the size the engine renders at
  int32_t centre_x, centre_y;           // half the frame-buffer size, rounded toward zero
  float aspect;                         // as last given to kq_SetScreenAspect
  float fb_aspect;                      // fb_width / fb_height
  float pixel_aspect;                   // aspect / fb_aspect
  uint32_t fb_image_format;             // KQ_DISPLAY_IMAGE_565 or KQ_DISPLAY_IMAGE_888
  uint32_t stencil_available;           // 1 when the depth-stencil format is D24S8
  uint32_t windowed;
  uint32_t adapter;
  struct {
    int32_t left, top, right, bottom;
    float min_z, max_z;
  } fb_rect;
  struct {
    uint32_t x, y, width, height;
    float min_z, max_z;
  } viewport;
} kqDisplayState;

static_assert(sizeof(kqDisplayState) == 100, "kqDisplayState layout");

extern kqDisplayState kqgDisplay_state;

// 1: deactivating the windowed engine window leaves it active (set by the
// console's kq_DeactivateWindow, read by the engine window). 0 by default.
extern uint32_t kqgKeep_active_in_background;

// Stores the aspect, recomputes the frame-buffer and pixel aspects from the
// frame-buffer size and updates every viewport's aspect. Returns 0.
int kq_SetScreenAspect(float aspect);

// Graphics start-up: kq_Display_SetMode, then (only when the display opened)
// the pre-made emitters, the console's default layout, glow and zoom blur.
// Returns 0 or an engine error code. Windows only.
int kq_StartGraphics(int adapter, int width, int height, int fb_width, int fb_height, float aspect,
                     uint32_t flags, int refresh);

// Opens the display (the first call creates the device; later calls reset it
// into the new mode). Returns 0, KQ_ERROR_NO_D3D, KQ_ERROR_NO_WINDOW or
// KQ_ERROR_UNSUPPORTED_VIDEO_MODE. Windows only.
int kq_Display_SetMode(int adapter, int width, int height, int fb_width, int fb_height,
                       float aspect, uint32_t flags, int refresh);

// Called by the fatal exit once the message box is dismissed, before the
// process ends: engine start-up points it at the engine shutdown. NULL skips
// the shutdown.
extern void (*kqgFatal_shutdown)(void);

#endif
