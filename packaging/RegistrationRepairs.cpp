// What registration's removal must repair of the platforms' own calls: a DLL
// moved or deleted since it was registered, Wine's per-user type library
// call that writes machine-wide, and two builds registered side by side
// (Wine removes both views' interface keys at once). Windows needs none of
// these repairs but the first; each is harmless where it is not needed.
#include "Registration.h"

#include <oleauto.h>

#include "Quillmark_h.h"
#include "RegistryKey.h"
#include "TypeLibForUser.h"

namespace quillmark::com {
namespace {

// The registry view of the other bitness's build.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

const GUID* const kInterfaces[] = {&IID__Quill, &DIID___Quill};

std::wstring InterfaceKey(REFGUID iid) { return L"Interface\\" + GuidText(iid); }

// Whether Interface\{iid} belongs to this library (another may own the key).
bool InterfaceOfLibrary(const std::wstring& interfaceKey, const LibraryIdentity& library) {
  wchar_t owner[64] = {};
  LONG size = sizeof owner;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, (interfaceKey + L"\\TypeLib").c_str(), owner, &size) != ERROR_SUCCESS)
    return false;
  return _wcsicmp(owner, library.IdText().c_str()) == 0;
}

}  // namespace

bool ClassInOtherView(HKEY classesRoot) {
  // Asked after our own CLSID tree is gone, so a system without a second
  // view finds nothing.
  return KeyExists(classesRoot, L"CLSID\\" + GuidText(CLSID_Quill) + L"\\InprocServer32", kOtherView);
}

std::wstring ServerInOtherView() {
  const UniqueHKey key =
      OpenKeyForReading(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(CLSID_Quill) + L"\\InprocServer32", kOtherView);
  if (!key) return std::wstring();
  wchar_t path[MAX_PATH + 1] = {};
  DWORD size = sizeof path - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  return path;
}

// The same keys as UnRegisterTypeLib removes: this build's entry and its
// view's interfaces, and the version key after the last entry (the other
// build's may stand in the same version key).
HRESULT RemoveTypeLibraryKeys(const LibraryIdentity& library) {
  LSTATUS status = DeleteKeyTree(HKEY_CLASSES_ROOT, library.OwnEntryKey());
  for (const GUID* iid : kInterfaces) {
    const std::wstring key = InterfaceKey(*iid);
    if (status == ERROR_SUCCESS && InterfaceOfLibrary(key, library)) status = DeleteKeyTree(HKEY_CLASSES_ROOT, key);
  }
  if (status != ERROR_SUCCESS || KeyExists(HKEY_CLASSES_ROOT, library.OtherEntryKey())) {
    return HRESULT_FROM_WIN32(status);
  }
  status = DeleteKeyTree(HKEY_CLASSES_ROOT, library.VersionKey());
  // The library's key goes only when no other version is left in it.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + library.IdText()).c_str());
  return HRESULT_FROM_WIN32(status);
}

// Windows keeps a user's library under the user's root; Wine's per-user
// call writes machine-wide. Both places are looked at, and a failure counts
// only when the user's own entry was there to remove.
HRESULT UnregisterUserTypeLibrary(HKEY userRoot, const LibraryIdentity& library) {
  const bool users = KeyExists(userRoot, library.OwnEntryKey());
  if (!users && !KeyExists(HKEY_CLASSES_ROOT, library.OwnEntryKey())) return S_OK;
  const HRESULT hr =
      UnRegisterTypeLibForUser(library.id, library.major, library.minor, library.lcid, library.syskind);
  return users ? hr : S_OK;
}

namespace {

template <class Value>
void SaveValues(HKEY key, const std::wstring& path, std::vector<Value>& saved) {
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

}  // namespace

// The values of Interface\{iid} and of its subkeys, one level deep: all that
// a type library registration writes there.
OtherViewInterfaces::OtherViewInterfaces(const LibraryIdentity& library) {
  if (!KeyExists(HKEY_CLASSES_ROOT, library.OtherEntryKey())) return;
  for (const GUID* iid : kInterfaces) {
    const std::wstring path = InterfaceKey(*iid);
    const UniqueHKey key = OpenKeyForReading(HKEY_CLASSES_ROOT, path, kOtherView);
    if (!key) continue;
    SaveValues(key.get(), path, saved_);
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLength = 256;
      if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const UniqueHKey sub = OpenKeyForReading(key.get(), name);
      if (sub) SaveValues(sub.get(), path + L"\\" + name, saved_);
    }
  }
}

// Only what is missing is written: nothing the removal left is overwritten.
void OtherViewInterfaces::RestoreWhatWentMissing() const {
  for (const Value& v : saved_) {
    if (const UniqueHKey existing = OpenKeyForReading(HKEY_CLASSES_ROOT, v.key, kOtherView)) {
      if (RegQueryValueExW(existing.get(), v.name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        continue;
    }
    UniqueHKey key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | kOtherView, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      continue;
    RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(), DWORD(v.data.size()));
  }
}

}  // namespace quillmark::com
