// Engine start-up and shutdown. Windows only: start-up creates the
// Direct3D 8 object and shutdown opens the log with the shell.
#include "kq_Startup.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#include "kqDX8_Display.h"
#include "kq_Display.h"
#include "kqDX8_Fonts.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_GlowEffect.h"
#include "kqDX8_InputDevice.h"
#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kqDX8_ZoomBlur.h"
#include "kq_ActionReplay.h"
#include "kq_Console.h"
#include "kq_Debug.h"
#include "kq_DebugPlatform.h"
#include "kq_Directory.h"
#include "kq_DynStartup.h"
#include "kq_FileIO.h"
#include "kq_Flare.h"
#include "kq_GuiMessages.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_Particle.h"
#include "kq_Random.h"
#include "kq_Sound.h"
#include "kq_Spline.h"
#include "kq_Timer.h"
#include "kq_Vector.h"
#include "kq_Viewport.h"
#include "kq_ZipPreLoad.h"

kqShutdownCallback kqgShutdown_callback = NULL;
kqLump* kqgRoot_lump = NULL;

static const char kBuildCheckTitle[] = "kq_TestBuildSettings";

typedef HINSTANCE(WINAPI* ShellExecuteFn)(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                          LPCSTR folder, INT show);

// ShellExecuteA from a shell library loaded only now: it is needed at most
// once, at shutdown, and importing it would load the shell and its
// libraries into every process before its first line runs.
static void ShellOpen(const char* file, const char* parameters) {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell == NULL) return;
  const ShellExecuteFn execute = reinterpret_cast<ShellExecuteFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteA")));
  if (execute) execute(NULL, "open", file, parameters, "", SW_SHOW);
}

// Closes the log; when anything was written to it, opens it for the user.
static void HandLogToUser(void) {
  if (kqgLog_file == NULL) return;
  // The layer keeps no position for writes: ask the runtime's stream.
  const long length =
      (kqgLog_file->flags & KQ_FILE_MEMORY) ? 0 : ftell(static_cast<FILE*>(kqgLog_file->stream));
  kq_fclose(kqgLog_file);
  kqgLog_file = NULL;
  if (length != 0) ShellOpen("wordpad", kqgLog_file_name);
}

int kq_EngineStartup(const kqStartupParams* params) {
  // Memory first: every later step allocates. A bad alignment leaves the
  // manager without pools and stacks; their users then fail with codes.
  MemInit(params);
  MemFill(&kqgFrame_buffer_effects, 0, sizeof kqgFrame_buffer_effects);
  kq_Lump_ResetCounters();
  kq_InitLog();
  kq_Debug_ReleaseBlocks();
  kq_AR_Init();
  kq_SetFPUSinglePrecision();
  kq_InitFileFunctions();
  // Before anything changes the current folder.
  kq_InitDirectories();
  kq_Console_Init();
  kqgWindow_hook = params ? params->window_hook : NULL;
  kqgShutdown_callback = params ? params->shutdown_callback : NULL;
  // A failed check from here on shuts the engine down before the process ends.
  kqgFatal_shutdown = kq_EngineShutdown;
  kq_Viewport_InitList();

  static const kqStartupParams kDefaults = {};
  const int code = kq_SetApplicationName(params ? params : &kDefaults);
  if (code != 0) return code;

  kq_Debug_Init();
  kq_TXFace_CreatePool();
  kq_OpenImageMapLibrary();
  kq_OpenMaterialLibrary();
  kq_Model_InitList();
  kq_InitFrameTimer(params ? static_cast<int>(params->frame_clamp_mode) : 0,
                    params ? static_cast<float>(params->frame_clamp_value) : 0.0f);
  kq_ResetGuiMessages();
  kq_Dent_RegisterReplay();
  kq_Particle_CreatePool();
  kq_Nav_CreatePools();
  // The physics pools come up inside the dynamics start-up.
  kq_Dynamics_Startup();
  PDCreateDX8Object();
  InitKeyCharacterTables();
  kq_SeedRandomFromClock();
  return 0;
}

void kq_EngineShutdown(void) {
  // A failed check from here on (or after shutdown) must not run it again.
  kqgFatal_shutdown = NULL;
  // The host's callback sees every service still running.
  if (kqgShutdown_callback) kqgShutdown_callback();

  kq_ShutdownSound();
  kq_ReleaseGlow();
  kq_ReleaseZoomBlur();
  if (kqgRoot_lump) {
    kq_Lump_DestroyTree(kqgRoot_lump);
    kqgRoot_lump = NULL;
  }
  kq_PPEmit_ReleaseAll();
  kq_Knot_DestroyPool();
  kq_Dynamics_Shutdown();
  kq_Nav_DestroyPools();
  kq_AR_Shutdown();
  fflush(stdout);
  kq_ShutdownFonts();
  kq_CloseMaterialLibrary();
  kq_CloseImageMapLibrary();
  kq_ShutdownInputDevices();
  PDReleaseDX8();
  kq_RestoreStartDirectory();
  kq_ShutdownArchiveFileSystem();
  HideFrameRate();
  PDFreeDynamicVertexBufferRecords();
  kq_Particle_DestroyPool();
  kq_Console_Shutdown();
  kq_Image_ClearGlobals();
  kq_TXFace_DestroyPool();
  kq_Flare_FreeMeshes();
  kq_FreeLog();
  kq_Debug_ReleaseBlocks();
  UnloadD3D8Library();
  MemShutdown();
  HandLogToUser();
}

void kq_TestBuildSettings(int hardware_vector, int debug_build, int size_v3, int size_m34,
                          int size_lump, const char* build_date, const char* build_time) {
  PDDebugOutput("\r\n***** Testing build settings *****\r\n");
  KQ_CHECK(hardware_vector == 0, kBuildCheckTitle, "HardwareVector defined in game but not in lib");
  KQ_CHECK(debug_build == 0, kBuildCheckTitle, "DebugBuild defined in game but not in lib");
  KQ_CHECK(size_v3 == static_cast<int>(sizeof(kqV3)), kBuildCheckTitle, "sizeof(kqV3) miss match");
  KQ_CHECK(size_m34 == static_cast<int>(sizeof(kqM34)), kBuildCheckTitle,
           "sizeof(kqM34) miss match");
  KQ_CHECK(size_lump == static_cast<int>(sizeof(kqLump)), kBuildCheckTitle,
           "sizeof(kqLump) miss match");
  kq_DebugPrintf("PC_VECTOR not defined");
  kq_DebugPrintf("Release build");
  kq_DebugPrintf("V3SizeOf == %d", static_cast<int>(sizeof(kqV3)));
  kq_DebugPrintf("M34Sizeof == %d", static_cast<int>(sizeof(kqM34)));
  kq_DebugPrintf("LumpSizeof == %d", static_cast<int>(sizeof(kqLump)));
  kq_DebugPrintf("Libaray build date and time. %s %s", __DATE__, __TIME__);
  kq_DebugPrintf("Application build date and time. %s %s", build_date ? build_date : "",
                 build_time ? build_time : "");
  PDDebugOutput("***** Done *****\r\n\r\n");
}
