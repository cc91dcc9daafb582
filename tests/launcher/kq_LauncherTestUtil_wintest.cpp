/*
 * Gives the launcher tests direct access to the stored settings and to files written by other
 * processes. Each registry helper opens the key and closes it again, so no handle stays open
 * between calls. A record is first awaited as a whole file and then split into its fields.
 */
#include "kq_LauncherTestUtil.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace launchertest {

// A list shorter than 13 would still compile and leave null names for the loops over it.
const char* const kAllValues[13] = {
    "INST_Lang",       "LNC_Display",      "GRP_Width",      "GRP_Height",      "GRP_Bits",
    "GRP_RefreshRate", "GRP_API",          "GRP_Windowed",   "GRP_NoPreRender", "GRP_NoVSync",
    "ADV_UseShadows",  "ADV_UseParticles", "ADV_TextureSize"};

// The values go with the key. When the key does not exist the call fails, which leaves the same
// state.
void DeleteSettings() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSettingsKey); }

void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = NULL;
  // Creates the key when it is absent, as after DeleteSettings, and opens it otherwise.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                      NULL) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void SetDword(const char* name, DWORD value) { SetRaw(name, REG_DWORD, &value, sizeof value); }

void SetString(const char* name, const char* text) {
  // The size includes the closing zero: "ENG" is stored as 4 bytes.
  SetRaw(name, REG_SZ, text, static_cast<DWORD>(std::string(text).size() + 1));
}

bool ReadDword(const char* name, DWORD* value) {
  HKEY key = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD size = sizeof *value;
  const LONG result =
      RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // A value of another type can already have been copied into the output, so callers must check
  // the result first.
  return result == ERROR_SUCCESS && type == REG_DWORD;
}

bool ValueExists(const char* name) {
  HKEY key = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  // Without output pointers only the presence counts, so this also works for strings such as
  // INST_Lang.
  const LONG result = RegQueryValueExA(key, name, NULL, NULL, NULL, NULL);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

std::string ProgramFolder() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(NULL, path, sizeof path);
  std::string folder(path);
  // Keeps the backslash: "C:\t\a.exe" gives "C:\t\".
  return folder.substr(0, folder.rfind('\\') + 1);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string WaitForFile(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    // The file may be there but not yet open to others: the process that
    // renamed it into place can still hold it for a moment.
    std::ifstream in(path.c_str(), std::ios::binary);
    // The first successful open ends the wait, so the file must be complete once it has this name.
    if (in.is_open()) {
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    Sleep(100);
  }
  return std::string();
}

std::string RecordField(const std::string& record, const char* key) {
  const std::string prefix = std::string(key) + "=";
  std::istringstream lines(record);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix includes "=", so "exe" does not match a line starting with "exe2=". The first
    // match wins, and a missing field reads like an empty one.
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::string();
}

}  // namespace launchertest
