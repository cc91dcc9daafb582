// The helpers of the Direct3D 8 material set-ups (kqDX8_MaterialPass.cpp);
// the set-ups themselves and their validation are declared in
// kq_MaterialPass.h. Windows only.
#ifndef KQDX8_MATERIALPASS_H
#define KQDX8_MATERIALPASS_H

#include <stdint.h>

#include "kq_MaterialPass.h"

// Alpha blending off; the alpha test at 0x7F (greater or equal) when the
// vertex-shader state asks for clip-test alpha, else off.
void SetPassAlphaStates(void);
// c13 the diffuse colour (the material's with flag 0x2, else white; times
// the global colour with flag 0x1) and alpha, c14 the specular colour and
// power, c15 the emissive colour with w -2.0 (flag 0x08000000) or 0.5; sent
// together, and only when they differ from the constant cache.
void SetMaterialColourConstants(kqMaterial* material, float alpha);
// c(18 + stage) = (1/columns, 1/rows, frame/columns, frame/rows).
void SetFlipbookConstants(uint32_t stage, float columns, float rows, float frame);
// The stage's flipbook (fixed frame, or running with kq_GetTime) or scroll
// from the layer's flags, in the stage's coordinate bits and constants;
// nothing but cleared bits while texture animation is off.
void SetupStageAnimation(uint32_t stage, const kqMaterialLayer* layer);

#endif
