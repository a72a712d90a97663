// The data of registration: the GUIDs as the registry spells them, the type
// library's keys, the class keys that DllRegisterServer writes, and the rows
// that the platform's type library registration writes (for the installer).
#include "Registration.h"

#include <cwchar>

#include "ComPtr.h"
#include "LentAttributes.h"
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

std::wstring LibraryIdentity::VersionText() const {
  const std::wstring key = VersionKey();
  return key.substr(key.rfind(L'\\') + 1);
}

std::vector<RegistryValue> ClassValues(const std::wstring& dllPath, const LibraryIdentity& library) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_Quill);
  const std::wstring version = library.VersionText();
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

namespace {

// The automation marshallers: PSOAInterface for dual and automation-compatible
// interfaces, PSDispatch for pure dispinterfaces.
constexpr wchar_t kProxyOleAutomation[] = L"{00020424-0000-0000-C000-000000000046}";
constexpr wchar_t kProxyDispatch[] = L"{00020420-0000-0000-C000-000000000046}";

std::wstring Text(const UniqueBstr& text) {
  return text.get() ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

// Which marshaller an interface of the library is registered with; nullptr
// for a type that gets no Interface key (a class, a plain vtable interface).
const wchar_t* ProxyFor(const TYPEATTR& attr) {
  if (attr.typekind == TKIND_DISPATCH) return (attr.wTypeFlags & TYPEFLAG_FDUAL) ? kProxyOleAutomation : kProxyDispatch;
  if (attr.typekind == TKIND_INTERFACE && (attr.wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)))
    return kProxyOleAutomation;
  return nullptr;
}

}  // namespace

HRESULT TypeLibraryValues(ITypeLib& library, const std::wstring& dllPath, const std::wstring& helpDir,
                          TypeLibraryRows& rows) {
  const LibraryAttributes attr(library);
  if (!attr.get()) return E_FAIL;
  const TLIBATTR& lib = *attr.get();
  const LibraryIdentity identity{lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind};
  wchar_t flags[16];
  swprintf(flags, 16, L"%x", static_cast<unsigned>(lib.wLibFlags));

  UniqueBstr name, doc;
  HRESULT hr = library.GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr);
  if (FAILED(hr)) return hr;
  const std::wstring versionKey = identity.VersionKey();
  const std::wstring version = identity.VersionText();
  rows = TypeLibraryRows{};
  // The library's description names it; without one, its name does.
  rows.shared = {
      {versionKey, nullptr, Text(doc).empty() ? Text(name) : Text(doc)},
      {versionKey + L"\\FLAGS", nullptr, flags},
      {versionKey + L"\\HELPDIR", nullptr, helpDir},
  };
  rows.own = {{identity.OwnEntryKey(), nullptr, dllPath}};

  for (UINT i = 0, count = library.GetTypeInfoCount(); i < count; ++i) {
    ComPtr<ITypeInfo> info;
    hr = library.GetTypeInfo(i, info.put());
    if (FAILED(hr)) return hr;
    const TypeAttr type(*info.get());
    if (!type.get()) return E_FAIL;
    const wchar_t* proxy = ProxyFor(*type.get());
    if (!proxy) continue;
    UniqueBstr typeName;
    hr = info->GetDocumentation(MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const std::wstring key = L"Interface\\" + GuidText(type.get()->guid);
    rows.own.push_back({key, nullptr, Text(typeName)});
    rows.own.push_back({key + L"\\ProxyStubClsid", nullptr, proxy});
    rows.own.push_back({key + L"\\ProxyStubClsid32", nullptr, proxy});
    rows.own.push_back({key + L"\\TypeLib", nullptr, identity.IdText()});
    rows.own.push_back({key + L"\\TypeLib", L"Version", version});
  }
  return S_OK;
}

}  // namespace quillmark::com
