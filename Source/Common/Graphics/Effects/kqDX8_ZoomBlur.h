// The zoom-blur effect's set-up: one frame-buffer quad with two coordinate
// sets. The pass that draws with it is not part of the engine. Windows only.
#ifndef KQDX8_ZOOMBLUR_H
#define KQDX8_ZOOMBLUR_H

struct kqVertexBuffer;

// NULL until kq_CreateZoomBlur makes it.
extern kqVertexBuffer* kqgZoom_blur_quad;

// Releases a quad made before, clears the zoom blur's ready bit and, when
// the frame-buffer effects are on and the device has at least four texture
// stages, makes the quad over the frame buffer and, once it exists, sets the
// ready bit.
void kq_CreateZoomBlur(void);
// Releases the quad when it exists and clears the ready bit.
void kq_ReleaseZoomBlur(void);
// Writes the quad into data.
void SetZoomBlurQuad(float* data);

#endif
