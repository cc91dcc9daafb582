// The engine host: keeps the game's engine running while the settings
// dialog is open. It checks that launcher and engine agree on their build
// settings, starts the engine, opens a Direct3D 8 device on the launcher's
// hidden window and builds a small scene that nothing renders; deleting it
// tears the scene down and shuts the engine down. No result of these engine
// calls is used: the dialog works the same with or without a device.
#pragma once

#include <windows.h>

#include "kq_EngineParams.h"

class CWnd;
struct kqLump;
struct kqViewport;

class CEngineHost {
public:
  // window: the hidden host window, or NULL for an engine without graphics.
  CEngineHost(CWnd* window, HINSTANCE instance, const char* appName);
  virtual ~CEngineHost();

  kqStartupParams m_startupBlock;
  kqViewport* m_pViewport;  // NULL without a window
  int m_bStarted;           // 1 from the end of construction to the end of destruction
  kqLump* m_pModel;
  kqLump* m_pLight;
  kqLump* m_pWorld;
  kqLump* m_pCamera;

private:
  void BuildScene(HWND window);
};
