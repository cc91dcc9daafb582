// The launcher application: decides at start-up whether the game starts at
// once or the settings dialog is shown, and never runs a message loop.
#pragma once

#include "kqMfc.h"

class CEngineHost;

class CLauncherApp : public CWinApp {
  KQ_THIS_CLASS(CLauncherApp)
public:
  CLauncherApp();
  ~CLauncherApp() override;

  // Always FALSE: the program ends once the game is started or the dialog closed.
  BOOL InitInstance() override;
  // Installs the library of the install language as the resource module
  // when it loads; always TRUE.
  BOOL LoadLanguageLibrary();
  // `INST_Lang`, or "ENG" when it is missing, no string, too long or not a plain name.
  CString GetInstallLanguage();
  // The hidden "Texture Display" window and the engine host on it.
  void CreateEngineHost();

  DECLARE_MESSAGE_MAP()

protected:
  CEngineHost* m_pEngineHost;
};

// Starts "gamecore.exe" (or "gamecore_d.exe" when `debug` is non-zero) from
// the launcher's folder with `parameters` (may be NULL); failures are silent.
void LaunchGame(int debug, const char* parameters);
// The string-table text of `id` from the resource module, or "???".
CString LoadResString(UINT id);
// "1.00".
const char* GetVersionString();
