// A test fixture that hands the engine a recording device in place of a
// real one: the engine's device-state caches, dynamic buffers and shared
// buffers start clean, and a failed check is recorded instead of ending the
// process.
#ifndef KQ_RECORDEDDEVICETEST_H
#define KQ_RECORDEDDEVICETEST_H

#include <gtest/gtest.h>

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_Fonts.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_Render.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_VertexShader.h"
#include "kqDX8_ViewPort.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_RecordingDevice.h"

namespace kqtest {

class RecordedDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_OpenImageMapLibrary();
    s_failed_checks = 0;
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = [](const char*, const char*) { ++s_failed_checks; };
    Direct3DDevice8 = &device;
    kqgWindow_handle = NULL;
    kqgWindow_active = 1;
    kqgDisplay_state = kqDisplayState();
    kqgDisplay_state.fb_width = 640;
    kqgDisplay_state.fb_height = 480;
    kqgDisplay_state.centre_x = 320;
    kqgDisplay_state.centre_y = 240;
    kqgDisplay_state.fb_image_format = KQ_IMAGE_888;
    ZeroMemory(&kqgPresent_parameters, sizeof kqgPresent_parameters);
    kqgPresent_parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    ZeroMemory(&kqgDevice_caps, sizeof kqgDevice_caps);
    kqgDevice_caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
    kqgFrame_buffer_effects = kqFrameBufferEffects();
    kqgRender_ahead_allowed = 1;
    kqgLost_device_wait_ms = 1;
    kqgIn_scene = 0;
    kqgCurrent_vertex_shader = 0;
    kqgScreen_overlay_image = NULL;
    ClearDynamicVertexBufferList();
    for (unsigned stream = 0; stream < KQ_STREAMS; ++stream) SetStreamSourceCached(stream, NULL, 0);
    for (kq_IMGMAP*& binding : kqgStage_binding) binding = NULL;
    ResetRenderStateCache();
    ResetTextureStageCache();
    ResetVertexShaderConstants();
    BuildBlendModeTable();
    device.ClearLog();
  }
  void TearDown() override {
    ReleaseBlitTempImgMap();
    ReleaseDynamicVertexBuffers();
    ReleaseSharedVertexBuffers();
    // A device reset makes the font vertex buffer again.
    ReleaseFontVertexBuffer();
    ReleaseVertexShaders();
    for (kq_IMGMAP*& binding : kqgStage_binding) binding = NULL;
    for (unsigned stream = 0; stream < KQ_STREAMS; ++stream) SetStreamSourceCached(stream, NULL, 0);
    kqgScreen_overlay_image = NULL;
    kqgLost_device_wait_ms = 1000;
    Direct3DDevice8 = NULL;
    kqgFatal_error_handler = saved_handler_;
    EXPECT_EQ(0, s_failed_checks);
    kq_CloseImageMapLibrary();
    MemShutdown();
  }

  RecordingDevice device;
  // Failed checks reported while a test ran; TearDown expects none left.
  static inline int s_failed_checks = 0;

private:
  kqFatalErrorHandler saved_handler_ = NULL;
};

}  // namespace kqtest

#endif
