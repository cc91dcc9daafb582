/*
 * Splits the process command line into lower-cased switch names and their values. The constructor
 * fetches the line and cuts off the program path; both readers then move one shared position
 * through the rest by way of ReadLauncherSwitch, and GetFirstSwitch rewinds it.
 */
#include "LauncherCommandLineInfo.h"

#include <string>

#include "LauncherLogic.h"

CLauncherCommandLineInfo::CommandLineSource CLauncherCommandLineInfo::s_pfnGetCommandLine =
    &GetCommandLineA;

CLauncherCommandLineInfo::CLauncherCommandLineInfo() : m_nPos(0) { ParseCommandLine(); }

void CLauncherCommandLineInfo::ParseCommandLine() {
  const char* line = s_pfnGetCommandLine != NULL ? s_pfnGetCommandLine() : NULL;
  m_strCommandLine = StripProgramPath(line != NULL ? line : "");
  m_nPos = 0;
}

BOOL CLauncherCommandLineInfo::GetFirstSwitch(CString& name, CString& value) {
  m_nPos = 0;
  return ReadSwitch(name, value, m_nPos);
}

BOOL CLauncherCommandLineInfo::GetNextSwitch(CString& name, CString& value) {
  return ReadSwitch(name, value, m_nPos);
}

BOOL CLauncherCommandLineInfo::ReadSwitch(CString& name, CString& value, int& pos) {
  std::string switchName;
  std::string switchValue;
  if (!ReadLauncherSwitch(m_strCommandLine.Str(), pos, switchName, switchValue)) return FALSE;
  // Assigned only after a successful read, so the caller's strings keep their old contents when
  // the walk ends.
  name = switchName.c_str();
  value = switchValue.c_str();
  return TRUE;
}

int CLauncherCommandLineInfo::FindValueEnd(const CString& text) const {
  return FindSwitchValueEnd(text.Str());
}
