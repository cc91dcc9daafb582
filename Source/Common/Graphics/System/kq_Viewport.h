// Viewports: views of a world lump through a camera lump, kept in one list
// by ascending priority.
#pragma once

#include <stdint.h>

#include "kq_Camera.h"

struct kqLump;

struct kqViewport {
  int32_t priority;
  int32_t active;
  kqLump* camera;
  kqLump* world;
  int32_t host_word0;
  int32_t x, y, width, height;
  float near_plane, far_plane;
  int32_t rect_x, rect_y, rect_width, rect_height;
  float reference_depth;
  uint32_t fog_colour;
  int32_t host_word1;
  uint32_t ambient_colour;
  float aspect;
  float inverse_depth_range;  // 1 / (far - near)
  float depth_q;              // far / (far - near)
  kqViewport* next;
};

// Head of the viewport list, ordered by ascending priority.
extern kqViewport* kqgViewports;

// Empties the viewport list (engine start-up).
void kq_Viewport_InitList(void);
// New viewport over the rectangle, near 1.0 and far 200.0, inserted by
// priority before older ones of equal priority. NULL without memory.
kqViewport* kq_Viewport_Create(int32_t priority, kqLump* camera, kqLump* world, int32_t x,
                               int32_t y, int32_t width, int32_t height);
// Unlinks and frees the viewport; its lumps stay. NULL is ignored.
void kq_Viewport_Destroy(kqViewport* viewport);
void kq_Viewport_Insert(kqViewport* viewport);
void kq_Viewport_Remove(kqViewport* viewport);
// Sets the clip distances (near at least 0.001) and the depth factors;
// ignored for a NULL viewport or when near is not below far.
void kq_Viewport_SetClipPlanes(kqViewport* viewport, float near_plane, float far_plane);
// Stores the field of view, clamped to 0.001..89.999 degrees, in the camera.
// Does nothing without a viewport or a camera payload.
void kq_Viewport_SetFOV(kqViewport* viewport, float degrees);
// The camera's field of view; 0.0 without a viewport or a camera payload.
float kq_Viewport_GetFOV(const kqViewport* viewport);
// The index-th viewport in list order from 0; NULL past the end or below 0.
kqViewport* kq_Viewport_GetByIndex(int32_t index);
// Recomputes every viewport's aspect from its size and the pixel aspect.
void kq_Viewport_UpdateAspects(void);
// The screen centre {0.5, 0.5} in 0..1 coordinates.
const float* kq_GetScreenCentreUV(void);
