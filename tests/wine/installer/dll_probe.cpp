// dll_probe DLL: what a host sees of a Quillmark.dll at that path, printed
// one fact a line, so that two copies (signed and not) can be compared:
// the DLL loads and answers its exports, its version block (numbers and
// every string), its type library (identity, types and their member counts).
// Exit code 0 when every fact could be read.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packaging/ComPtr.h"

namespace {

// Raised by Failed and by each missing version string. wmain turns any count above zero into exit
// code 1.
int failures = 0;

void Fact(const char* what, const std::wstring& value) { std::printf("%s: %ls\n", what, value.c_str()); }
// Returns void, so the void functions below can report and leave in one return statement.
void Failed(const char* what) {
  std::printf("%s: FAILED (%lu)\n", what, GetLastError());
  ++failures;
}

// A missing export is printed as a fact and does not count as a failure. Only a DLL that will not
// load does.
void Module(const std::wstring& dll) {
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return Failed("load");
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    Fact(name, GetProcAddress(module, name) ? L"exported" : L"missing");
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  // Must run before FreeLibrary, after which the pointer leads nowhere. The probe has created no
  // objects at this point.
  if (canUnload) Fact("DllCanUnloadNow", canUnload() == S_OK ? L"S_OK" : L"S_FALSE");
  FreeLibrary(module);
}

void VersionBlock(const std::wstring& dll) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  if (size == 0) return Failed("version block");
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(dll.c_str(), 0, size, block.data())) return Failed("version block");
  void* value = nullptr;
  UINT length = 0;
  // The result points into block and is not a copy, so block must outlive it. The length is
  // checked before the cast reads the structure.
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return Failed("fixed version");
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  wchar_t numbers[64];
  swprintf(numbers, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  Fact("file version", numbers);
  for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"ProductVersion", L"ProductName", L"InternalName",
                              L"OriginalFilename", L"OLESelfRegister"}) {
    // Looks only in the table for US English (0409) in Unicode (04B0, code page 1200). Strings
    // under another language count as missing.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length)) {
      std::printf("%ls: missing\n", name);
      ++failures;
      continue;
    }
    std::printf("%ls: \"%ls\"\n", name, static_cast<const wchar_t*>(value));
  }
}

void TypeLibrary(const std::wstring& dll) {
  quillmark::com::ComPtr<ITypeLib> library;
  // REGKIND_NONE loads the library without registering it, so probing leaves the registry
  // unchanged.
  if (FAILED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, library.put()))) return Failed("type library");
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return Failed("type library attributes");
  // A GUID in braces takes 38 characters, plus the terminating null.
  wchar_t guid[39];
  StringFromGUID2(attr->guid, guid, 39);
  wchar_t text[128];
  swprintf(text, 128, L"%ls %u.%u lcid %lx syskind %d", guid, attr->wMajorVerNum, attr->wMinorVerNum,
           static_cast<unsigned long>(attr->lcid), static_cast<int>(attr->syskind));
  library->ReleaseTLibAttr(attr);
  Fact("type library", text);
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    quillmark::com::ComPtr<ITypeInfo> info;
    quillmark::com::UniqueBstr name;
    TYPEATTR* type = nullptr;
    // The order matters: info may be used only once GetTypeInfo has succeeded, and GetTypeAttr
    // comes last so that a failure leaves no attributes to release.
    if (FAILED(library->GetTypeInfo(i, info.put())) ||
        FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr)) ||
        FAILED(info->GetTypeAttr(&type))) {
      Failed("type info");
      continue;
    }
    swprintf(text, 128, L"%ls kind %d flags 0x%x functions %u", name.get(), static_cast<int>(type->typekind),
             type->wTypeFlags, type->cFuncs);
    // The attributes belong to the type info and must be given back to it, after their values have
    // been copied into text.
    info->ReleaseTypeAttr(type);
    Fact("type", text);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dll_probe DLL\n");
    return 2;
  }
  // Each step opens the DLL for itself, so a failure in one does not keep the others from
  // reporting.
  Module(argv[1]);
  VersionBlock(argv[1]);
  TypeLibrary(argv[1]);
  return failures == 0 ? 0 : 1;
}
