// Handlers of the console's built-in rows and the PIPE file helpers.
//
// The handlers are entries that do nothing yet: the commands themselves
// are built later. The PIPE helpers are complete, since the console core
// writes executed lines to the PIPE file and closes it.
#include "kq_ConsoleLocal.h"

#include "kq_FileIO.h"

#include <cstdio>
#include <cstring>

int ConsolePipeOpen(const char* name) {
  if (!name) return 0;
  // Room for ".CFG" and the terminator.
  char built[KQ_CONSOLE_NAME_SIZE];
  size_t n = 0;
  while (name[n] && name[n] != '.' && n < sizeof(built) - 5) {
    built[n] = name[n];
    n++;
  }
  memcpy(built + n, ".CFG", 5);
  for (char* p = built; *p; p++) {
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  }
  memcpy(kqgConsole.pipe_name, built, sizeof(built));
  kqgConsole.pipe_file = kq_fopen(kqgConsole.pipe_name, "wt");
  return kqgConsole.pipe_file != NULL;
}

void ConsolePipeClose(void) {
  if (!kqgConsole.pipe_file) return;
  kq_fclose(kqgConsole.pipe_file);
  kqgConsole.pipe_file = NULL;
}

void ConCmd_Close(int /*argc*/, char** /*argv*/) {}

void ConCmd_Help(int /*argc*/, char** /*argv*/) {}

void ConCmd_Debug(int /*argc*/, char** /*argv*/) {}

void ConCmd_Pipe(int /*argc*/, char** /*argv*/) {}

void ConCmd_List(int /*argc*/, char** /*argv*/) {}

void ConCmd_Exec(int /*argc*/, char** /*argv*/) {}

void ConCmd_Build(int /*argc*/, char** /*argv*/) {}

void ConCmd_Dir(int /*argc*/, char** /*argv*/) {}

void ConCmd_ClampFPS(int /*argc*/, char** /*argv*/) {}

void ConCmd_Video(int /*argc*/, char** /*argv*/) {}

void ConCmd_SetFOV(int /*argc*/, char** /*argv*/) {}

void ConCmd_SetYON(int /*argc*/, char** /*argv*/) {}

void ConCmd_SetHither(int /*argc*/, char** /*argv*/) {}

void ConCmd_ShowFPS(int /*argc*/, char** /*argv*/) {}

void ConCmd_HideFPS(int /*argc*/, char** /*argv*/) {}

void ConCmd_ShowAR(int /*argc*/, char** /*argv*/) {}

void ConCmd_HideAR(int /*argc*/, char** /*argv*/) {}

void ConCmd_Wireframe(int /*argc*/, char** /*argv*/) {}

void ConCmd_DrawPoint(int /*argc*/, char** /*argv*/) {}

void ConCmd_NoTriStrip(int /*argc*/, char** /*argv*/) {}

void ConCmd_NoTriList(int /*argc*/, char** /*argv*/) {}

void ConCmd_ModelDebug(int /*argc*/, char** /*argv*/) {}

void ConCmd_NoAlpha(int /*argc*/, char** /*argv*/) {}

void ConCmd_MungeFiles(int /*argc*/, char** /*argv*/) {}

void ConCmd_SetAmbient(int /*argc*/, char** /*argv*/) {}

void ConCmd_Version(int /*argc*/, char** /*argv*/) {}

void ConCmd_DeactivateWindow(int /*argc*/, char** /*argv*/) {}

void ConCmd_FogColour(int /*argc*/, char** /*argv*/) {}

void ConCmd_Multitexture(int /*argc*/, char** /*argv*/) {}
