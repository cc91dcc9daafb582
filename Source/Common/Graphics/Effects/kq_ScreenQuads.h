// The vertices of the frame-buffer effects' screen quads and the glow
// colour: plain arithmetic, platform-free. Every vertex is pre-transformed:
// x, y, z = 0, rhw = 1, then its coordinate sets (u, v), where u and v run
// from 0 at the left or top edge to 1 at the right or bottom edge. Corners
// lie half a pixel up and to the left, at -0.5 and right or bottom.
#ifndef KQ_SCREENQUADS_H
#define KQ_SCREENQUADS_H

#include <stdint.h>

enum {
  KQ_QUAD_STRIP_VERTICES = 4,     // top left, top right, bottom left, bottom right
  KQ_QUAD_TRIANGLE_VERTICES = 6,  // two triangles
  KQ_QUAD_MAX_SETS = 4
};

// Floats of one vertex with sets coordinate sets.
inline int kq_QuadVertexFloats(int sets) { return 4 + 2 * sets; }

// A strip with every set the plain 0..1 mapping.
void kq_WriteScreenStrip(float* out, int sets, float right, float bottom);
// Two triangles (top left, top right, bottom right), (top left, bottom
// right, bottom left), every set the plain mapping.
void kq_WriteScreenTriangles(float* out, int sets, float right, float bottom);
// Two triangles (top left, top right, bottom left), (top right, bottom
// right, bottom left) with one set: the quad that presents the private
// target over the window.
void kq_WritePresentTriangles(float* out, float right, float bottom);
// The zoom-blur taps over a half-size target of w2 x h2: a strip with
// corners at w2 - 1.5 and h2 - 1.5; set k runs from (k - 1) x d at the left
// or top to 1 - (k - 1) x d at the other edge, d = 3 / (w2 - 1) across and
// 3 / (h2 - 1) down.
void kq_WriteZoomTapsStrip(float* out, int32_t w2, int32_t h2);
// A glow strip over width x height with four sets offset by spread[0] and
// spread[1] texels: horizontal (u - s1, u + s1, u - s2, u + s2) or, with
// vertical, the same in v.
void kq_WriteGlowStrip(float* out, int vertical, float width, float height, const float spread[2]);
// Alpha 255 and each colour channel of base scaled by intensity, truncated:
// trunc(channel x (1 / 255) x intensity x 255).
uint32_t kq_GlowColour(uint32_t base, float intensity);

#endif
