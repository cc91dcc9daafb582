// Viewports.
#include "kq_Viewport.h"

#include <stddef.h>

#include "kq_Display.h"
#include "kq_Lump.h"
#include "kq_Memory.h"

// Keeps viewports in one singly linked list, threaded through the records themselves and sorted by
// ascending priority. Creation fills a zeroed record, derives its aspect and depth factors and
// links it in; destruction unlinks before it frees. The field of view lives in the payload of the
// camera lump, so viewports that share a camera share it too. The aspect is a stored result, so
// kq_Viewport_UpdateAspects has to run after a size or the pixel aspect changes.
kqViewport* kqgViewports;

static const float kMin_near_plane = 0.001f;
static const float kMin_fov = 0.001f;
static const float kMax_fov = 89.999f;

void kq_Viewport_InitList(void) { kqgViewports = NULL; }

static float AspectOf(const kqViewport* viewport) {
  // The casts come before the division: 640 by 480 gives 1.333, where integers would give 1.
  return (float)viewport->width / (float)viewport->height * kqgDisplay_state.pixel_aspect;
}

kqViewport* kq_Viewport_Create(int32_t priority, kqLump* camera, kqLump* world, int32_t x,
                               int32_t y, int32_t width, int32_t height) {
  kqViewport* const viewport = (kqViewport*)MemAlloc(sizeof(kqViewport), KQ_MEM_ZERO);
  if (viewport == NULL) return NULL;
  viewport->world = world;
  viewport->camera = camera;
  viewport->x = x;
  viewport->y = y;
  viewport->width = width;
  viewport->height = height;
  viewport->rect_width = width;
  viewport->rect_height = height;
  viewport->aspect = AspectOf(viewport);
  kq_Viewport_SetClipPlanes(viewport, 1.0f, 200.0f);
  viewport->ambient_colour = 0xFF101010u;
  viewport->active = 1;
  viewport->priority = priority;
  kq_Viewport_Insert(viewport);
  return viewport;
}

void kq_Viewport_Destroy(kqViewport* viewport) {
  if (viewport == NULL) return;
  kq_Viewport_Remove(viewport);
  MemFree(viewport);
}

// Walks the links rather than the records, so an empty list or a new head needs no special case.
// The viewport must not be in the list already, or its next pointer is overwritten while an older
// link still leads to it.
void kq_Viewport_Insert(kqViewport* viewport) {
  if (viewport == NULL) return;
  kqViewport** link = &kqgViewports;
  while (*link != NULL && (*link)->priority < viewport->priority) link = &(*link)->next;
  viewport->next = *link;
  *link = viewport;
}

void kq_Viewport_Remove(kqViewport* viewport) {
  if (viewport == NULL) return;
  for (kqViewport** link = &kqgViewports; *link != NULL; link = &(*link)->next) {
    if (*link == viewport) {
      *link = viewport->next;
      break;
    }
  }
  viewport->next = NULL;
}

void kq_Viewport_SetClipPlanes(kqViewport* viewport, float near_plane, float far_plane) {
  if (viewport == NULL) return;
  // Clamp first, so that the comparison sees the near plane actually stored
  // and far - near can never be zero.
  if (near_plane < kMin_near_plane) near_plane = kMin_near_plane;
  // Written as a negation so that a NaN distance is rejected as well; the earlier planes and
  // factors then all stay as they were.
  if (!(near_plane < far_plane)) return;
  viewport->near_plane = near_plane;
  viewport->far_plane = far_plane;
  viewport->inverse_depth_range = 1.0f / (far_plane - near_plane);
  // With near 1 and far 200 the inverse range is 1/199, about 0.005025, and this becomes about
  // 1.005025.
  viewport->depth_q = far_plane * viewport->inverse_depth_range;
  // A reference depth at or beyond the near plane is kept. A new viewport still has 0 here, so
  // planes 1 and 200 put it midway, at 100.5.
  if (viewport->reference_depth < near_plane)
    viewport->reference_depth = near_plane + (far_plane - near_plane) * 0.5f;
}

static kqCamera* CameraOf(const kqViewport* viewport) {
  if (viewport == NULL || viewport->camera == NULL) return NULL;
  return (kqCamera*)viewport->camera->payload;
}

void kq_Viewport_SetFOV(kqViewport* viewport, float degrees) {
  kqCamera* const camera = CameraOf(viewport);
  if (camera == NULL) return;
  if (degrees < kMin_fov)
    degrees = kMin_fov;
  else if (degrees > kMax_fov)
    degrees = kMax_fov;
  camera->fov_degrees = degrees;
}

float kq_Viewport_GetFOV(const kqViewport* viewport) {
  const kqCamera* const camera = CameraOf(viewport);
  return camera != NULL ? camera->fov_degrees : 0.0f;
}

kqViewport* kq_Viewport_GetByIndex(int32_t index) {
  if (index < 0) return NULL;
  kqViewport* viewport = kqgViewports;
  // Stops at the wanted entry or at the end of the list, where viewport is already the NULL to
  // return.
  for (; viewport != NULL && index > 0; index--) viewport = viewport->next;
  return viewport;
}

void kq_Viewport_UpdateAspects(void) {
  for (kqViewport* viewport = kqgViewports; viewport != NULL; viewport = viewport->next)
    viewport->aspect = AspectOf(viewport);
}

const float* kq_GetScreenCentreUV(void) {
  static const float centre[2] = {0.5f, 0.5f};
  return centre;
}
