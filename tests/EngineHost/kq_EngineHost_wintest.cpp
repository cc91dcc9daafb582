// The engine host in the test process: the scene it builds on a hidden
// window, a host without a window, and a teardown that leaves nothing
// behind. Built twice; KQ_TEST_NO_D3D8 runs with "d3d8.dll" hidden.
#include <gtest/gtest.h>

#include <windows.h>

#include "EngineHost.h"
#include "kqDX8_Display.h"
#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kqMfc.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Viewport.h"

namespace {

#ifdef KQ_TEST_NO_D3D8
// Each host test creates one CEngineHost, reads its members and the engine's globals, deletes it
// and reads the globals again. Those globals belong to the process, so a host must be gone before
// the next test starts. This constant carries the build's choice into the expectations: the device
// and viewport are expected only when it is true, the scene in both builds.
const bool kHaveD3D8 = false;
#else
const bool kHaveD3D8 = true;
#endif

// The launcher's hidden host window.
struct HiddenWindow {
  CWnd window;
  HiddenWindow() {
    // "#32770" is the system's dialog class, so nothing has to be registered, and without
    // WS_VISIBLE the window is not shown.
    window.CreateEx(0, "#32770", "Texture Display", WS_POPUP, 0, 0, 1, 1, NULL, NULL);
  }
  ~HiddenWindow() {
    if (window.m_hWnd) DestroyWindow(window.m_hWnd);
  }
};

TEST(EngineHost, LibraryIsWhatTheTestExpects) {
  HMODULE library = LoadLibraryA("d3d8.dll");
  // Checks the premise of the other tests, so a wrong set-up shows here first.
  EXPECT_EQ(kHaveD3D8, library != NULL);
  if (library) FreeLibrary(library);
}

TEST(EngineHost, BuildsTheSceneOnTheHiddenWindow) {
  // Declared before the host, the window lives until after the host is deleted.
  HiddenWindow hidden;
  ASSERT_TRUE(hidden.window.m_hWnd != NULL);
  CEngineHost* host = new CEngineHost(&hidden.window, GetModuleHandleA(NULL), "Corvane");
  EXPECT_EQ(1, host->m_bStarted);
  EXPECT_STREQ("Corvane", kqgApplication_name);
  EXPECT_EQ(hidden.window.m_hWnd, kqgWindow_handle) << "the engine draws into the host's window";
  EXPECT_EQ(kHaveD3D8, Direct3DDevice8 != NULL);
  if (kHaveD3D8) {
    EXPECT_EQ(hidden.window.m_hWnd, kqgPresent_parameters.hDeviceWindow);
    EXPECT_TRUE(kqgPresent_parameters.Windowed);
  }

  // Assertions, because the checks below dereference these pointers.
  ASSERT_TRUE(host->m_pWorld != NULL);
  ASSERT_TRUE(host->m_pModel != NULL);
  ASSERT_TRUE(host->m_pLight != NULL);
  ASSERT_TRUE(host->m_pCamera != NULL);
  EXPECT_STREQ("TheWorld", kq_Lump_GetName(host->m_pWorld));
  EXPECT_EQ(KQ_LUMP_TYPE_MODEL, host->m_pModel->type);
  EXPECT_EQ(KQ_LUMP_TYPE_DIRLIGHT, host->m_pLight->type);
  // Attached last, the light is the world's first child, the model its sibling.
  EXPECT_EQ(host->m_pLight, host->m_pWorld->first_child);
  EXPECT_EQ(host->m_pModel, host->m_pLight->next_sibling);
  EXPECT_TRUE(host->m_pCamera->parent == NULL);

  if (kHaveD3D8) {
    kqViewport* viewport = host->m_pViewport;
    ASSERT_TRUE(viewport != NULL);
    EXPECT_EQ(kqgDisplay_state.fb_width, viewport->width);
    EXPECT_EQ(kqgDisplay_state.fb_height, viewport->height);
    EXPECT_EQ(0x202020u, viewport->ambient_colour);
    EXPECT_FLOAT_EQ(1.0f, viewport->near_plane);
    EXPECT_FLOAT_EQ(20000.0f, viewport->far_plane);
    // The depth factors still come from the planes of creation, 1 and 200.
    EXPECT_FLOAT_EQ(1.0f / 199.0f, viewport->inverse_depth_range);
    // far / (far - near) for 1 and 200. With the far plane of 20000 it would be 20000 / 19999, so
    // the two cases can be told apart.
    EXPECT_FLOAT_EQ(200.0f / 199.0f, viewport->depth_q);
  }

  delete host;
  EXPECT_TRUE(Direct3DDevice8 == NULL);
  EXPECT_TRUE(Direct3D8 == NULL);
  EXPECT_TRUE(kqgViewports == NULL);
  kqMemStats stats;
  // Read after the delete, as the scene's blocks are live until then.
  MemGetStats(&stats);
  EXPECT_EQ(0u, stats.live_blocks) << "teardown frees every block";
  // The name is relative, so this looks in the current folder; a log left there by an earlier run
  // fails it too.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("MOTHER.TXT")) << "nothing was logged";
}

TEST(EngineHost, WithoutAWindowOnlyStartsAndStopsTheEngine) {
  CEngineHost* host = new CEngineHost(NULL, GetModuleHandleA(NULL), "Corvane");
  EXPECT_EQ(1, host->m_bStarted);
  EXPECT_TRUE(kqgWindow_handle == NULL);
  EXPECT_TRUE(Direct3DDevice8 == NULL);
  EXPECT_TRUE(host->m_pViewport == NULL);
  EXPECT_TRUE(host->m_pWorld == NULL);
  EXPECT_TRUE(host->m_pModel == NULL);
  EXPECT_TRUE(host->m_pLight == NULL);
  EXPECT_TRUE(host->m_pCamera == NULL);
  // The Direct3D 8 object needs no window, but a device does, so here one exists without the
  // other.
  EXPECT_EQ(kHaveD3D8, Direct3D8 != NULL) << "engine start-up makes the Direct3D 8 object";
  delete host;
  EXPECT_TRUE(Direct3D8 == NULL) << "the engine was shut down";
  kqMemStats stats;
  MemGetStats(&stats);
  EXPECT_EQ(0u, stats.live_blocks);
}

}  // namespace
