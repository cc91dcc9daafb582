#include "EngineHost.h"

#include "kqDX8_Window.h"
#include "kqMfc.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Startup.h"
#include "kq_Viewport.h"

static const uint32_t kLightColour = 0xDFDFDF;
static const uint32_t kAmbientColour = 0x202020;
static const float kCameraFieldOfView = 30.0f;
static const float kNearPlane = 1.0f;
static const float kFarPlane = 20000.0f;

// The scene pointers start as NULL so that teardown after a start without a
// window (or with missing lumps) touches only what exists.
CEngineHost::CEngineHost(CWnd* window, HINSTANCE instance, const char* appName)
    : m_pViewport(NULL),
      m_bStarted(0),
      m_pModel(NULL),
      m_pLight(NULL),
      m_pWorld(NULL),
      m_pCamera(NULL) {
  kq_TestBuildSettings(0, 0, sizeof(kqV3), sizeof(kqM34), sizeof(kqLump), __DATE__, __TIME__);

  MemFill(&m_startupBlock, 0, sizeof m_startupBlock);
  m_startupBlock.application_name = appName;
  m_startupBlock.instance = instance;
  kqgWindow_handle = NULL;
  kq_EngineStartup(&m_startupBlock);

  if (window != NULL) BuildScene(window->GetSafeHwnd());
  kq_Image_SetOption(KQ_IMAGE_OPTION_HOST);
  m_bStarted = 1;
}

// A 32-bit device on the host's window, then the world with a model and a
// light under it, a camera, and a viewport over the whole frame buffer. The
// scene is built even when the device could not be made.
void CEngineHost::BuildScene(HWND window) {
  kqgWindow_handle = window;
  kq_StartGraphics(0, 1024, 512, 0, 0, 0.0f, KQ_DISPLAY_32BIT | KQ_DISPLAY_NO_WINDOW, 0);

  m_pWorld = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "TheWorld");
  m_pCamera = kq_Lump_CreateCamera(NULL, kCameraFieldOfView);
  m_pModel = kq_Lump_Create(KQ_LUMP_TYPE_MODEL, "Model");
  kq_Lump_Attach(m_pWorld, m_pModel);
  m_pLight = kq_Lump_CreateLight(KQ_LUMP_TYPE_DIRLIGHT, NULL, kLightColour, 0, NULL);
  kq_Lump_Attach(m_pWorld, m_pLight);
  m_pViewport = kq_Viewport_Create(0, m_pCamera, m_pWorld, 0, 0, kqgDisplay_state.fb_width,
                                   kqgDisplay_state.fb_height);
  if (m_pViewport == NULL) return;
  // Written directly: the depth factors keep the values derived at creation.
  m_pViewport->ambient_colour = kAmbientColour;
  m_pViewport->near_plane = kNearPlane;
  m_pViewport->far_plane = kFarPlane;
}

CEngineHost::~CEngineHost() {
  kq_Viewport_Destroy(m_pViewport);
  m_pViewport = NULL;
  if (m_pModel) {
    kq_Lump_Detach(m_pModel);
    kq_Lump_DestroyTree(m_pModel);
    m_pModel = NULL;
  }
  if (m_pLight) {
    kq_Lump_Detach(m_pLight);
    kq_Lump_DestroyTree(m_pLight);
    m_pLight = NULL;
  }
  if (m_pCamera) {
    kq_Lump_DestroyTree(m_pCamera);
    m_pCamera = NULL;
  }
  if (m_pWorld) {
    kq_Lump_DestroyTree(m_pWorld);
    m_pWorld = NULL;
  }
  kq_EngineShutdown();
  m_bStarted = 0;
}
