// The launcher's switches: "-name value" or "/name value" after the program
// path. Each reader walks them with its own object.
#pragma once

#include "kqMfc.h"

class CLauncherCommandLineInfo : public CCommandLineInfo {
public:
  // Parses the process command line at once.
  CLauncherCommandLineInfo();

  // Read the first, then each next switch; FALSE when none is left or the
  // next word is no switch (the walk ends there).
  BOOL GetFirstSwitch(CString& name, CString& value);
  BOOL GetNextSwitch(CString& name, CString& value);

  // The one source of the process command line (tests replace it).
  typedef LPSTR(WINAPI* CommandLineSource)();
  static CommandLineSource s_pfnGetCommandLine;

protected:
  CString m_strCommandLine;
  int m_nPos;

  void ParseCommandLine();
  BOOL ReadSwitch(CString& name, CString& value, int& pos);
  int FindValueEnd(const CString& text) const;
};
