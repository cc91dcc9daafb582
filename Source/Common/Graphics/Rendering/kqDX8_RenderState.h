// Device-state helpers: the engine's copies of the render states, the four
// texture stages' states and bindings and the vertex-shader constants, sent
// to the device only when a value changes; the device caps and the
// blend-mode table; the release of Direct3D, DirectInput and DirectSound
// objects. Direct3D state is never read back from the device. Windows only.
#ifndef KQDX8_RENDERSTATE_H
#define KQDX8_RENDERSTATE_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

struct kq_IMGMAP;

enum {
  KQ_RENDER_STATE_COUNT = 256,
  KQ_TEXTURE_STAGES = 4,
  KQ_STAGE_STATE_COUNT = 32,
  KQ_VS_CONSTANT_REGISTERS = 96,
  KQ_BLEND_MODE_ROWS = 6,
  KQ_MAX_ACTIVE_LIGHTS = 28
};

// Reset values no state is ever set to, so that the first set after a reset
// always reaches the device; the constant cache resets to the largest
// finite float's bit pattern.
#define KQ_RENDER_STATE_RESET 0x12345678u
#define KQ_STAGE_STATE_RESET 0x12345675u
#define KQ_VS_CONSTANT_RESET 0x7F7FFFFFu

// SetBlendStateCached's operation that leaves the blend state as it is.
#define KQ_BLEND_OP_KEEP 0x7FFFFFFFu

// One row of the blend-mode table: Direct3D blend factors and operation, and
// whether the device gives the effect exactly (1) or an approximation (0).
struct kqBlendMode {
  uint32_t source, op, destination, exact;
};

// The caches (plain globals, main thread only).
extern uint32_t kqgRender_state_cache[KQ_RENDER_STATE_COUNT];
extern uint32_t kqgStage_state_cache[KQ_TEXTURE_STAGES][KQ_STAGE_STATE_COUNT];
extern kq_IMGMAP* kqgStage_binding[KQ_TEXTURE_STAGES];
// Compared and stored as bit patterns: a change of sign of zero is a change.
extern uint32_t kqgVertex_shader_constants[KQ_VS_CONSTANT_REGISTERS][4];

// Device limits and the blend-mode table, set by ReadDeviceCaps.
extern int32_t kqgMax_active_lights;          // 1..28
extern uint32_t kqgEdge_antialias_available;  // 0 or 1
extern kqBlendMode kqgBlend_modes[KQ_BLEND_MODE_ROWS];

// The reference-count report switch of ReleaseDX8Object; off.
extern uint32_t kqgReport_ref_counts;

// Releases the object held in *object (nothing when either is NULL) and
// sets *object to NULL. A non-zero remaining reference count is printed as a
// debug message with name, file and line when report is set and the
// reference-count report switch is on.
void ReleaseDX8Object(IUnknown** object, int report, const char* name, const char* file, int line);

// Sets a render state when it differs from the cached value. States past
// the cache go to the device uncached.
void SetRenderStateCached(uint32_t state, uint32_t value);
// SRCBLEND, BLENDOP, DESTBLEND through the cache, in that order;
// KQ_BLEND_OP_KEEP changes none of them.
void SetBlendStateCached(uint32_t source, uint32_t op, uint32_t destination);
// ZENABLE, ZWRITEENABLE, ZFUNC through the cache.
void SetDepthStateCached(uint32_t enable, uint32_t write_enable, uint32_t function);
// Sets a stage's texture-stage state when it differs from the cached value.
void SetTextureStageStateCached(uint32_t stage, uint32_t state, uint32_t value);
// COLORARG1, COLOROP, COLORARG2, ALPHAARG1, ALPHAOP, ALPHAARG2 of a stage
// through its cache, in that order.
void SetTextureStageOpsCached(uint32_t stage, uint32_t colour_arg1, uint32_t colour_op,
                              uint32_t colour_arg2, uint32_t alpha_arg1, uint32_t alpha_op,
                              uint32_t alpha_arg2);
// Generator flags: specular mode (bits 2-3) = mode & 3, lighting (bit 4) =
// lighting & 1; SPECULARENABLE through the cache = mode, except mode 2 sets 0.
void SetSpecularModeCached(uint32_t lighting, uint32_t mode);
// Disables the first stage and the next one (as far as stage 3): COLOROP and
// ALPHAOP DISABLE, texture unbound; records first & 3 active stages and
// clears the coordinate bytes of the stages from first to 3. A first stage
// of 4 or more only records 0 active stages.
void DisableTextureStagesFrom(uint32_t first);
// on: constant register 18 + stage = (t x u speed, t x v speed, 0, 0) with t
// the running time in seconds (kq_GetTime), and the stage's scroll bit set;
// off: the scroll bit cleared.
void SetStageTextureScroll(uint32_t stage, int on, float u_speed, float v_speed);
// Binds an image map's texture to a stage unless that image is already
// bound; a P8 image with a palette loads it as palette 0 first. NULL
// unbinds.
void SetTextureCached(uint32_t stage, kq_IMGMAP* image);
// Unbinds every stage bound to image, on the device too, so that a freed
// image never stays in the cache (a new one made at its address would be
// taken as bound). NULL does nothing.
void ForgetTextureBinding(const kq_IMGMAP* image);
// 1 when any of count registers from first differs from the cached copy,
// else 0 (0 for a count of 0). values holds count x 4 32-bit values.
// Registers past the cache count as differing.
int VertexShaderConstantsDiffer(uint32_t first, const void* values, uint32_t count);
// Sets one register (four 32-bit values) when it differs from the cached copy.
void SetVertexShaderConstantCached(uint32_t reg, const void* values);

// Every render state back to KQ_RENDER_STATE_RESET.
void ResetRenderStateCache(void);
// Stages 3 to 0: unbound on the device, bindings forgotten, states back to
// KQ_STAGE_STATE_RESET.
void ResetTextureStageCache(void);
// Every constant register back to KQ_VS_CONSTANT_RESET.
void ResetVertexShaderConstantCache(void);

// After device creation: the device's caps replace the caps copy, all but
// its vertex-shader version, which stays as the display's mode choice set it
// (that choice may have ruled hardware shaders out for the adapter); the
// blend-mode table is built, the light limit, the edge antialiasing and the
// frame-buffer effects' enabled bit are derived.
void ReadDeviceCaps(void);
// Fills kqgBlend_modes from the caps copy's blend caps.
void BuildBlendModeTable(void);

#endif
