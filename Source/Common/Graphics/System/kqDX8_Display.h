// The Direct3D 8 display: mode choice, device creation and reset, release,
// error texts and the fatal exit. Windows only; kq_Display.h is the
// platform-free face.
#ifndef KQDX8_DISPLAY_H
#define KQDX8_DISPLAY_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

#include "kq_DebugPlatform.h"
#include "kq_Display.h"

extern IDirect3DDevice8* Direct3DDevice8;
// Rebuilt by every mode choice; used by device creation, reset and the fatal exit.
extern D3DPRESENT_PARAMETERS kqgPresent_parameters;
// The device caps copy; its vertex-shader word is non-zero when the device
// has hardware vertex shaders.
extern D3DCAPS8 kqgDevice_caps;
extern D3DADAPTER_IDENTIFIER8 kqgAdapter_identifier;
extern D3DDEVTYPE kqgDevice_type;
extern uint32_t kqgStencil_wanted;
// 0 only in full screen without KQ_DISPLAY_RENDER_AHEAD.
extern uint32_t kqgRender_ahead_allowed;

// Fills the present parameters for a request; writes back the adapter, the
// chosen size and the adjusted flags. Returns 0 or
// KQ_ERROR_UNSUPPORTED_VIDEO_MODE; no fitting depth-stencil format is a
// failed check.
int ChooseDisplayMode(uint32_t* adapter, int32_t* width, int32_t* height, uint32_t* flags,
                      uint32_t refresh);
// Refresh rate in hertz for a full-screen mode, 0 for the adapter default.
uint32_t PickRefreshRate(uint32_t wanted, uint32_t width, uint32_t height, uint32_t format,
                         uint32_t flags, uint32_t adapter);
// Derives the display state's centre, image format, stencil, windowed flag,
// frame-buffer rectangle and device viewport.
void SetDisplayViewportDefaults(void);
// Resets the device with the present parameters; returns the reset's result.
HRESULT ResetDX8Device(void);
// Engine shutdown: releases the device's objects, the device and Direct3D8.
void PDReleaseDX8(void);
void PDFreeDynamicVertexBufferRecords(void);
// The name of a result code ("D3DERR_INVALIDCALL", "E_OUTOFMEMORY"): our own
// table of the Direct3D 8 and common COM results, else the DirectX
// error-text library's, else the number ("0x8876FFFF", in a static buffer
// valid until the next call). Never NULL. Lives in kqDX8_ErrorString.cpp.
const char* DX8ErrorString(HRESULT result);

// PDFatalError (kq_DebugPlatform.h) is defined here: back to a windowed
// display, the engine window destroyed and its messages handled up to the
// quit message, a message box with the caption and text, the engine shutdown
// (kqgFatal_shutdown), then the process ends with exit code
// KQ_FATAL_EXIT_CODE. It does not return.
#define KQ_FATAL_EXIT_CODE 3

#endif
