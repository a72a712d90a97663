// Registration in awkward conditions: unregistering twice, registering from
// a folder whose name has blanks and characters beyond ANSI, unregistering a
// DLL that was moved after it was registered. Each answer is a clear HRESULT
// and the registry (the keys of the class, the ProgID, the interfaces and the
// type library) ends exactly as it was before. The test ends with the built
// DLL registered again, as the other tests expect.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <set>
#include <string>

#include "QuillClient.h"
#include "RobustSupport.h"

namespace quillmark::testing {
namespace {

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39];
  ::StringFromGUID2(guid, text, 39);
  return text;
}

DWORD Regsvr32(const std::wstring& options, const std::wstring& dll) {
  std::wstring command = L"regsvr32.exe " + options + L" \"" + dll + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return DWORD(-1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = DWORD(-1);
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

// Every key and value below `path` as "path|name=type:data" lines.
void Dump(HKEY key, const std::wstring& path, std::set<std::wstring>& out) {
  out.insert(path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[4096];
    DWORD nameLength = 256, size = sizeof data, type = 0;
    if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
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

// The trees that registration can touch.
std::set<std::wstring> Snapshot() {
  std::set<std::wstring> out;
  for (const std::wstring& own :
       {L"CLSID\\" + GuidText(CLSID_Quill), std::wstring(L"Quillmark.Quill"), L"TypeLib\\" + GuidText(LIBID_Quillmark),
        L"Interface\\" + GuidText(IID__Quill), L"Interface\\" + GuidText(DIID___Quill)}) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, own.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    Dump(key, own, out);
    ::RegCloseKey(key);
  }
  return out;
}

std::string Difference(const std::set<std::wstring>& expected, const std::set<std::wstring>& actual) {
  std::wstring text;
  for (const auto& line : actual)
    if (!expected.count(line)) text += L"\n  left: " + line;
  for (const auto& line : expected)
    if (!actual.count(line)) text += L"\n  lost: " + line;
  std::string narrow;
  for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
  return narrow;
}

std::wstring RegisteredServer() {
  wchar_t data[1024] = {};
  LONG size = sizeof data;
  const std::wstring key = L"CLSID\\" + GuidText(CLSID_Quill) + L"\\InprocServer32";
  if (::RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), data, &size) != ERROR_SUCCESS) return {};
  return data;
}

class RegistrationRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(apartment_.Result());
    ASSERT_EQ(0u, Regsvr32(L"/s /u", BuiltDllPath()));
    unregistered_ = Snapshot();
  }
  // Other tests rely on the registration: put it back whatever happened.
  void TearDown() override { EXPECT_EQ(0u, Regsvr32(L"/s", BuiltDllPath())); }

  ComApartment apartment_;
  TempFolder temp_;
  std::set<std::wstring> unregistered_;
};

TEST_F(RegistrationRobustness, UnregisteringTwiceIsNoErrorAndChangesNothing) {
  ASSERT_EQ(0u, Regsvr32(L"/s", BuiltDllPath()));
  ASSERT_EQ(0u, Regsvr32(L"/s /u", BuiltDllPath()));
  EXPECT_EQ(0u, Regsvr32(L"/s /u", BuiltDllPath()));
  EXPECT_EQ(unregistered_, Snapshot()) << Difference(unregistered_, Snapshot());

  // The export itself, twice in one process.
  HMODULE dll = ::LoadLibraryW(BuiltDllPath().c_str());
  ASSERT_NE(dll, nullptr);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  auto unregister =
      reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllUnregisterServer")));
  ASSERT_NE(unregister, nullptr);
  EXPECT_EQ(unregister(), S_OK);
  EXPECT_EQ(unregister(), S_OK);
  ::FreeLibrary(dll);
  EXPECT_EQ(unregistered_, Snapshot()) << Difference(unregistered_, Snapshot());
}

TEST_F(RegistrationRobustness, RegisteringFromAFolderWithBlanksAndNonAnsiCharacters) {
  const std::wstring folder = temp_ / L"dir with blanks \x00e9\x00e8 \x4e2d\x6587";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring copy = folder + L"\\Quillmark.dll";
  ASSERT_TRUE(::CopyFileW(BuiltDllPath().c_str(), copy.c_str(), FALSE));

  ASSERT_EQ(0u, Regsvr32(L"/s", copy));
  EXPECT_EQ(_wcsicmp(RegisteredServer().c_str(), copy.c_str()), 0) << "the server is the copy";
  {
    // The class loads from there: a bare log name lands beside the copy.
    HRESULT created = E_FAIL;
    ComPtr<_Quill> quill = CreateQuill(&created);
    ASSERT_HRESULT_SUCCEEDED(created);
    Bstr bare(L"bare.log");
    ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(bare.Get()));
    Bstr qualified;
    ASSERT_HRESULT_SUCCEEDED(quill->get_LogFileName(qualified.Out()));
    EXPECT_EQ(_wcsicmp(qualified.Str().c_str(), (folder + L"\\bare.log").c_str()), 0);
  }
  ::CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_EQ(0u, Regsvr32(L"/s /u", copy));
  EXPECT_EQ(unregistered_, Snapshot()) << Difference(unregistered_, Snapshot());
}

TEST_F(RegistrationRobustness, UnregisteringADllThatWasMoved) {
  const std::wstring first = temp_ / L"first place";
  const std::wstring second = temp_ / L"second place";
  ASSERT_TRUE(::CreateDirectoryW(first.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(second.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(BuiltDllPath().c_str(), (first + L"\\Quillmark.dll").c_str(), FALSE));
  ASSERT_EQ(0u, Regsvr32(L"/s", first + L"\\Quillmark.dll"));
  ASSERT_TRUE(::MoveFileW((first + L"\\Quillmark.dll").c_str(), (second + L"\\Quillmark.dll").c_str()));

  // regsvr32 of the moved file, and its export called directly.
  EXPECT_EQ(0u, Regsvr32(L"/s /u", second + L"\\Quillmark.dll"));
  EXPECT_EQ(unregistered_, Snapshot()) << Difference(unregistered_, Snapshot());

  ASSERT_EQ(0u, Regsvr32(L"/s", second + L"\\Quillmark.dll"));
  ASSERT_TRUE(::MoveFileW((second + L"\\Quillmark.dll").c_str(), (first + L"\\Quillmark.dll").c_str()));
  HMODULE dll = ::LoadLibraryW((first + L"\\Quillmark.dll").c_str());
  ASSERT_NE(dll, nullptr);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  auto unregister =
      reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(dll, "DllUnregisterServer")));
  ASSERT_NE(unregister, nullptr);
  EXPECT_EQ(unregister(), S_OK);
  ::FreeLibrary(dll);
  EXPECT_EQ(unregistered_, Snapshot()) << Difference(unregistered_, Snapshot());
}

}  // namespace
}  // namespace quillmark::testing
