// The Direct3D 8 display (see kqDX8_Display.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\System\\kqDX8_Display"
#include "kqDX8_Display.h"

#include <string.h>

#include "kqDX8_DrawPrim.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_Fonts.h"
#include "kqDX8_GlowEffect.h"
#include "kqDX8_InputDevice.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"
#include "kqDX8_VertexShader.h"
#include "kqDX8_ViewPort.h"
#include "kqDX8_Window.h"
#include "kqDX8_ZoomBlur.h"
#include "kq_Console.h"
#include "kq_Debug.h"
#include "kq_Directory.h"
#include "kq_DisplayMode.h"
#include "kq_Image.h"
#include "kq_Particle.h"
#include "kq_Sound.h"
#include "kq_Vector.h"

// Chooses a display mode, then creates, resets and releases the Direct3D 8 device. The
// platform-free chooser puts its questions to Direct3D through a table of callbacks, and
// ChooseDisplayMode stores its answer in the globals below. kq_Display_SetMode then either resets
// the device it has or makes a window and a device. Resets read kqgPresent_parameters as it
// stands, so a mode must have been chosen first. Default-pool objects have to be released before a
// reset and made again after it, and the sizes in kqgDisplay_state must be set before the viewport
// and the frame-buffer effects are derived from them.
IDirect3DDevice8* Direct3DDevice8 = NULL;
D3DPRESENT_PARAMETERS kqgPresent_parameters;
D3DCAPS8 kqgDevice_caps;
D3DADAPTER_IDENTIFIER8 kqgAdapter_identifier;
D3DDEVTYPE kqgDevice_type = D3DDEVTYPE_HAL;
uint32_t kqgStencil_wanted = 0;
uint32_t kqgRender_ahead_allowed = 1;

namespace {

// ---- The adapter questions, answered by Direct3D ------------------------

uint32_t AdapterCount(void*) { return Direct3D8->GetAdapterCount(); }

// The answer goes into the global caps, not a local, so kqgDevice_caps describes whichever adapter
// and device type was asked about last. kq_Display_SetMode and CreateDevice read it after the
// choice.
int32_t GetCaps(void*, uint32_t adapter, uint32_t type, uint32_t* caps2, uint32_t* shaders) {
  // Zeroed first, so that a failing query does not hand out the caps of the adapter asked about
  // before.
  ZeroMemory(&kqgDevice_caps, sizeof kqgDevice_caps);
  const HRESULT hr = Direct3D8->GetDeviceCaps(adapter, (D3DDEVTYPE)type, &kqgDevice_caps);
  *caps2 = kqgDevice_caps.Caps2;
  *shaders = kqgDevice_caps.VertexShaderVersion;
  return hr;
}

int32_t GetIdentifier(void*, uint32_t adapter, uint32_t* vendor, uint32_t* device,
                      uint32_t* subsys) {
  ZeroMemory(&kqgAdapter_identifier, sizeof kqgAdapter_identifier);
  const HRESULT hr =
      Direct3D8->GetAdapterIdentifier(adapter, D3DENUM_NO_WHQL_LEVEL, &kqgAdapter_identifier);
  *vendor = kqgAdapter_identifier.VendorId;
  *device = kqgAdapter_identifier.DeviceId;
  *subsys = kqgAdapter_identifier.SubSysId;
  return hr;
}

uint32_t ModeCount(void*, uint32_t adapter) { return Direct3D8->GetAdapterModeCount(adapter); }

// The format travels as the plain D3DFORMAT number; the check callbacks below cast such numbers
// straight back.
void ToModeDesc(const D3DDISPLAYMODE& mode, kqDisplayModeDesc* out) {
  out->width = mode.Width;
  out->height = mode.Height;
  out->refresh_rate = mode.RefreshRate;
  out->format = (uint32_t)mode.Format;
}

int32_t GetMode(void*, uint32_t adapter, uint32_t index, kqDisplayModeDesc* out) {
  D3DDISPLAYMODE mode;
  const HRESULT hr = Direct3D8->EnumAdapterModes(adapter, index, &mode);
  // On failure the output is left untouched, so the caller must look at the result before it reads
  // the description.
  if (SUCCEEDED(hr)) ToModeDesc(mode, out);
  return hr;
}

int32_t GetCurrentMode(void*, uint32_t adapter, kqDisplayModeDesc* out) {
  D3DDISPLAYMODE mode;
  const HRESULT hr = Direct3D8->GetAdapterDisplayMode(adapter, &mode);
  if (SUCCEEDED(hr)) ToModeDesc(mode, out);
  return hr;
}

int32_t CheckDepthStencilMatch(void*, uint32_t adapter, uint32_t type, uint32_t adapter_format,
                               uint32_t target_format, uint32_t depth_format) {
  return Direct3D8->CheckDepthStencilMatch(adapter, (D3DDEVTYPE)type, (D3DFORMAT)adapter_format,
                                           (D3DFORMAT)target_format, (D3DFORMAT)depth_format);
}

int32_t CheckMultiSample(void*, uint32_t adapter, uint32_t type, uint32_t format, uint32_t windowed,
                         uint32_t samples) {
  return Direct3D8->CheckDeviceMultiSampleType(adapter, (D3DDEVTYPE)type, (D3DFORMAT)format,
                                               windowed ? TRUE : FALSE,
                                               (D3DMULTISAMPLE_TYPE)samples);
}

// The callbacks ignore their context argument and work on the global Direct3D8, hence the NULL
// context. The table can be built at any time, but its functions may be called only while
// Direct3D8 exists.
kqAdapterQuery Direct3DQuery(void) {
  kqAdapterQuery query;
  query.context = NULL;
  query.AdapterCount = AdapterCount;
  query.GetCaps = GetCaps;
  query.GetIdentifier = GetIdentifier;
  query.ModeCount = ModeCount;
  query.GetMode = GetMode;
  query.GetCurrentMode = GetCurrentMode;
  query.CheckDepthStencilMatch = CheckDepthStencilMatch;
  query.CheckMultiSample = CheckMultiSample;
  return query;
}

void ToDevicePresent(const kqPresentParams& in, D3DPRESENT_PARAMETERS* out) {
  ZeroMemory(out, sizeof *out);
  out->BackBufferWidth = in.backbuffer_width;
  out->BackBufferHeight = in.backbuffer_height;
  out->BackBufferFormat = (D3DFORMAT)in.backbuffer_format;
  out->BackBufferCount = in.backbuffer_count;
  out->MultiSampleType = (D3DMULTISAMPLE_TYPE)in.multisample_type;
  out->SwapEffect = (D3DSWAPEFFECT)in.swap_effect;
  // Provisional when a mode is being set: kq_Display_SetMode writes kqgWindow_handle over it,
  // because on the first call the window is made only after the choice.
  out->hDeviceWindow = (HWND)in.device_window;
  out->Windowed = in.windowed ? TRUE : FALSE;
  out->EnableAutoDepthStencil = in.auto_depth_stencil ? TRUE : FALSE;
  out->AutoDepthStencilFormat = (D3DFORMAT)in.depth_stencil_format;
  out->Flags = in.flags;
  out->FullScreen_RefreshRateInHz = in.refresh_rate;
  out->FullScreen_PresentationInterval = in.presentation_interval;
}

// Reads the flag afresh at each call. The answer can change across CreateFrameBufferEffects, which
// is why kq_Display_SetMode asks again after it.
int FrameBufferEffectsOn(void) {
  return (kqgFrame_buffer_effects.effect_flags & KQ_FB_EFFECTS_ENABLED) != 0;
}

// The device's own size and the frame-buffer size of a display set-up.
void SetDisplaySizes(uint32_t adapter, int32_t width, int32_t height, int32_t asked_fb_width,
                     int32_t asked_fb_height) {
  kqDisplayState* state = &kqgDisplay_state;
  state->adapter = adapter;
  state->window_width = width;
  state->window_height = height;
  // The frame-buffer size depends on whether the effects are on at this moment, so a change of
  // that flag calls for another run of this function.
  kq_ResolveFrameBufferSize(asked_fb_width, asked_fb_height, width, height, FrameBufferEffectsOn(),
                            &state->fb_width, &state->fb_height);
}

// Clears the whole target once per buffer and presents, so that the new
// window starts black.
void ClearNewWindow(void) {
  DWORD targets = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  // Direct3D rejects a clear that names a stencil the depth surface does not have, so the bit is
  // added only for the format with eight stencil bits.
  if (kqgStencil_wanted && kqgPresent_parameters.AutoDepthStencilFormat == D3DFMT_D24S8) {
    targets |= D3DCLEAR_STENCIL;
  }
  // One pass more than there are back buffers, to cover the front buffer too: with a
  // BackBufferCount of 1 the loop clears and flips twice.
  for (UINT i = 0; i < kqgPresent_parameters.BackBufferCount + 1; ++i) {
    Direct3DDevice8->Clear(0, NULL, targets, 0x00000000, 1.0f, 0);
    PDFlip();
  }
}

// Creates the device on the engine window and starts what needs it.
int CreateDevice(uint32_t adapter, uint32_t flags) {
  // The word tested here is the one ChooseDisplayMode stored, so a choice with version 0 gets
  // software vertex processing whatever the caps query said. A pure device does not answer most
  // state queries, so code must not count on reading render or texture states back from it.
  const DWORD behaviour =
      kqgDevice_caps.VertexShaderVersion != 0
          ? (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED)
          : (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
  IDirect3DDevice8* device = NULL;
  const HRESULT hr = Direct3D8->CreateDevice(adapter, kqgDevice_type, kqgWindow_handle, behaviour,
                                             &kqgPresent_parameters, &device);
  // The new pointer is held in a local until it is known to be good. After a failure
  // Direct3DDevice8 is still NULL, and the next mode request takes the creation path again.
  if (FAILED(hr) || device == NULL) {
    kq_DebugPrintf("CreateDevice failed: %s", DX8ErrorString(hr));
    return KQ_ERROR_UNSUPPORTED_VIDEO_MODE;
  }
  Direct3DDevice8 = device;

  kq_SetFPUSinglePrecision();
  ClearDynamicVertexBufferList();
  ResetVertexShaderConstants();
  InitAlphaPalette();
  ReadDeviceCaps();
  // A new device starts from Direct3D's default states, so what the caches remember of an earlier
  // one is void. They must be reset before the first cached write, the antialiasing state below.
  ResetRenderStateCache();
  ResetTextureStageCache();
  SendMessageA(kqgWindow_handle, WM_MOUSEMOVE, 0, 0);
  // The flags are those the mode choice adjusted, not the ones first asked for.
  SetRenderStateCached(D3DRS_MULTISAMPLEANTIALIAS, (flags & KQ_DISPLAY_MULTISAMPLE) ? 1 : 0);
  kq_InitInputDevices();
  kq_InitSound();
  kq_InitFonts();
  return 0;
}

// Drops the device objects that do not survive a reset, so that a reset can
// succeed.
void ReleaseDeviceObjects(void) {
  ReleaseFrameBufferEffectTextures();
  ReleaseSharedVertexBuffers();
  ReleaseDynamicVertexBufferInterfaces();
  ReleaseFontVertexBuffer();
  // A reset loses the selected shader, so the record must not claim that one is still set.
  kqgCurrent_vertex_shader = 0;
}

}  // namespace

int ChooseDisplayMode(uint32_t* adapter, int32_t* width, int32_t* height, uint32_t* flags,
                      uint32_t refresh) {
  const kqAdapterQuery query = Direct3DQuery();
  kqModeChoice choice;
  const int result = kq_ChooseDisplayMode(&query, adapter, width, height, flags, refresh, &choice);
  kqgDevice_type = (D3DDEVTYPE)choice.device_type;
  // Replaces the version GetCaps left behind with the chosen one; CreateDevice picks hardware or
  // software vertex processing by it.
  kqgDevice_caps.VertexShaderVersion = choice.vertex_shader_version;
  kqgStencil_wanted = choice.stencil_wanted;
  kqgRender_ahead_allowed = choice.render_ahead_allowed;
  ToDevicePresent(choice.present, &kqgPresent_parameters);
  // After any failure other than the depth format, the display state keeps its former windowed
  // flag. The flag is stored before the failed check below is raised.
  if (result == 0 || choice.depth_failed) kqgDisplay_state.windowed = choice.present.windowed;
  if (choice.depth_failed) {
    KQ_FAIL("Error in choosing depth&stencil buffer format.", "%s",
            DX8ErrorString(choice.depth_result));
  }
  return result;
}

uint32_t PickRefreshRate(uint32_t wanted, uint32_t width, uint32_t height, uint32_t format,
                         uint32_t flags, uint32_t adapter) {
  const kqAdapterQuery query = Direct3DQuery();
  return kq_PickRefreshRate(&query, wanted, width, height, format, flags, adapter);
}

// Passes on only the two formats and the windowed flag; every other field is zero. The sizes come
// from kqgDisplay_state, so SetDisplaySizes must have run before.
void SetDisplayViewportDefaults(void) {
  kqPresentParams present = {};
  present.backbuffer_format = (uint32_t)kqgPresent_parameters.BackBufferFormat;
  present.depth_stencil_format = (uint32_t)kqgPresent_parameters.AutoDepthStencilFormat;
  present.windowed = kqgPresent_parameters.Windowed ? 1 : 0;
  kq_SetDisplayViewportDefaults(&kqgDisplay_state, &present);
}

// Serves both a mode change and the recovery of a lost device, which reuses the parameters of the
// last choice. Direct3DDevice8 must not be NULL. If the reset fails, the released objects stay
// released and the result goes back to the caller; the wait loop in kqDX8_ViewPort.cpp then tries
// again.
HRESULT ResetDX8Device(void) {
  kq_DebugPrintf("************************");
  kq_DebugPrintf("Resetting directx device");
  ReleaseDeviceObjects();
  const HRESULT hr = Direct3DDevice8->Reset(&kqgPresent_parameters);
  if (SUCCEEDED(hr)) {
    // A reset puts all device states back to their defaults, so the caches and the shader
    // constants are brought into line before anything is recreated.
    ResetRenderStateCache();
    ResetTextureStageCache();
    ResetVertexShaderConstants();
    SetDisplayViewportDefaults();
    RecreateSharedVertexBuffers();
    // Released with the other default-pool objects before the reset.
    CreateFontVertexBuffer();
    if (FrameBufferEffectsOn()) CreateFrameBufferEffects();
  }
  kq_DebugPrintf("************************\n");
  return hr;
}

int kq_Display_SetMode(int adapter, int width, int height, int fb_width, int fb_height,
                       float aspect, uint32_t flags, int refresh) {
  if (Direct3D8 == NULL) return KQ_ERROR_NO_D3D;
  // The choice writes back through these copies, which leaves the caller's width and height intact
  // for the aspect computation at the end.
  uint32_t chosen_adapter = (uint32_t)adapter;
  int32_t chosen_width = width, chosen_height = height;
  uint32_t chosen_flags = flags;
  const int result = ChooseDisplayMode(&chosen_adapter, &chosen_width, &chosen_height,
                                       &chosen_flags, (uint32_t)refresh);
  if (result != 0) return result;

  // A mode change of the existing device.
  if (Direct3DDevice8 != NULL) {
    // ChooseDisplayMode has just rebuilt the present parameters, so the window handle has to be
    // put in again before the reset.
    kqgPresent_parameters.hDeviceWindow = kqgWindow_handle;
    // Must come before the reset, because ResetDX8Device derives the viewport and remakes the
    // effects from these sizes.
    SetDisplaySizes(chosen_adapter, chosen_width, chosen_height, fb_width, fb_height);
    ResetDX8Device();
    if (!(chosen_flags & KQ_DISPLAY_KEEP_WINDOW)) {
      PDRepositionWindow(chosen_adapter, chosen_width, chosen_height);
    }
    return 0;
  }

  // Without a window of our own, kqgWindow_handle must already name the host's window, since the
  // device is created on it. Such a window is not cleared to black below either.
  if (!(chosen_flags & KQ_DISPLAY_NO_WINDOW)) {
    const int window_result =
        PDCreateWindow(kqgDevice_caps.AdapterOrdinal, chosen_width, chosen_height);
    if (window_result != 0) return window_result;
  }
  kqgPresent_parameters.hDeviceWindow = kqgWindow_handle;
  const int device_result = CreateDevice(chosen_adapter, chosen_flags);
  if (device_result != 0) return device_result;

  if (!(chosen_flags & KQ_DISPLAY_NO_WINDOW)) {
    PDProcessMessages();
    ClearNewWindow();
  }

  // Has to precede SetDisplaySizes, which reads this flag. The request can only switch the effects
  // off, not on.
  if (chosen_flags & KQ_DISPLAY_NO_FB_EFFECTS) {
    kqgFrame_buffer_effects.effect_flags &= ~(uint32_t)KQ_FB_EFFECTS_ENABLED;
  }
  SetDisplaySizes(chosen_adapter, chosen_width, chosen_height, fb_width, fb_height);
  if (FrameBufferEffectsOn()) {
    CreateFrameBufferEffects();
    // Making the effects can switch them off. The sizes were resolved for a display with effects,
    // so they are worked out once more before the viewport is derived from them.
    if (!FrameBufferEffectsOn()) {
      SetDisplaySizes(chosen_adapter, chosen_width, chosen_height, fb_width, fb_height);
    }
  }
  SetDisplayViewportDefaults();
  kq_SetScreenAspect(kq_DisplayAspect(aspect, width, height, fb_width, fb_height));

  RECT client = {0, 0, 0, 0};
  GetClientRect(kqgWindow_handle, &client);
  kq_DebugPrintf("\nDisplay mode set at %dx%d", (int)kqgPresent_parameters.BackBufferWidth,
                 (int)kqgPresent_parameters.BackBufferHeight);
  kq_DebugPrintf("Frame buffer set at %dx%d\n", (int)kqgPresent_parameters.BackBufferWidth,
                 (int)kqgPresent_parameters.BackBufferHeight);
  kq_DebugPrintf("Window size is %dx%d", (int)(client.right - client.left),
                 (int)(client.bottom - client.top));
  return 0;
}

// For the first start only: the emitters, console layout, glow and zoom blur are set up once a
// device exists. Later mode changes go to kq_Display_SetMode directly, which does not repeat these
// steps.
int kq_StartGraphics(int adapter, int width, int height, int fb_width, int fb_height, float aspect,
                     uint32_t flags, int refresh) {
  const int result =
      kq_Display_SetMode(adapter, width, height, fb_width, fb_height, aspect, flags, refresh);
  if (result != 0) return result;
  kq_PPEmit_CreateAll();
  kq_Console_DefaultLayout();
  kq_CreateGlow();
  kq_CreateZoomBlur();
  return 0;
}

void PDReleaseDX8(void) {
  ReleaseFrameBufferEffectTextures();
  // Engine shutdown has let these go already; a host that releases the
  // device alone must not keep them past it.
  kq_ReleaseGlow();
  kq_ReleaseZoomBlur();
  ReleaseFontVertexBuffer();
  if (Direct3DDevice8 != NULL) {
    // The blit's kept map holds a texture of this device.
    ReleaseBlitTempImgMap();
    // A device holds a reference to each texture bound to it, so stages 0 to 3 are emptied before
    // the device is released.
    for (uint32_t stage = 0; stage < 4; ++stage) SetTextureCached(stage, NULL);
  }
  SetStreamSourceCached(0, NULL, 0);
  ReleaseVertexShaders();
  ReleaseDynamicVertexBuffers();
  // A device reset makes the shared buffers even when no emitter asked for
  // them; whatever is left of them goes with the device.
  ReleaseSharedVertexBuffers();
  // A device made later starts with no vertex shader or FVF code.
  kqgCurrent_vertex_shader = 0;
  // The device goes before the Direct3D8 object that created it, and after everything made from
  // it.
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&Direct3DDevice8), 1, "Direct3DDevice8",
                   KQ_SOURCE_FILE, __LINE__);
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&Direct3D8), 1, "Direct3D8", KQ_SOURCE_FILE,
                   __LINE__);
}

// A step of its own: PDReleaseDX8 releases the dynamic buffers but does not call this.
void PDFreeDynamicVertexBufferRecords(void) { FreeDynamicVertexBufferRecords(); }

void PDFatalError(const char* caption, const char* text) {
  // Set before anything else, because the reset and DestroyWindow below can both run the window
  // procedure.
  kqgWindow_dying = 1;

  // Back to a windowed display, so that a full-screen display returns to the
  // desktop before the box. A windowed device takes no refresh rate and the
  // default presentation interval.
  if (Direct3DDevice8 != NULL) {
    // Unbinds the index buffer, to which the device would otherwise keep a reference.
    Direct3DDevice8->SetIndices(NULL, 0);
    ReleaseVertexShaders();
    // Default-pool objects (the font vertex buffer, the effects' targets)
    // would make the reset fail.
    ReleaseDeviceObjects();
    kqgPresent_parameters.Windowed = TRUE;
    kqgPresent_parameters.FullScreen_RefreshRateInHz = 0;
    kqgPresent_parameters.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    // The result is not looked at, as the exit goes on the same way whether or not the display
    // came back.
    Direct3DDevice8->Reset(&kqgPresent_parameters);
  }

  // The message box needs a visible pointer and a mouse that is no longer captured by the engine
  // window.
  SetCursor(LoadCursorA(NULL, IDC_ARROW));
  ReleaseCapture();
  kq_RestoreStartDirectory();
  ClearKeyboardState();

  // Destroying the window posts the quit message; everything queued before
  // it is handled. A quit message left in the queue would close the box at
  // once. A window whose destruction posts no quit message ends the pump
  // when the queue is empty.
  if (kqgWindow_handle != NULL) {
    DestroyWindow(kqgWindow_handle);
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) break;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

  // ShowCursor keeps a count and this raises it by one; the pointer shows once the count is zero
  // or more.
  ShowCursor(TRUE);
  // The box has no owner, since the engine window is gone by now. A NULL caption is replaced
  // because MessageBoxA would put its own default title there.
  MessageBoxA(NULL, text ? text : "", caption ? caption : "", MB_OK);
  // The hook is optional. It runs after the box is closed, so the message has been read before the
  // engine is taken down.
  if (kqgFatal_shutdown != NULL) kqgFatal_shutdown();
  ExitProcess(KQ_FATAL_EXIT_CODE);
}
