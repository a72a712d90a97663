// The few registry key operations that registration and its repairs share;
// the key itself is owned by the one registry-key owner of the product.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/Handles.h"

namespace quillmark::com {

// Opens `path` under `root` for reading (with `view`, a KEY_WOW64_* flag,
// for the other bitness's view); an empty key when it is not there.
inline UniqueHKey OpenKeyForReading(HKEY root, const std::wstring& path, REGSAM view = 0) {
  UniqueHKey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) key.reset();
  return key;
}

inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0) {
  return static_cast<bool>(OpenKeyForReading(root, path, view));
}

// Removes the key and all below it; a missing key is no failure.
inline LSTATUS DeleteKeyTree(HKEY root, const std::wstring& path) {
  const LSTATUS status = ::RegDeleteTreeW(root, path.c_str());
  if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  ::RegDeleteKeyW(root, path.c_str());  // RegDeleteTree leaves the key itself
  return ERROR_SUCCESS;
}

}  // namespace quillmark::com
