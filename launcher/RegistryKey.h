// Named values under one registry key. The key is not held open: every
// operation opens it, does its one thing and closes it.
#pragma once

#include <windows.h>

#include "kqMfc.h"

// Where the launcher and the game keep their settings (under HKEY_LOCAL_MACHINE).
#define KQ_SETTINGS_KEY "Software\\Brevant\\Ostrel"

class CRegistryKey {
public:
  CRegistryKey(const char* subKey, HKEY rootKey);

  // TRUE only for a REG_DWORD value; `value` is 0 unless TRUE.
  BOOL GetDWORD(const char* name, DWORD* value) const;
  // TRUE only for a REG_SZ value that fits the buffer with its terminator;
  // the buffer always holds a terminated text (empty unless TRUE).
  BOOL GetString(const char* name, char* buffer, DWORD size) const;
  // Creates the key (class "DATA") when it does not exist yet.
  BOOL SetDWORD(const char* name, DWORD value) const;
  BOOL DeleteValue(const char* name) const;

protected:
  HKEY m_hRootKey;
  CString m_strSubKey;

  BOOL Open(HKEY* key) const;
};
