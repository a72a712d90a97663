// DllRegisterServer / DllUnregisterServer: the class, its ProgID and the type
// library. The class keys are written below a classes root handed in, so a
// per-user registration (HKCU\Software\Classes) can reuse them later.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "ErrorInfo.h"
#include "Module.h"
#include "Quillmark_h.h"

namespace quillmark::com {
namespace {

constexpr wchar_t kProgId[] = L"Quillmark.Quill";
constexpr wchar_t kClassName[] = L"Quill";
constexpr wchar_t kLibraryVersion[] = L"3.0";
constexpr WORD kLibraryMajor = 3;
constexpr WORD kLibraryMinor = 0;
constexpr LCID kLibraryLcid = 0x409;
#ifdef _WIN64
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

struct Value {
  std::wstring key;
  const wchar_t* name;  // nullptr: the key's default value
  std::wstring data;
};

std::vector<Value> ClassValues(const std::wstring& dllPath) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_Quill);
  return {
      {clsidKey, nullptr, kClassName},
      {clsidKey + L"\\InprocServer32", nullptr, dllPath},
      {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsidKey + L"\\ProgID", nullptr, kProgId},
      {clsidKey + L"\\TypeLib", nullptr, GuidText(LIBID_Quillmark)},
      {clsidKey + L"\\Version", nullptr, kLibraryVersion},
      {kProgId, nullptr, kClassName},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Quill)},
  };
}

// The trees that ClassValues creates.
std::vector<std::wstring> ClassTrees() { return {L"CLSID\\" + GuidText(CLSID_Quill), kProgId}; }

LSTATUS WriteValue(HKEY classesRoot, const Value& v) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(classesRoot, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data.c_str()),
                          DWORD((v.data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

HRESULT RegisterClassKeys(HKEY classesRoot, const std::wstring& dllPath) {
  for (const Value& v : ClassValues(dllPath)) {
    const LSTATUS status = WriteValue(classesRoot, v);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

HRESULT UnregisterClassKeys(HKEY classesRoot) {
  HRESULT result = S_OK;
  for (const std::wstring& tree : ClassTrees()) {
    const LSTATUS status = RegDeleteTreeW(classesRoot, tree.c_str());
    if (status == ERROR_SUCCESS) {
      RegDeleteKeyW(classesRoot, tree.c_str());  // RegDeleteTree leaves the key itself
    } else if (status != ERROR_FILE_NOT_FOUND) {
      result = HRESULT_FROM_WIN32(status);
    }
  }
  return result;
}

HRESULT RegisterTypeLibrary(const std::wstring& dllPath) {
  ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(dllPath.c_str(), REGKIND_NONE, library.put());
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(library.get(), const_cast<LPOLESTR>(dllPath.c_str()), nullptr);
}

bool TypeLibraryIsRegistered() {
  const std::wstring key = L"TypeLib\\" + GuidText(LIBID_Quillmark) + L"\\" + kLibraryVersion;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

HRESULT UnregisterTypeLibrary() {
  if (!TypeLibraryIsRegistered()) return S_OK;  // nothing to remove is no failure
  return UnRegisterTypeLib(LIBID_Quillmark, kLibraryMajor, kLibraryMinor, kLibraryLcid, kSysKind);
}

HRESULT Unregister(HKEY classesRoot) {
  const HRESULT classes = UnregisterClassKeys(classesRoot);
  const HRESULT library = UnregisterTypeLibrary();
  if (FAILED(classes)) return SELFREG_E_CLASS;
  if (FAILED(library)) return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT Register(HKEY classesRoot) {
  const std::wstring dllPath = ModulePath();
  if (FAILED(RegisterTypeLibrary(dllPath))) {
    Unregister(classesRoot);
    return SELFREG_E_TYPELIB;
  }
  if (FAILED(RegisterClassKeys(classesRoot, dllPath))) {
    Unregister(classesRoot);  // leave nothing half-written behind
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // namespace
}  // namespace quillmark::com

STDAPI DllRegisterServer() {
  return quillmark::com::Barrier([] { return quillmark::com::Register(HKEY_CLASSES_ROOT); });
}

STDAPI DllUnregisterServer() {
  return quillmark::com::Barrier([] { return quillmark::com::Unregister(HKEY_CLASSES_ROOT); });
}
