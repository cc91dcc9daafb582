#include "LauncherLogic.h"

#include <cctype>

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

static bool IsSwitchLead(char c) { return c == '/' || c == '-'; }

std::string TrimWhiteSpace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string StripProgramPath(const std::string& commandLine) {
  const std::string line = TrimWhiteSpace(commandLine);
  if (line.empty()) return std::string();
  size_t rest;
  if (line[0] == '"') {
    const size_t quote = line.find('"', 1);
    rest = quote == std::string::npos ? line.size() : quote + 1;
  } else {
    rest = 0;
    while (rest < line.size() && !IsBlank(line[rest])) ++rest;
  }
  return TrimWhiteSpace(line.substr(rest));
}

int FindSwitchValueEnd(const std::string& text) {
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && IsBlank(c) && i + 1 < text.size() && IsSwitchLead(text[i + 1])) {
      return static_cast<int>(i + 1);
    }
  }
  return -1;
}

bool ReadLauncherSwitch(const std::string& line, int& pos, std::string& name, std::string& value) {
  const size_t length = line.size();
  size_t start = pos < 0 ? length : static_cast<size_t>(pos);
  while (start < length && IsBlank(line[start])) ++start;
  if (start >= length) return false;
  size_t end = start;
  while (end < length && !IsBlank(line[end])) ++end;

  // Past the blank that ends the word, or one past the end of the line.
  pos = static_cast<int>(end + 1);
  if (!IsSwitchLead(line[start])) return false;

  name = line.substr(start + 1, end - start - 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // The value is looked for from the blank that ended the word on, so that
  // a switch right after the word ends an empty value.
  const std::string rest = end < length ? line.substr(end) : std::string();
  const int valueEnd = FindSwitchValueEnd(rest);
  if (valueEnd >= 0) {
    value = TrimWhiteSpace(rest.substr(0, static_cast<size_t>(valueEnd)));
    pos = static_cast<int>(end) + valueEnd;
  } else {
    // Back onto the blank that ended the word (or the end of the line).
    value.clear();
    pos = static_cast<int>(end);
  }
  return true;
}

bool IsPlainLanguageName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

GameStart BuildGameStart(const char* modulePath, unsigned long length, unsigned long capacity,
                         bool debug) {
  GameStart start;
  start.file = debug ? "gamecore_d.exe" : "gamecore.exe";
  // A length that reaches the buffer's size means the path was cut short.
  if (modulePath == NULL || length == 0 || length >= capacity) return start;
  const std::string path(modulePath, length);
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return start;
  start.folder = path.substr(0, slash + 1);
  start.file = start.folder + start.file;
  return start;
}
