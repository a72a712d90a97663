// The data of registration: the GUIDs as the registry spells them, the type
// library's keys, and the class keys that DllRegisterServer writes.
#include "Registration.h"

#include <cwchar>

#include "Quillmark_h.h"

namespace quillmark::com {

namespace {
constexpr wchar_t kClassName[] = L"Quill";
}  // namespace

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

std::wstring LibraryIdentity::IdText() const { return GuidText(id); }

std::wstring LibraryIdentity::VersionKey() const {
  wchar_t version[16];
  swprintf(version, 16, L"%x.%x", major, minor);  // the registry spells the version in hex
  return L"TypeLib\\" + IdText() + L"\\" + version;
}

std::wstring LibraryIdentity::EntryKey(SYSKIND kind) const {
  wchar_t lcidText[16];
  swprintf(lcidText, 16, L"%lx", static_cast<unsigned long>(lcid));
  return VersionKey() + L"\\" + lcidText + (kind == SYS_WIN64 ? L"\\win64" : L"\\win32");
}

std::wstring LibraryIdentity::OwnEntryKey() const { return EntryKey(syskind); }
std::wstring LibraryIdentity::OtherEntryKey() const { return EntryKey(syskind == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64); }

std::vector<RegistryValue> ClassValues(const std::wstring& dllPath, const LibraryIdentity& library) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_Quill);
  const std::wstring version = library.VersionKey().substr(library.VersionKey().rfind(L'\\') + 1);
  return {
      {clsidKey, nullptr, kClassName},
      {clsidKey + L"\\InprocServer32", nullptr, dllPath},
      {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsidKey + L"\\ProgID", nullptr, kProgId},
      {clsidKey + L"\\TypeLib", nullptr, library.IdText()},
      {clsidKey + L"\\Version", nullptr, version},
      {kProgId, nullptr, kClassName},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Quill)},
  };
}

std::vector<std::wstring> ClassTrees() { return {L"CLSID\\" + GuidText(CLSID_Quill), kProgId}; }

}  // namespace quillmark::com
