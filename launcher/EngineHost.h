// The engine host: keeps the game's engine running while the settings
// dialog is open. The engine's start-up and shutdown entries do not exist
// yet, so for now the host starts and stops nothing.
#pragma once

#include <windows.h>

class CWnd;

class CEngineHost {
 public:
  CEngineHost(CWnd* window, HINSTANCE instance, const char* appName);
  virtual ~CEngineHost();
};
