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
#include <vector>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Registry.h"

namespace quillmark::test {
namespace {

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
  return StringValue(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", nullptr).value_or(L"");
}

// Calls the DllUnregisterServer export of the DLL at `path` `times` times in
// one load, as an installer does, and gives the answers.
std::vector<HRESULT> UnregisterByExport(const std::wstring& path, int times) {
  const LoadedModule dll(path);
  const auto unregister = dll.Export<ServerEntry>("DllUnregisterServer");
  EXPECT_NE(unregister, nullptr) << "cannot load the export from the DLL";
  std::vector<HRESULT> answers;
  for (int i = 0; unregister && i < times; ++i) answers.push_back(unregister());
  return answers;
}

class RegistrationRobustness : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(apartment_.Result());
    ASSERT_EQ(0u, Regsvr32(L"/s /u"));
    unregistered_ = RegistrationTrees();
  }
  // Other tests rely on the registration: put it back whatever happened.
  void TearDown() override { EXPECT_EQ(0u, Regsvr32(L"/s")); }

  Apartment apartment_;
  TempFolder temp_;
  std::set<std::wstring> unregistered_;
};

TEST_F(RegistrationRobustness, UnregisteringTwiceIsNoErrorAndChangesNothing) {
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_EQ(unregistered_, RegistrationTrees()) << Difference(unregistered_, RegistrationTrees());

  // The export itself, twice in one process.
  EXPECT_EQ(UnregisterByExport(DllPath(), 2), (std::vector<HRESULT>{S_OK, S_OK}));
  EXPECT_EQ(unregistered_, RegistrationTrees()) << Difference(unregistered_, RegistrationTrees());
}

TEST_F(RegistrationRobustness, RegisteringFromAFolderWithBlanksAndNonAnsiCharacters) {
  const std::wstring folder = temp_ / L"dir with blanks \x00e9\x00e8 \x4e2d\x6587";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring copy = folder + L"\\Quillmark.dll";
  ASSERT_TRUE(::CopyFileW(DllPath().c_str(), copy.c_str(), FALSE));

  ASSERT_EQ(0u, Regsvr32(L"/s", copy));
  EXPECT_EQ(_wcsicmp(RegisteredServer().c_str(), copy.c_str()), 0) << "the server is the copy";
  {
    // The class loads from there: a bare log name lands beside the copy.
    HRESULT created = E_FAIL;
    ComPtr<_Quill> quill = CreateQuill(&created);
    ASSERT_HRESULT_SUCCEEDED(created);
    Bstr bare(L"bare.log");
    ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(bare.get()));
    Bstr qualified;
    ASSERT_HRESULT_SUCCEEDED(quill->get_LogFileName(qualified.put()));
    EXPECT_EQ(_wcsicmp(qualified.Str().c_str(), (folder + L"\\bare.log").c_str()), 0);
  }
  ::CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_EQ(0u, Regsvr32(L"/s /u", copy));
  EXPECT_EQ(unregistered_, RegistrationTrees()) << Difference(unregistered_, RegistrationTrees());
}

TEST_F(RegistrationRobustness, UnregisteringADllThatWasMoved) {
  const std::wstring first = temp_ / L"first place";
  const std::wstring second = temp_ / L"second place";
  ASSERT_TRUE(::CreateDirectoryW(first.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(second.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(DllPath().c_str(), (first + L"\\Quillmark.dll").c_str(), FALSE));
  ASSERT_EQ(0u, Regsvr32(L"/s", first + L"\\Quillmark.dll"));
  ASSERT_TRUE(::MoveFileW((first + L"\\Quillmark.dll").c_str(), (second + L"\\Quillmark.dll").c_str()));

  // regsvr32 of the moved file, and its export called directly.
  EXPECT_EQ(0u, Regsvr32(L"/s /u", second + L"\\Quillmark.dll"));
  EXPECT_EQ(unregistered_, RegistrationTrees()) << Difference(unregistered_, RegistrationTrees());

  ASSERT_EQ(0u, Regsvr32(L"/s", second + L"\\Quillmark.dll"));
  ASSERT_TRUE(::MoveFileW((second + L"\\Quillmark.dll").c_str(), (first + L"\\Quillmark.dll").c_str()));
  EXPECT_EQ(UnregisterByExport(first + L"\\Quillmark.dll", 1), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(unregistered_, RegistrationTrees()) << Difference(unregistered_, RegistrationTrees());
}

}  // namespace
}  // namespace quillmark::test
