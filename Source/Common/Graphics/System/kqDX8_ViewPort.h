// Frame presentation, device loss and the blit of an image map onto the
// screen. Windows only.
#ifndef KQDX8_VIEWPORT_H
#define KQDX8_VIEWPORT_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

struct kq_IMGMAP;

// Drawn centred over every presented frame when set; nothing in the engine
// sets it.
extern kq_IMGMAP* kqgScreen_overlay_image;
// How long PDFlip waits between tests of a lost device, in milliseconds
// (1000).
extern uint32_t kqgLost_device_wait_ms;
// Tests in a row that may fail otherwise than with a lost device before the
// flip gives up with a failed check titled "Direct3D Error".
enum { KQ_LOST_DEVICE_ATTEMPTS = 30 };

// Alpha blending off, every dynamic vertex buffer restarts with a discard,
// the overlay image (when set) drawn in a scene of its own, then Present
// with the three arguments (each may be NULL). Returns the present's result.
HRESULT PresentFrame(const RECT* source, const RECT* destination, HWND window);
// Ends the frame: end scene, the render-ahead lock, present, message pump.
// A lost device, or a window that became active, is waited for and tested
// at least once (kqgLost_device_wait_ms steps, messages pumped between) and
// reset when the device allows it; then the pump runs again. A device that
// keeps failing otherwise than lost is a failed check after
// KQ_LOST_DEVICE_ATTEMPTS tests. Leaves the FPU
// at 24-bit precision and round-to-nearest.
void PDFlip(void);
// Draws the image onto back buffer 0 at (x, y): copied when its format is
// the back buffer's, else drawn in 32 x 32 tiles through a kept temporary
// map. Returns 0, KQ_ERROR_PARAMETER_OUT_OF_RANGE (outside the frame buffer,
// negative x or y included), KQ_ERROR_IMGMAP_VOID (no image) or
// KQ_ERROR_CREATE_TEXTURE (no temporary map).
int BlitImgMapToScreen(kq_IMGMAP* image, int x, int y);
// Releases the blit's temporary map (before the device goes).
void ReleaseBlitTempImgMap(void);

#endif
