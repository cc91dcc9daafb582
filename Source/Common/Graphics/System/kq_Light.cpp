// Light payloads and lens flares.
#include "kq_Light.h"

#include <stddef.h>
#include <string.h>

#include "kq_Flare.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Random.h"

// Builds the heap payload that a light lump points to, optionally with a lens flare whose elements
// are drawn from a generator reseeded with the caller's fourth word. Creation copies the caller's
// words before it randomises, because the seed is read from that copy. The flare is a separate
// allocation held by the payload, so kq_Light_FreeFlare releases it and leaves the payload itself
// allocated.
kqLight* kq_Light_CreatePayload(uint32_t light_type, uint32_t colour, uint32_t extra,
                                const uint32_t* flare_data) {
  kqLight* const light = (kqLight*)MemAlloc(sizeof(kqLight), KQ_MEM_ZERO);
  if (light == NULL) return NULL;
  light->light_type = light_type;
  light->colour = colour;
  light->extra = extra;
  light->first_angle = 22.5f;
  light->second_angle = 45.0f;
  light->factor = 0.4f;
  if (flare_data != NULL) {
    // Allocated without KQ_MEM_ZERO, so each field has to be written here or in
    // Flare_RandomiseElements.
    kqFlare* const flare = (kqFlare*)MemAlloc(sizeof(kqFlare), 0);
    if (flare != NULL) {
      flare->zero = 0;
      memcpy(flare->data, flare_data, sizeof flare->data);
      Flare_RandomiseElements(flare);
      light->flare = flare;
    }
  }
  return light;
}

void kq_Light_FreeFlare(kqLump* lump) {
  kqLight* const light = (kqLight*)lump->payload;
  if (light == NULL || light->flare == NULL) return;
  MemFree(light->flare);
  // Clearing the pointer makes a second call return early instead of freeing twice.
  light->flare = NULL;
}

void Flare_RandomiseElements(kqFlare* flare) {
  // The first flare light after start-up builds the meshes; they go at
  // shutdown, so a later start builds them again.
  if (kqgFlare_meshes[0].vertices == NULL) kq_Flare_Init();
  kq_SetRandomSeed(flare->data[3]);
  flare->zero = 0;
  for (kqFlareElement& element : flare->elements) {
    // Each channel takes 0, 32, 64 or 96; alpha is always 255.
    const uint32_t r = (uint32_t)kq_Random() & 3;
    const uint32_t g = (uint32_t)kq_Random() & 3;
    const uint32_t b = (uint32_t)kq_Random() & 3;
    // For example r = 3, g = 1, b = 2 gives 0xFF602040.
    element.colour = 0xFF000000u + (r << 21) + (g << 13) + (b << 5);
    element.shape = (uint32_t)kq_RandomRange(0, 7);
    element.scale = kq_RandomFloatRange(0.5f, 2.0f);
  }
}
