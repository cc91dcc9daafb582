// The launcher's rules that need no window: the switch parser, the check of
// the language name and the path of the game to start. Built in both builds.
#pragma once

#include <string>

// The process command line without its first word (the program path, which
// may be quoted and hold blanks), trimmed of white space at both ends.
std::string StripProgramPath(const std::string& commandLine);

// The text trimmed of white space at both ends.
std::string TrimWhiteSpace(const std::string& text);

// Index in `text` (the text from the blank that ends a switch word on) just
// after the first blank that is followed by '/' or '-' outside double quotes;
// -1 when there is none.
int FindSwitchValueEnd(const std::string& text);

// Reads the switch at `pos` in `line` (a stripped command line): FALSE when
// no word is left or the next word starts with neither '/' nor '-' (the
// outputs are then unchanged). The name is lower-cased; the value runs up to
// the next switch. `pos` moves so that the next call reads the next switch.
bool ReadLauncherSwitch(const std::string& line, int& pos, std::string& name, std::string& value);

// TRUE for a language name that may become part of a library path: one or
// more letters, digits, '_' or '-'.
bool IsPlainLanguageName(const std::string& name);

// What to start for the game: the file and its working folder (empty: none).
struct GameStart {
  std::string file;
  std::string folder;
};

// From the launcher's module path as GetModuleFileNameA left it (`length`
// characters in a buffer of `capacity`): the game beside the launcher, or
// the bare name when the path is missing or was cut short.
GameStart BuildGameStart(const char* modulePath, unsigned long length, unsigned long capacity,
                         bool debug);
