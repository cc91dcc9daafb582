// Shared helpers of the launcher's Wine tests: the settings key of the test
// prefix, the test program's own folder and files written by the stand-in.
#pragma once

#include <windows.h>

#include <string>

namespace launchertest {

const char kSettingsKey[] = "Software\\Brevant\\Ostrel";

// Every value the launcher knows.
extern const char* const kAllValues[13];

// Removes the whole settings key.
void DeleteSettings();
void SetDword(const char* name, DWORD value);
void SetRaw(const char* name, DWORD type, const void* data, DWORD size);
void SetString(const char* name, const char* text);
// TRUE when the value exists as a DWORD; `value` gets it.
bool ReadDword(const char* name, DWORD* value);
bool ValueExists(const char* name);

// The folder of the test program, with a trailing backslash.
std::string ProgramFolder();
bool FileExists(const std::string& path);
// Waits up to `seconds` for a file to appear and answers its text ("" when
// it did not appear).
std::string WaitForFile(const std::string& path, int seconds);
// The value of "key=" on its own line of a stand-in record.
std::string RecordField(const std::string& record, const char* key);

}  // namespace launchertest
