/*
 * Reads the registry back through read-only opens and turns what it finds into strings that can be
 * compared. Single keys and values are looked up directly, while whole trees are walked
 * recursively into a sorted set, so enumeration order does not matter. The class paths are built
 * from the component's GUIDs.
 */
#include "tests/wine/support/Registry.h"

#include <cwchar>

#include "Quillmark_h.h"
#include "tests/wine/support/Com.h"

namespace quillmark::test {
namespace {

// Every key and value below an open key.
void Dump(HKEY key, const std::wstring& path, std::set<std::wstring>& out) {
  // The key's own path goes in first, so a key without values or subkeys still shows up.
  out.insert(path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[4096];
    // Both lengths are in-out: each call overwrites them with the actual sizes, so they must be
    // set again every round.
    DWORD nameLength = 256, size = sizeof data, type = 0;
    if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // The size counts bytes, hence the division. A REG_SZ "3.0" stored with its terminator has 8
    // bytes and gives "=1:" plus 4 characters, the NUL included.
    out.insert(path + L"|" + name + L"=" + std::to_wstring(type) + L":" +
               std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t)));
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (::RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Dump(child, path + L"\\" + name, out);
    ::RegCloseKey(child);
  }
}

}  // namespace

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  // A key that exists but cannot be opened for reading also counts as absent.
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

std::optional<std::wstring> StringValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  const LSTATUS status =
      ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // Stored strings need not end in a NUL, so the search for one stops at the size returned.
  return std::wstring(data, ::wcsnlen(data, size / sizeof(wchar_t)));
}

std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_Quill); }

std::vector<RegistryEntry> ClassEntries() {
  const std::wstring clsid = ClassKey();
  return {
      {clsid + L"\\InprocServer32", nullptr, DllPath()},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid + L"\\ProgID", nullptr, L"Quillmark.Quill"},
      {clsid + L"\\TypeLib", nullptr, GuidText(LIBID_Quillmark)},
      {clsid + L"\\Version", nullptr, L"3.0"},
      {L"Quillmark.Quill\\CLSID", nullptr, GuidText(CLSID_Quill)},
  };
}

std::set<std::wstring> RegistrationTrees() {
  std::set<std::wstring> out;
  for (const std::wstring& own :
       {ClassKey(), std::wstring(L"Quillmark.Quill"), L"TypeLib\\" + GuidText(LIBID_Quillmark),
        L"Interface\\" + GuidText(IID__Quill), L"Interface\\" + GuidText(DIID___Quill)}) {
    HKEY key = nullptr;
    // A missing tree adds nothing, so the set is empty when none can be opened.
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, own.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    Dump(key, own, out);
    ::RegCloseKey(key);
  }
  return out;
}

// Adds to the set without clearing it, so several paths can be gathered in one.
void AddSubkeyNames(HKEY root, const std::wstring& path, std::set<std::wstring>& out) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.insert(path + L"\\" + name);
  }
  ::RegCloseKey(key);
}

}  // namespace quillmark::test
