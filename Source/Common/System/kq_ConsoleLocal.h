// Internals shared by the console core (kq_Console), its commands
// (kq_ConsoleCommands) and the salad command (kq_Salad). Nothing else
// includes this.
#ifndef KQ_CONSOLE_LOCAL_H
#define KQ_CONSOLE_LOCAL_H

#include "kq_Console.h"

struct kqFile;

enum {
  KQ_CONSOLE_REPLY_GROUPS = 3,
  KQ_CONSOLE_REPLY_WORDS = 32,
  KQ_CONSOLE_REPLY_WORD_SIZE = 16,
  KQ_CONSOLE_REPLIES = 32,
  KQ_CONSOLE_REPLY_SIZE = 64,
  KQ_CONSOLE_STEM_SIZE = 256,
  KQ_CONSOLE_NAME_SIZE = 256,
  KQ_CONSOLE_TEXT_BLOCK = 4096,   // the scroll-back text grows by this much
  KQ_CONSOLE_TEXT_RESERVE = 1024  // it grows when fewer bytes than this are left
};

// Canned answers to words that name no row: '$' in a reply stands for the
// typed word, '*' for a random usable word of the group.
struct kqConsoleReplyGroup {
  int word_count;
  char words[KQ_CONSOLE_REPLY_WORDS][KQ_CONSOLE_REPLY_WORD_SIZE];
  int usable[KQ_CONSOLE_REPLY_WORDS];
  int reply_count;
  char replies[KQ_CONSOLE_REPLIES][KQ_CONSOLE_REPLY_SIZE];
};

struct kqConsoleState {
  int shown;  // set by whatever displays the console
  kqConsoleLayout layout;
  kqConsoleCommand commands[KQ_CONSOLE_MAX_COMMANDS];
  int command_count;
  char* text;  // scroll-back text (heap block) or NULL
  uint32_t text_capacity;
  uint32_t text_length;
  uint32_t first_shown;  // index of the first character in view
  uint32_t line_feeds;   // line feeds in text[1..], for the scroll rule
  kqConsoleReplyGroup replies[KQ_CONSOLE_REPLY_GROUPS];
  char history[KQ_CONSOLE_HISTORY][KQ_CONSOLE_LINE_SIZE];  // line 0 is the edit line
  int cursor;
  char tab_stem[KQ_CONSOLE_STEM_SIZE];
  int completion_index;
  int edited;
  int debug_mode;  // 0 until the Debug command; nothing clears it
  void (*print_hook)(const char* format, va_list args);
  kqFile* pipe_file;
  char pipe_name[KQ_CONSOLE_NAME_SIZE];
};

extern kqConsoleState kqgConsole;

// 1 when Help lists the row and Tab offers it: hidden rows never, engine
// rows only in debug mode.
int ConsoleIsListed(const kqConsoleCommand* row);

// PIPE file helpers: the name is the argument cut at its first '.', with
// ".CFG" appended, upper-cased. Open returns 1 when the file opened.
int ConsolePipeOpen(const char* name);
void ConsolePipeClose(void);

// Handlers of the built-in rows.
void ConCmd_Close(int argc, char** argv);
void ConCmd_Help(int argc, char** argv);
void ConCmd_Debug(int argc, char** argv);
void ConCmd_Pipe(int argc, char** argv);
void ConCmd_List(int argc, char** argv);
void ConCmd_Exec(int argc, char** argv);
void ConCmd_Build(int argc, char** argv);
void ConCmd_Dir(int argc, char** argv);
void ConCmd_ClampFPS(int argc, char** argv);
void ConCmd_Video(int argc, char** argv);
void ConCmd_SetFOV(int argc, char** argv);
void ConCmd_SetYON(int argc, char** argv);
void ConCmd_SetHither(int argc, char** argv);
void ConCmd_ShowFPS(int argc, char** argv);
void ConCmd_HideFPS(int argc, char** argv);
void ConCmd_ShowAR(int argc, char** argv);
void ConCmd_HideAR(int argc, char** argv);
void ConCmd_Wireframe(int argc, char** argv);
void ConCmd_DrawPoint(int argc, char** argv);
void ConCmd_NoTriStrip(int argc, char** argv);
void ConCmd_NoTriList(int argc, char** argv);
void ConCmd_ModelDebug(int argc, char** argv);
void ConCmd_NoAlpha(int argc, char** argv);
void ConCmd_MungeFiles(int argc, char** argv);
void ConCmd_SetAmbient(int argc, char** argv);
void ConCmd_Version(int argc, char** argv);
void ConCmd_DeactivateWindow(int argc, char** argv);
void ConCmd_FogColour(int argc, char** argv);
void ConCmd_Multitexture(int argc, char** argv);
void ConCmd_Salad(int argc, char** argv);

#endif
