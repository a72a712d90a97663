#include "tests/wine/support/PolicyValues.h"

#include <sddl.h>

#include <stdexcept>
#include <string>

namespace quillmark::test {
namespace {

struct Location {
  HKEY root;
  const wchar_t* rootName;
  const wchar_t* path;
};

Location Where(PolicyKey key) {
  switch (key) {
    case PolicyKey::MachinePolicy:
      return {HKEY_LOCAL_MACHINE, L"HKLM", L"SOFTWARE\\Policies\\Quillmark"};
    case PolicyKey::UserPolicy:
      return {HKEY_CURRENT_USER, L"HKCU", L"SOFTWARE\\Policies\\Quillmark"};
    case PolicyKey::UserPreference:
      return {HKEY_CURRENT_USER, L"HKCU", L"Software\\Quillmark"};
    case PolicyKey::MachinePreference:
      break;
  }
  return {HKEY_LOCAL_MACHINE, L"HKLM", L"SOFTWARE\\Quillmark"};
}

constexpr PolicyKey kAll[] = {PolicyKey::MachinePolicy, PolicyKey::UserPolicy, PolicyKey::UserPreference,
                              PolicyKey::MachinePreference};

}  // namespace

std::wstring PolicyKeyName(PolicyKey key) {
  const Location where = Where(key);
  return std::wstring(where.rootName) + L"\\" + where.path;
}

PolicyValues::PolicyValues() { Clear(); }
PolicyValues::~PolicyValues() {
  try {
    Clear();
  } catch (const std::exception&) {
    // A key that cannot be removed now is removed by the next test's start.
  }
}

void PolicyValues::Clear() {
  for (const PolicyKey key : kAll) {
    const Location where = Where(key);
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      const LSTATUS status = ::RegDeleteKeyExW(where.root, where.path, view, 0);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        throw std::runtime_error("removing a policy key failed: " + std::to_string(status));
      }
    }
  }
}

void PolicyValues::SetRaw(PolicyKey key, const wchar_t* name, DWORD type, const void* data, DWORD size,
                          REGSAM view) {
  const Location where = Where(key);
  HKEY opened = nullptr;
  LSTATUS status =
      ::RegCreateKeyExW(where.root, where.path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened, nullptr);
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(opened);
  }
  if (status != ERROR_SUCCESS) throw std::runtime_error("setting a policy value failed: " + std::to_string(status));
}

void PolicyValues::DenyReading(PolicyKey key) {
  const Location where = Where(key);
  HKEY opened = nullptr;
  LSTATUS status = ::RegCreateKeyExW(where.root, where.path, 0, nullptr, 0, WRITE_DAC | KEY_WOW64_64KEY, nullptr,
                                     &opened, nullptr);
  if (status == ERROR_SUCCESS) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Deny KEY_QUERY_VALUE (0x1) to Everyone (WD); allow Everyone all access.
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x1;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                               &descriptor, nullptr)) {
      status = ::RegSetKeySecurity(opened, DACL_SECURITY_INFORMATION, descriptor);
      ::LocalFree(descriptor);
    } else {
      status = static_cast<LSTATUS>(::GetLastError());
    }
    ::RegCloseKey(opened);
  }
  if (status != ERROR_SUCCESS) throw std::runtime_error("denying a policy key failed: " + std::to_string(status));
}

void PolicyValues::SetText(PolicyKey key, const wchar_t* name, const std::wstring& text, REGSAM view) {
  SetRaw(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), view);
}

void PolicyValues::SetNumber(PolicyKey key, const wchar_t* name, DWORD number, REGSAM view) {
  SetRaw(key, name, REG_DWORD, &number, sizeof number, view);
}

}  // namespace quillmark::test
