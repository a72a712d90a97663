// DllRegisterServer / DllUnregisterServer / DllInstall: the plain path of
// registration. Both scopes (machine, user) go through one path that a Scope
// steers; the platform repairs it calls are in RegistrationRepairs.cpp, the
// machine's event log source in AlertSource.cpp.
#include "Registration.h"

#include <olectl.h>

#include <cwchar>
#include <memory>

#include "Barrier.h"
#include "ComPtr.h"
#include "LentAttributes.h"
#include "Module.h"
#include "Quillmark_h.h"
#include "RegistryKey.h"
#include "TypeLibForUser.h"
#include "TypeLibrary.h"

namespace quillmark::com {
namespace {

LSTATUS WriteValue(HKEY classesRoot, const RegistryValue& v) {
  UniqueHKey key;
  LSTATUS status = RegCreateKeyExW(classesRoot, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(key.get(), v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data.c_str()),
                        DWORD((v.data.size() + 1) * sizeof(wchar_t)));
}

HRESULT RegisterClassKeys(HKEY classesRoot, const std::wstring& dllPath, const LibraryIdentity& library) {
  for (const RegistryValue& v : ClassValues(dllPath, library)) {
    const LSTATUS status = WriteValue(classesRoot, v);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

HRESULT UnregisterClassKeys(HKEY classesRoot) {
  HRESULT result = S_OK;
  for (const std::wstring& tree : ClassTrees()) {
    if (tree == kProgId && ClassInOtherView(classesRoot)) continue;  // still the other build's
    const LSTATUS status = DeleteKeyTree(classesRoot, tree);
    if (status != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(status);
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

HRESULT UnregisterTypeLibrary(const Scope& scope, const LibraryIdentity& library) {
  if (scope.perUser) return UnregisterUserTypeLibrary(scope.classesRoot, library);
  if (!KeyExists(HKEY_CLASSES_ROOT, library.OwnEntryKey())) return S_OK;  // nothing to remove is no failure
  const OtherViewInterfaces others(library);
  HRESULT hr = UnRegisterTypeLib(library.id, library.major, library.minor, library.lcid, library.syskind);
  if (FAILED(hr)) hr = RemoveTypeLibraryKeys(library);
  others.RestoreWhatWentMissing();
  return hr;
}

HRESULT Unregister(const Scope& scope) {
  LibraryIdentity library;
  const HRESULT read = ReadLibraryIdentity(library);
  const HRESULT classes = UnregisterClassKeys(scope.classesRoot);
  // After the class keys: whether the other build stays is asked of them.
  const HRESULT source = scope.perUser ? S_OK : UnregisterAlertSource(ModulePath());
  const HRESULT types = SUCCEEDED(read) ? UnregisterTypeLibrary(scope, library) : read;
  if (FAILED(classes) || FAILED(source)) return SELFREG_E_CLASS;
  if (FAILED(types)) return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT Register(const Scope& scope) {
  const std::wstring dllPath = ModulePath();
  LibraryIdentity library;
  if (FAILED(ReadLibraryIdentity(library)) || FAILED(RegisterTypeLibrary(scope, dllPath))) {
    Unregister(scope);
    return SELFREG_E_TYPELIB;
  }
  if (FAILED(RegisterClassKeys(scope.classesRoot, dllPath, library)) ||
      (!scope.perUser && FAILED(RegisterAlertSource(dllPath)))) {
    Unregister(scope);  // leave nothing half-written behind
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

const Scope kMachine{HKEY_CLASSES_ROOT, false};

// DllInstall's command line: none or empty for the machine, "user" for the
// current user; anything else is refused.
HRESULT Install(bool install, const wchar_t* commandLine) {
  if (commandLine == nullptr || *commandLine == L'\0') return install ? Register(kMachine) : Unregister(kMachine);
  if (_wcsicmp(commandLine, L"user") != 0) return E_INVALIDARG;
  UniqueHKey root;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, root.put(), nullptr) != ERROR_SUCCESS) {
    return install ? SELFREG_E_CLASS : S_OK;  // no root: nothing to remove
  }
  const Scope user{root.get(), true};
  return install ? Register(user) : Unregister(user);
}

}  // namespace

HRESULT ReadLibraryIdentity(LibraryIdentity& identity) noexcept {
  std::shared_ptr<const TypeLibrary> types;
  const HRESULT hr = GetTypeLibrary(types);
  if (FAILED(hr)) return hr;
  const LibraryAttributes attr(*types->library.get());
  if (!attr.get()) return E_FAIL;
  identity = LibraryIdentity{attr.get()->guid, attr.get()->wMajorVerNum, attr.get()->wMinorVerNum,
                             attr.get()->lcid, attr.get()->syskind};
  return S_OK;
}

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
