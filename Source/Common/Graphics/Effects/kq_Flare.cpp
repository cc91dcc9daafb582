// Flare meshes: three rings, five discs and the ramp image they are drawn
// with.
#include "kq_Flare.h"

#include <math.h>
#include <stddef.h>

#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

// Builds indexed triangle meshes around the origin in fixed slots, plus one ramp image.
// kq_Flare_Init fills the slots through the ring and disc makers, which get memory from AllocSlot,
// place vertices with SetRimVertex and StepAngle, and then write the indices. A build first frees
// what its slot held, so pointers taken from a slot do not outlive a rebuild.
kqFlareMesh kqgFlare_meshes[KQ_FLARE_MESHES];
kq_IMGMAP* kqgFlare_ramp_image = NULL;

// Black, grey, grey, black from top to bottom.
static const uint32_t kRampKeys[] = {0xFF000000u, 0xFFC0C0C0u, 0xFFC0C0C0u, 0xFF000000u};

static void FreeSlot(kqFlareMesh* mesh) {
  MemFree(mesh->indices);
  MemFree(mesh->vertices);
  mesh->indices = NULL;
  mesh->vertices = NULL;
  mesh->vertex_count = 0;
  mesh->index_count = 0;
}

// Gives the slot room for the counts (freeing what it held); 0 and an empty
// slot when either block cannot be had.
static int AllocSlot(kqFlareMesh* mesh, uint32_t vertices, uint32_t indices) {
  FreeSlot(mesh);
  mesh->vertices = (kqFlareVertex*)MemAlloc(vertices * (uint32_t)sizeof(kqFlareVertex), 0);
  mesh->indices = (uint16_t*)MemAlloc(indices * (uint32_t)sizeof(uint16_t), 0);
  if (mesh->vertices == NULL || mesh->indices == NULL) {
    FreeSlot(mesh);
    return 0;
  }
  // The counts are set only once both blocks exist, so a non-zero count means both arrays are
  // there.
  mesh->vertex_count = vertices;
  mesh->index_count = indices;
  return 1;
}

// A vertex at angle degrees (0 at the top, growing clockwise) and radius.
static void SetRimVertex(kqFlareVertex* vertex, float degrees, float radius, float u, float v) {
  const float a = degrees * KQ_DEG_TO_RAD;
  vertex->x = sinf(a) * radius;
  vertex->y = cosf(a) * radius;
  vertex->z = 0.0f;
  vertex->rhw = 1.0f;
  vertex->u = u;
  vertex->v = v;
}

// Angle 360 - step x 360 / segments, in degrees.
static float StepAngle(uint32_t step, uint32_t segments) {
  return 360.0f - (float)step * 360.0f / (float)segments;
}

void Flare_MakeRingMesh(uint32_t slot, uint32_t segments, float inner_radius, float outer_radius) {
  if (slot >= KQ_FLARE_MESHES || segments == 0) return;
  kqFlareMesh* const mesh = &kqgFlare_meshes[slot];
  // One pair more than there are segments repeats the starting position, so the last segment needs
  // no wrapped index: 16 segments take 34 vertices and 96 indices.
  if (!AllocSlot(mesh, 2 * segments + 2, 6 * segments)) return;
  for (uint32_t k = 0; k <= segments; k++) {
    const float a = StepAngle(k, segments);
    const float u = (float)(k & 1);
    SetRimVertex(&mesh->vertices[2 * k], a, outer_radius, u, 0.0f);
    SetRimVertex(&mesh->vertices[2 * k + 1], a, inner_radius, u, 1.0f);
  }
  uint16_t* index = mesh->indices;
  for (uint32_t k = 0; k < segments; k++) {
    // Segment k uses vertices 2k to 2k + 3, for k = 1 the triangles (2, 3, 4) and (4, 3, 5).
    // Indices are 16-bit, so 2 x segments + 1 must not exceed 65535.
    const uint16_t outer = (uint16_t)(2 * k);
    *index++ = outer;
    *index++ = (uint16_t)(outer + 1);
    *index++ = (uint16_t)(outer + 2);
    *index++ = (uint16_t)(outer + 2);
    *index++ = (uint16_t)(outer + 1);
    *index++ = (uint16_t)(outer + 3);
  }
}

void Flare_MakeDiscMesh(uint32_t slot, uint32_t segments, float radius) {
  if (slot >= KQ_FLARE_MESHES || segments == 0) return;
  kqFlareMesh* const mesh = &kqgFlare_meshes[slot];
  if (!AllocSlot(mesh, segments + 2, 3 * segments)) return;
  SetRimVertex(&mesh->vertices[0], 0.0f, 0.0f, 0.5f, 0.5f);
  for (uint32_t i = 1; i <= segments + 1; i++) {
    // With 12 segments u runs from 1/13 to 1, so the two rim vertices that meet at the seam share
    // a position but not a u.
    const float u = (float)i / (float)(segments + 1);
    SetRimVertex(&mesh->vertices[i], StepAngle(i - 1, segments), radius, u, 0.0f);
  }
  uint16_t* index = mesh->indices;
  // Rim vertex k + 2 comes before k + 1 so that the fan winds the same way as the ring triangles.
  for (uint32_t k = 0; k < segments; k++) {
    *index++ = 0;
    *index++ = (uint16_t)(k + 2);
    *index++ = (uint16_t)(k + 1);
  }
}

void kq_Flare_Init(void) {
  // Only the image is kept between calls, and one that could not be made is tried again; the
  // meshes below are rebuilt on each call.
  if (kqgFlare_ramp_image == NULL) {
    uint32_t ramp_words[1 + sizeof kRampKeys / sizeof kRampKeys[0]];
    // The ramp is passed as a count word followed by its colours, here 4 and then the four keys.
    ramp_words[0] = sizeof kRampKeys / sizeof kRampKeys[0];
    for (uint32_t i = 0; i < ramp_words[0]; i++) ramp_words[1 + i] = kRampKeys[i];
    kqgFlare_ramp_image =
        kq_CreateRampImage(KQ_IMAGE_565, 64, NULL, (const kqColourRamp*)(const void*)ramp_words);
  }
  Flare_MakeRingMesh(0, 16, 16.0f, 18.0f);
  Flare_MakeRingMesh(1, 20, 32.0f, 40.0f);
  Flare_MakeRingMesh(2, 24, 48.0f, 60.0f);
  Flare_MakeDiscMesh(3, 48, 48.0f);
  Flare_MakeDiscMesh(4, 12, 12.0f);
  Flare_MakeDiscMesh(5, 24, 24.0f);
  Flare_MakeDiscMesh(6, 36, 36.0f);
  Flare_MakeDiscMesh(7, 60, 60.0f);
}

void kq_Flare_FreeMeshes(void) {
  for (kqFlareMesh& mesh : kqgFlare_meshes) FreeSlot(&mesh);
  kqgFlare_ramp_image = NULL;
}
