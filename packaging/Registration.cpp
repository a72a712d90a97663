// DllRegisterServer / DllUnregisterServer / DllInstall: the class, its ProgID
// and the type library, for the machine (HKCR, administrator rights on
// Windows) or for the current user (HKCU\Software\Classes, no rights needed,
// `regsvr32 /n /i:user`). Both go through one code path that a Scope steers.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "ErrorInfo.h"
#include "Module.h"
#include "Quillmark_h.h"
#include "TypeLibForUser.h"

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
constexpr wchar_t kSysKindKey[] = L"win64";
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
constexpr wchar_t kSysKindKey[] = L"win32";
#endif
// The registry view of the other bitness's build.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// Where a registration goes: the classes root for the class keys, and which
// pair of type library calls (machine-wide or per-user) records the library.
struct Scope {
  HKEY classesRoot;
  bool perUser;
};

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

// Whether the other bitness's registration of the class is still there: on
// 64-bit Windows (and Wine) CLSID has a 32-bit and a 64-bit view, but the
// ProgID key is one for both. Asked after our own CLSID tree is gone, so a
// system without a second view finds nothing.
bool ClassInOtherView(HKEY classesRoot) {
  const std::wstring path = L"CLSID\\" + GuidText(CLSID_Quill) + L"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(classesRoot, path.c_str(), 0, KEY_READ | kOtherView, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

HRESULT UnregisterClassKeys(HKEY classesRoot) {
  HRESULT result = S_OK;
  for (const std::wstring& tree : ClassTrees()) {
    if (tree == kProgId && ClassInOtherView(classesRoot)) continue;  // still the other build's
    const LSTATUS status = RegDeleteTreeW(classesRoot, tree.c_str());
    if (status == ERROR_SUCCESS) {
      RegDeleteKeyW(classesRoot, tree.c_str());  // RegDeleteTree leaves the key itself
    } else if (status != ERROR_FILE_NOT_FOUND) {
      result = HRESULT_FROM_WIN32(status);
    }
  }
  return result;
}

HRESULT RegisterTypeLibrary(const Scope& scope, const std::wstring& dllPath) {
  ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(dllPath.c_str(), REGKIND_NONE, library.put());
  if (FAILED(hr)) return hr;
  const auto path = const_cast<LPOLESTR>(dllPath.c_str());
  return scope.perUser ? RegisterTypeLibForUser(library.get(), path, nullptr)
                       : RegisterTypeLib(library.get(), path, nullptr);
}

// TypeLib\{...}\3.0, which both builds share, and this build's own entry in it.
std::wstring LibraryVersionKey() { return L"TypeLib\\" + GuidText(LIBID_Quillmark) + L"\\" + kLibraryVersion; }
std::wstring OwnLibraryEntryKey() { return LibraryVersionKey() + L"\\409\\" + kSysKindKey; }

bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Registered for this build's platform; the other build's entry may stand
// beside it in the same version key.
bool TypeLibraryIsRegistered(HKEY classesRoot = HKEY_CLASSES_ROOT) {
  return KeyExists(classesRoot, OwnLibraryEntryKey());
}

bool OtherPlatformRegistered() {
  const std::wstring other = LibraryVersionKey() + L"\\409\\" + (kSysKind == SYS_WIN64 ? L"win32" : L"win64");
  return KeyExists(HKEY_CLASSES_ROOT, other);
}

// A missing key is no failure: there is nothing to remove.
LSTATUS DeleteTree(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());  // in case the key itself is left
  return ERROR_SUCCESS;
}

// Whether Interface\{iid} belongs to this library (another may own the key).
bool InterfaceOfOurLibrary(const std::wstring& interfaceKey) {
  wchar_t library[64] = {};
  LONG size = sizeof library;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, (interfaceKey + L"\\TypeLib").c_str(), library, &size) != ERROR_SUCCESS)
    return false;
  return _wcsicmp(library, GuidText(LIBID_Quillmark).c_str()) == 0;
}

// UnRegisterTypeLib reads the library from the file that the registry names
// and fails, removing nothing, when that file was moved or deleted since. The
// same keys are then removed here, as that call removes them: this build's
// entry and its view's interfaces, and the version key after the last entry.
HRESULT RemoveTypeLibraryKeys() {
  // Only this build's entry: the other build's may stand in the same version
  // key, which goes with the last of them.
  LSTATUS status = DeleteTree(OwnLibraryEntryKey());
  for (const GUID* iid : {&IID__Quill, &DIID___Quill}) {
    const std::wstring key = L"Interface\\" + GuidText(*iid);
    if (InterfaceOfOurLibrary(key) && status == ERROR_SUCCESS) status = DeleteTree(key);
  }
  if (status != ERROR_SUCCESS || OtherPlatformRegistered()) return HRESULT_FROM_WIN32(status);
  status = DeleteTree(LibraryVersionKey());
  const std::wstring library = L"TypeLib\\" + GuidText(LIBID_Quillmark);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, library.c_str());  // only when no other version is left
  return HRESULT_FROM_WIN32(status);
}

// Windows keeps a user's library under the user's root; Wine's per-user call
// writes machine-wide. Both places are looked at, and a failure counts only
// when the user's own entry was there to remove.
HRESULT UnregisterUserTypeLibrary(HKEY userRoot) {
  const bool users = TypeLibraryIsRegistered(userRoot);
  if (!users && !TypeLibraryIsRegistered()) return S_OK;
  const HRESULT hr =
      UnRegisterTypeLibForUser(LIBID_Quillmark, kLibraryMajor, kLibraryMinor, kLibraryLcid, kSysKind);
  return users ? hr : S_OK;
}

// The other build's interface keys, as they stand before this build's
// removal. Windows keeps Interface apart per bitness; Wine writes and removes
// both views at once, so one build's removal takes the other's interfaces
// too. What went missing is put back.
struct SavedValue {
  std::wstring key;
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

void SaveValues(HKEY key, const std::wstring& path, std::vector<SavedValue>& saved) {
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    nameLength = 256;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    saved.push_back({path, name, type, std::move(data)});
  }
}

// The values of Interface\{iid} and of its subkeys, one level deep: all
// that a type library registration writes there.
std::vector<SavedValue> SaveOtherViewInterfaces() {
  std::vector<SavedValue> saved;
  for (const GUID* iid : {&IID__Quill, &DIID___Quill}) {
    const std::wstring path = L"Interface\\" + GuidText(*iid);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | kOtherView, &key) != ERROR_SUCCESS) continue;
    SaveValues(key, path, saved);
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLength = 256;
      if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY sub = nullptr;
      if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
      SaveValues(sub, path + L"\\" + name, saved);
      RegCloseKey(sub);
    }
    RegCloseKey(key);
  }
  return saved;
}

void RestoreMissing(const std::vector<SavedValue>& saved) {
  for (const SavedValue& v : saved) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, v.key.c_str(), 0, KEY_READ | kOtherView, &key) == ERROR_SUCCESS) {
      const bool present = RegQueryValueExW(key, v.name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      RegCloseKey(key);
      if (present) continue;  // untouched: nothing is overwritten
    }
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | kOtherView, nullptr, &key, nullptr) != ERROR_SUCCESS)
      continue;
    RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), DWORD(v.data.size()));
    RegCloseKey(key);
  }
}

HRESULT UnregisterTypeLibrary(const Scope& scope) {
  if (scope.perUser) return UnregisterUserTypeLibrary(scope.classesRoot);
  if (!TypeLibraryIsRegistered()) return S_OK;  // nothing to remove is no failure
  const std::vector<SavedValue> others =
      OtherPlatformRegistered() ? SaveOtherViewInterfaces() : std::vector<SavedValue>{};
  HRESULT hr = UnRegisterTypeLib(LIBID_Quillmark, kLibraryMajor, kLibraryMinor, kLibraryLcid, kSysKind);
  if (FAILED(hr)) hr = RemoveTypeLibraryKeys();
  RestoreMissing(others);
  return hr;
}

HRESULT Unregister(const Scope& scope) {
  const HRESULT classes = UnregisterClassKeys(scope.classesRoot);
  const HRESULT library = UnregisterTypeLibrary(scope);
  if (FAILED(classes)) return SELFREG_E_CLASS;
  if (FAILED(library)) return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT Register(const Scope& scope) {
  const std::wstring dllPath = ModulePath();
  if (FAILED(RegisterTypeLibrary(scope, dllPath))) {
    Unregister(scope);
    return SELFREG_E_TYPELIB;
  }
  if (FAILED(RegisterClassKeys(scope.classesRoot, dllPath))) {
    Unregister(scope);  // leave nothing half-written behind
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

const Scope kMachine{HKEY_CLASSES_ROOT, false};

// The current user's classes root, open for the length of one call.
class UserClassesRoot {
 public:
  UserClassesRoot()
      : status_(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr)) {}
  ~UserClassesRoot() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  UserClassesRoot(const UserClassesRoot&) = delete;
  UserClassesRoot& operator=(const UserClassesRoot&) = delete;
  LSTATUS Status() const noexcept { return status_; }
  HKEY Get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_;
};

// DllInstall's command line: none or empty for the machine, "user" for the
// current user; anything else is refused.
HRESULT Install(bool install, const wchar_t* commandLine) {
  if (commandLine == nullptr || *commandLine == L'\0') return install ? Register(kMachine) : Unregister(kMachine);
  if (_wcsicmp(commandLine, L"user") != 0) return E_INVALIDARG;
  const UserClassesRoot root;
  if (root.Status() != ERROR_SUCCESS) return install ? SELFREG_E_CLASS : S_OK;  // no root: nothing to remove
  const Scope user{root.Get(), true};
  return install ? Register(user) : Unregister(user);
}

}  // namespace
}  // namespace quillmark::com

STDAPI DllRegisterServer() {
  return quillmark::com::Barrier([] { return quillmark::com::Register(quillmark::com::kMachine); });
}

STDAPI DllUnregisterServer() {
  return quillmark::com::Barrier([] { return quillmark::com::Unregister(quillmark::com::kMachine); });
}

// regsvr32 /n /i:user registers for the current user; /u /n /i:user removes that.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  return quillmark::com::Barrier([&] { return quillmark::com::Install(install != FALSE, commandLine); });
}
