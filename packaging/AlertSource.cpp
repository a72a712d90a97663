// The Application event log's source "Quillmark": registered with the
// machine's registration so that the Event Viewer formats the entries of
// Alerts = Silent with the DLL's message table. A per-user registration
// cannot write HKLM and leaves it alone.
#include <windows.h>

#include <string>

#include "Registration.h"
#include "RegistryKey.h"

namespace quillmark::com {
namespace {

LSTATUS WriteSource(const std::wstring& dllPath) {
  UniqueHKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAlertSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(dllPath.c_str()),
                          static_cast<DWORD>((dllPath.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kAlertSourceTypes),
                        sizeof kAlertSourceTypes);
}

// The file the source names, its variables expanded; "" when none.
std::wstring RegisteredMessageFile() {
  const UniqueHKey key = OpenKeyForReading(HKEY_LOCAL_MACHINE, kAlertSourceKey);
  if (!key) return std::wstring();
  wchar_t stored[MAX_PATH + 1] = {};
  DWORD size = sizeof stored - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  wchar_t expanded[MAX_PATH + 1] = {};
  const DWORD length = ExpandEnvironmentStringsW(stored, expanded, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH + 1) return stored;
  return expanded;
}

}  // namespace

HRESULT RegisterAlertSource(const std::wstring& dllPath) { return HRESULT_FROM_WIN32(WriteSource(dllPath)); }

HRESULT UnregisterAlertSource(const std::wstring& dllPath) {
  const std::wstring registered = RegisteredMessageFile();
  // Another installation's source (a copy elsewhere) is not ours to remove.
  if (registered.empty() || _wcsicmp(registered.c_str(), dllPath.c_str()) != 0) return S_OK;
  const std::wstring other = ServerInOtherView();
  if (!other.empty()) return HRESULT_FROM_WIN32(WriteSource(other));
  return HRESULT_FROM_WIN32(DeleteKeyTree(HKEY_LOCAL_MACHINE, kAlertSourceKey));
}

}  // namespace quillmark::com
