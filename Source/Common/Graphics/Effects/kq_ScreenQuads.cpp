// Screen-quad vertices and the glow colour (see kq_ScreenQuads.h).
#include "kq_ScreenQuads.h"

namespace {

const float kLeft = -0.5f, kTop = -0.5f;

// Corner c of a strip: 0 top left, 1 top right, 2 bottom left, 3 bottom
// right; its 0..1 position.
void Corner(int c, float* u, float* v) {
  *u = (c & 1) ? 1.0f : 0.0f;
  *v = (c & 2) ? 1.0f : 0.0f;
}

// Writes the vertex at corner c with its position; returns where the
// coordinate sets go.
float* Position(float* out, int c, float right, float bottom) {
  out[0] = (c & 1) ? right : kLeft;
  out[1] = (c & 2) ? bottom : kTop;
  out[2] = 0.0f;
  out[3] = 1.0f;
  return out + 4;
}

void PlainVertex(float* out, int sets, int c, float right, float bottom) {
  float u, v;
  Corner(c, &u, &v);
  float* set = Position(out, c, right, bottom);
  for (int k = 0; k < sets; ++k) {
    set[2 * k] = u;
    set[2 * k + 1] = v;
  }
}

void PlainVertices(float* out, int sets, const int* corners, int count, float right, float bottom) {
  for (int i = 0; i < count; ++i)
    PlainVertex(out + i * kq_QuadVertexFloats(sets), sets, corners[i], right, bottom);
}

}  // namespace

void kq_WriteScreenStrip(float* out, int sets, float right, float bottom) {
  static const int kStrip[KQ_QUAD_STRIP_VERTICES] = {0, 1, 2, 3};
  PlainVertices(out, sets, kStrip, KQ_QUAD_STRIP_VERTICES, right, bottom);
}

void kq_WriteScreenTriangles(float* out, int sets, float right, float bottom) {
  // The split runs from top left to bottom right, while the present triangles split along the
  // other diagonal; both orders wind clockwise on screen.
  static const int kTriangles[KQ_QUAD_TRIANGLE_VERTICES] = {0, 1, 3, 0, 3, 2};
  PlainVertices(out, sets, kTriangles, KQ_QUAD_TRIANGLE_VERTICES, right, bottom);
}

void kq_WritePresentTriangles(float* out, float right, float bottom) {
  static const int kTriangles[KQ_QUAD_TRIANGLE_VERTICES] = {0, 1, 2, 1, 3, 2};
  PlainVertices(out, 1, kTriangles, KQ_QUAD_TRIANGLE_VERTICES, right, bottom);
}

void kq_WriteZoomTapsStrip(float* out, int32_t w2, int32_t h2) {
  // Both sizes must be above 1, or this divides by zero. For w2 = 320, du is 3 / 319, about
  // 0.0094, so set 0 runs from -0.0094 to 1.0094 across and set 3 from 0.0188 to 0.9812.
  const float du = 3.0f / (float)(w2 - 1);
  const float dv = 3.0f / (float)(h2 - 1);
  const float right = (float)w2 - 1.5f, bottom = (float)h2 - 1.5f;
  for (int c = 0; c < KQ_QUAD_STRIP_VERTICES; ++c) {
    float* set = Position(out + c * kq_QuadVertexFloats(4), c, right, bottom);
    for (int k = 0; k < 4; ++k) {
      const float su = (float)(k - 1) * du, sv = (float)(k - 1) * dv;
      set[2 * k] = (c & 1) ? 1.0f - su : su;
      set[2 * k + 1] = (c & 2) ? 1.0f - sv : sv;
    }
  }
}

void kq_WriteGlowStrip(float* out, int vertical, float width, float height, const float spread[2]) {
  // Texels become coordinates by dividing by the size along the shifted axis, which must not be
  // zero. Width 320 with spreads 1 and 2 shifts u by about 0.0031 and 0.0063 either way, so
  // coordinates at the edges leave 0..1.
  const float near = spread[0] / (vertical ? height : width);
  const float far = spread[1] / (vertical ? height : width);
  const float offsets[4] = {-near, near, -far, far};
  for (int c = 0; c < KQ_QUAD_STRIP_VERTICES; ++c) {
    float u, v;
    Corner(c, &u, &v);
    float* set = Position(out + c * kq_QuadVertexFloats(4), c, width - 0.5f, height - 0.5f);
    for (int k = 0; k < 4; ++k) {
      set[2 * k] = vertical ? u : u + offsets[k];
      set[2 * k + 1] = vertical ? v + offsets[k] : v;
    }
  }
}

uint32_t kq_GlowColour(uint32_t base, float intensity) {
  uint32_t colour = 0xFF000000u;
  // The loop stops at shift 16, so the alpha of base is ignored and the result stays opaque.
  for (int shift = 0; shift <= 16; shift += 8) {
    const float channel = (float)((base >> shift) & 0xFF);
    // Clamped to a byte, so an intensity above 1 or below 0 never spills
    // into the next channel.
    float value = channel * (1.0f / 255.0f) * intensity * 255.0f;
    // The negated test also turns NaN into 0, which matters because converting NaN to an integer
    // is undefined.
    if (!(value > 0.0f)) value = 0.0f;
    if (value > 255.0f) value = 255.0f;
    colour |= (uint32_t)value << shift;
  }
  return colour;
}
