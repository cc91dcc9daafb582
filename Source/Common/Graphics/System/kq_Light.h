// Light payloads of light lumps and their lens flares.
#pragma once

#include <stdint.h>

struct kqLump;

enum { KQ_FLARE_ELEMENTS = 10, KQ_FLARE_DATA_WORDS = 6 };

struct kqFlareElement {
  uint32_t colour;  // ARGB, alpha 0xFF, channels 0, 32, 64 or 96
  uint32_t shape;   // 0..7, one of the flare meshes
  float scale;      // 0.5..2.0
};

struct kqFlare {
  uint32_t data[KQ_FLARE_DATA_WORDS];  // the caller's words; data[3] seeds the elements
  uint32_t zero;
  kqFlareElement elements[KQ_FLARE_ELEMENTS];
};

struct kqLight {
  uint32_t light_type;  // the lump type, 6..10
  uint32_t colour;      // 0xRRGGBB
  uint32_t extra;
  float first_angle;
  float second_angle;
  kqFlare* flare;
  uint32_t words[2];
  float factor;
  uint32_t last_word;
};

// Light payload of the type; with flare_data (six words) also its flare.
// NULL without memory; a flare that cannot be had is left out.
kqLight* kq_Light_CreatePayload(uint32_t light_type, uint32_t colour, uint32_t extra,
                                const uint32_t* flare_data);
// Frees the flare of a light lump's payload, when there is one.
void kq_Light_FreeFlare(kqLump* lump);
// Fills the ten flare elements from the random numbers seeded by data[3].
void Flare_RandomiseElements(kqFlare* flare);
