/*
 * Reads, writes and deletes single values under one registry key. Each operation gets its handle
 * from Open, makes its one call on the value and closes the handle before judging the result. Only
 * SetDWORD creates a missing key.
 */
#include "RegistryKey.h"

CRegistryKey::CRegistryKey(const char* subKey, HKEY rootKey)
    : m_hRootKey(rootKey), m_strSubKey(subKey) {}

BOOL CRegistryKey::Open(HKEY* key) const {
  return RegOpenKeyExA(m_hRootKey, m_strSubKey, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

BOOL CRegistryKey::GetDWORD(const char* name, DWORD* value) const {
  *value = 0;
  HKEY key;
  if (!Open(&key)) return FALSE;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  const LONG result =
      RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  // A stored value larger than four bytes does not fit `data` and fails here too.
  if (result != ERROR_SUCCESS || type != REG_DWORD) return FALSE;
  *value = data;
  return TRUE;
}

BOOL CRegistryKey::GetString(const char* name, char* buffer, DWORD size) const {
  if (buffer == NULL || size == 0) return FALSE;
  buffer[0] = '\0';
  HKEY key;
  if (!Open(&key)) return FALSE;
  DWORD type = 0;
  // Goes in as the buffer's capacity and comes back as the stored length.
  DWORD bytes = size;
  const LONG result =
      RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  // A stored text need not end in a terminator: one that fills the whole
  // buffer without it does not fit.
  const bool fits = bytes < size || (bytes == size && buffer[size - 1] == '\0');
  if (result != ERROR_SUCCESS || type != REG_SZ || !fits) {
    buffer[0] = '\0';
    return FALSE;
  }
  // "ENG" stored without a terminator comes back as 3 bytes, so buffer[3] receives it. When the
  // text fills the buffer, the check above has already found the terminator.
  if (bytes < size) buffer[bytes] = '\0';
  return TRUE;
}

BOOL CRegistryKey::SetDWORD(const char* name, DWORD value) const {
  HKEY key;
  if (!Open(&key)) {
    char keyClass[] = "DATA";
    // Also opens the key if it exists after all.
    if (RegCreateKeyExA(m_hRootKey, m_strSubKey, 0, keyClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, NULL, &key, NULL) != ERROR_SUCCESS) {
      return FALSE;
    }
  }
  const LONG result =
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// FALSE as well when the value was not there.
BOOL CRegistryKey::DeleteValue(const char* name) const {
  HKEY key;
  if (!Open(&key)) return FALSE;
  const LONG result = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}
