// wixrows: the registry rows of one DLL's component in a Windows Installer
// package, as a WiX include file. The rows come from the table that
// DllRegisterServer writes from (ClassValues) and from the DLL's own type
// library (TypeLibraryValues), so the installer writes what registration
// writes without running the DLL's code.
//   wixrows DLL FILE_ID FOLDER machine|user own|shared OUT.wxi
// DLL       the DLL whose type library is read (as data, not run)
// FILE_ID   the WiX File Id of that DLL in the package: its path is "[#FILE_ID]"
// FOLDER    the installer's text for the DLL's folder (HELPDIR), e.g.
//           "[ProgramFilesFolder]Quillmark"
// machine   rows under HKLM\Software\Classes, and the event log's source;
// user      rows under HKCU\Software\Classes, no source (HKLM is not the user's)
// own       only what belongs to this DLL's bitness (its CLSID and Interface
//           keys, its type library entry), for the second DLL of a package
// shared    also what both bitnesses share: the ProgID, the type library's
//           version key and the source
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "LentAttributes.h"
#include "Registration.h"

namespace {

using quillmark::com::RegistryValue;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring XmlEscaped(const std::wstring& text) {
  std::wstring out;
  for (const wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A literal text as the installer's Formatted type reads it: brackets
// escaped (wixl itself doubles a leading "#").
std::wstring FormattedLiteral(const std::wstring& text) {
  std::wstring out;
  for (const wchar_t c : text) {
    if (c == L'[') out += L"[\\[]";
    else if (c == L']') out += L"[\\]]";
    else out += c;
  }
  return out;
}

// CLSID and Interface have a view per bitness on 64-bit Windows; everything
// else that registration writes is one key for both builds.
bool PerBitness(const std::wstring& key) { return key.rfind(L"CLSID\\", 0) == 0 || key.rfind(L"Interface\\", 0) == 0; }

struct Row {
  std::wstring root, key, name, type, value;
};

// Markers no real path can be, replaced by the installer's texts.
constexpr wchar_t kDllMarker[] = L"<the DLL>";
constexpr wchar_t kFolderMarker[] = L"<the folder>";

struct Texts {
  std::wstring root, file, folder;
};

void AddRows(std::vector<Row>& out, const std::vector<RegistryValue>& values, const Texts& texts, bool all) {
  for (const RegistryValue& v : values) {
    if (!all && !PerBitness(v.key)) continue;
    const std::wstring value = v.data == kDllMarker      ? texts.file
                               : v.data == kFolderMarker ? texts.folder
                                                         : FormattedLiteral(v.data);
    out.push_back({texts.root, L"Software\\Classes\\" + v.key, v.name ? v.name : L"", L"string", value});
  }
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "wixrows: %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 7 || (std::wstring(argv[4]) != L"machine" && std::wstring(argv[4]) != L"user") ||
      (std::wstring(argv[5]) != L"own" && std::wstring(argv[5]) != L"shared")) {
    std::fprintf(stderr, "usage: wixrows DLL FILE_ID FOLDER machine|user own|shared OUT.wxi\n");
    return 2;
  }
  const std::wstring dll = argv[1], fileText = L"[#" + std::wstring(argv[2]) + L"]", folder = argv[3];
  const bool machine = std::wstring(argv[4]) == L"machine", shared = std::wstring(argv[5]) == L"shared";

  quillmark::com::ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(dll.c_str(), REGKIND_NONE, library.put());
  if (FAILED(hr)) return Fail("the DLL's type library cannot be read", hr);
  const quillmark::com::LibraryAttributes attr(*library.get());
  if (!attr.get()) return Fail("the type library states no identity", E_FAIL);
  const TLIBATTR& lib = *attr.get();
  const quillmark::com::LibraryIdentity identity{lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind};

  quillmark::com::TypeLibraryRows typeRows;
  hr = quillmark::com::TypeLibraryValues(*library.get(), kDllMarker, kFolderMarker, typeRows);
  if (FAILED(hr)) return Fail("the type library's rows cannot be made", hr);

  const Texts texts{machine ? L"HKLM" : L"HKCU", fileText, folder};
  std::vector<Row> rows;
  AddRows(rows, quillmark::com::ClassValues(kDllMarker, identity), texts, shared);
  AddRows(rows, typeRows.own, texts, true);
  if (shared) {
    AddRows(rows, typeRows.shared, texts, true);
    if (machine) {
      // Registration writes REG_EXPAND_SZ, which the Registry table spells
      // "#%text". wixl drops that mark for Type="expandable" and doubles a
      // leading "#" for Type="string"; for Type="integer" it writes "#" and
      // the value as given, which with "%" in front is exactly that spelling.
      rows.push_back({L"HKLM", quillmark::com::kAlertSourceKey, L"EventMessageFile", L"integer", L"%" + fileText});
      rows.push_back({L"HKLM", quillmark::com::kAlertSourceKey, L"TypesSupported", L"integer",
                      std::to_wstring(quillmark::com::kAlertSourceTypes)});
    }
  }

  std::wstring text = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      L"<!-- Made by wixrows from the registration table and the DLL's type library. -->\n"
                      L"<Include>\n";
  for (const Row& r : rows) {
    text += L"  <RegistryValue Root=\"" + r.root + L"\" Key=\"" + XmlEscaped(r.key) + L"\"";
    if (!r.name.empty()) text += L" Name=\"" + XmlEscaped(r.name) + L"\"";
    text += L" Type=\"" + r.type + L"\" Value=\"" + XmlEscaped(r.value) + L"\"/>\n";
  }
  text += L"</Include>\n";

  FILE* out = _wfopen(argv[6], L"wb");
  if (!out) return Fail("the output cannot be written", E_ACCESSDENIED);
  const std::string bytes = Utf8(text);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return (std::fclose(out) == 0 && written) ? 0 : Fail("the output cannot be written", E_FAIL);
}
