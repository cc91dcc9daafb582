// Flare meshes and the flare ramp image: the screen-space rings and discs
// that the lens flares of flare lights are drawn with. Positions are pixels
// around the flare's centre, z 0 and rhw 1.0. The drawing code is not part
// of the engine.
#pragma once

#include <stdint.h>

struct kq_IMGMAP;

// A pre-transformed vertex (28 bytes).
struct kqFlareVertex {
  float x, y, z, rhw;
  uint32_t diffuse;  // not written here; the drawing code sets it
  float u, v;
};

static_assert(sizeof(kqFlareVertex) == 28, "a flare vertex is seven words");

// One mesh: triangles as three indices each. Empty (counts 0, NULL arrays)
// until built.
struct kqFlareMesh {
  uint32_t vertex_count;
  uint32_t index_count;
  uint16_t* indices;
  kqFlareVertex* vertices;
};

// Slots 0 to 2 the rings, 3 to 7 the discs.
enum { KQ_FLARE_MESHES = 8 };

extern kqFlareMesh kqgFlare_meshes[KQ_FLARE_MESHES];
// The 64 x 64 ramp image, dark at top and bottom and grey in the middle;
// NULL until kq_Flare_Init made it (or when it could not be made).
extern kq_IMGMAP* kqgFlare_ramp_image;

// Builds the eight flare meshes and, unless it exists, the flare ramp image
// (once: the first flare light calls it).
void kq_Flare_Init(void);

// Frees the flare meshes and forgets the ramp image, which goes with the
// image library (engine shutdown).
void kq_Flare_FreeMeshes(void);

// slot: 2 segments + 2 vertices in outer/inner pairs from the top (angle
// 360) clockwise, u alternating 0 and 1 from pair to pair, v 0 outside and
// 1 inside; 6 segments indices. An allocation failure leaves the slot empty.
void Flare_MakeRingMesh(uint32_t slot, uint32_t segments, float inner_radius, float outer_radius);
// slot: the centre (u = v = 0.5), then segments + 1 rim vertices from the top
// clockwise, the last on the first; 3 segments indices as a fan.
void Flare_MakeDiscMesh(uint32_t slot, uint32_t segments, float radius);
