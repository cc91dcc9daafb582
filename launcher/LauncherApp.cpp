#include "LauncherApp.h"

#include <shellapi.h>

#include <cstdio>

#include "EngineHost.h"
#include "LauncherCommandLineInfo.h"
#include "LauncherDlg.h"
#include "LauncherLogic.h"
#include "RegistryKey.h"

// The values the switch "safemode" deletes, in this order.
static const char* const kSafeModeValues[] = {"LNC_Display", "GRP_Width",       "GRP_Height",
                                              "GRP_Bits",    "GRP_RefreshRate", "GRP_API"};

namespace {

// The hidden window the engine runs on. The engine's fatal path destroys it
// and then handles messages until the quit message, so destroying it posts
// that message.
class CHostWindow : public CWnd {
  KQ_THIS_CLASS(CHostWindow)
public:
  void OnDestroy() {
    PostQuitMessage(0);
    Default();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CHostWindow, CWnd)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

}  // namespace

BEGIN_MESSAGE_MAP(CLauncherApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CLauncherApp::CLauncherApp() : m_pEngineHost(NULL) {}

CLauncherApp::~CLauncherApp() { delete m_pEngineHost; }

BOOL CLauncherApp::InitInstance() {
  CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  LoadLanguageLibrary();
  InitCommonControls();
  CWinApp::InitInstance();

  CLauncherCommandLineInfo commandLine;
  BOOL fromGame = FALSE;
  CString name;
  CString value;
  for (BOOL more = commandLine.GetFirstSwitch(name, value); more;
       more = commandLine.GetNextSwitch(name, value)) {
    if (name == "game") {
      fromGame = TRUE;
    } else if (name == "safemode") {
      for (const char* setting : kSafeModeValues) settings.DeleteValue(setting);
    }
  }

  DWORD display = 1;
  if (!fromGame && settings.GetDWORD("LNC_Display", &display) && display == 0) {
    LaunchGame(0, NULL);
    return FALSE;
  }

  CreateEngineHost();
  CLauncherDlg* dialog = new CLauncherDlg(NULL);
  m_pMainWnd = dialog;
  dialog->DoModal();
  delete m_pEngineHost;
  m_pEngineHost = NULL;
  m_pMainWnd = NULL;
  delete dialog;
  return FALSE;
}

BOOL CLauncherApp::LoadLanguageLibrary() {
  const CString path = CString("Lang\\") + GetInstallLanguage() + ".dll";
  HINSTANCE library = LoadLibraryA(path);
  if (library != NULL) AfxSetResourceHandle(library);
  return TRUE;
}

CString CLauncherApp::GetInstallLanguage() {
  char language[16];
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  // The name becomes part of the path of a library that is loaded as code.
  if (!settings.GetString("INST_Lang", language, sizeof language) ||
      !IsPlainLanguageName(language)) {
    return CString("ENG");
  }
  return CString(language);
}

void CLauncherApp::CreateEngineHost() {
  // Never destroyed here: it lives until the process ends or the engine
  // destroys it on a fatal error.
  CHostWindow* window = new CHostWindow;
  window->CreateEx(0, "#32770", "Texture Display", WS_POPUP, 0, 0, 1, 1, NULL, NULL);
  m_pEngineHost = new CEngineHost(window, m_hInstance, "Corvane");
}

typedef HINSTANCE(WINAPI* ShellExecuteFn)(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                          LPCSTR folder, INT show);

void LaunchGame(int debug, const char* parameters) {
  char modulePath[260];
  const DWORD length = GetModuleFileNameA(NULL, modulePath, sizeof modulePath);
  const GameStart start = BuildGameStart(modulePath, length, sizeof modulePath, debug != 0);
  // The shell library is loaded for this one call rather than imported, so
  // that it and the libraries it needs do not slow every start of the
  // launcher down.
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell == NULL) return;
  const ShellExecuteFn execute = reinterpret_cast<ShellExecuteFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteA")));
  if (execute)
    execute(NULL, "open", start.file.c_str(), parameters,
            start.folder.empty() ? NULL : start.folder.c_str(), SW_SHOWNORMAL);
}

CString LoadResString(UINT id) {
  CString text;
  if (!text.LoadString(id)) text = "???";
  return text;
}

const char* GetVersionString() {
  static char version[16];
  std::snprintf(version, sizeof version, "%d.%.02d", 1, 0);
  return version;
}
