// Per-user registration (regsvr32 /n /i:user, DllInstall "user"): the class
// keys land under HKCU\Software\Classes and none under the machine's classes,
// the type library is registered, and /u /n /i:user takes all of it away.
// Wine does not merge the user's classes into HKCR, so the keys are inspected
// here, not used. The test ends with the DLL registered for the machine again,
// as the other tests expect.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Registry.h"

namespace quillmark::test {
namespace {

// The classes root below HKCU (the user's) and below HKLM (the machine's).
const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kClsidKey = ClassKey();

bool TypeLibraryRegistered() {
  Bstr path;
  return QueryPathOfRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, path.put()) == S_OK;
}

using InstallEntry = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

class PerUserRegistrationTest : public testing::Test {
 protected:
  void SetUp() override {
    // Start from nothing: neither the machine's nor the user's registration.
    ASSERT_EQ(0u, Regsvr32(L"/s /u"));
    ASSERT_EQ(0u, Regsvr32(L"/s /u /n /i:user"));
  }
  // Other tests rely on the machine registration: put it back.
  void TearDown() override {
    EXPECT_EQ(0u, Regsvr32(L"/s /u /n /i:user"));
    EXPECT_EQ(0u, Regsvr32(L"/s"));
  }
};

TEST_F(PerUserRegistrationTest, KeysLandUnderTheUsersClassesAndVanishOnRemoval) {
  ASSERT_EQ(0u, Regsvr32(L"/s /n /i:user"));
  for (const RegistryEntry& e : ClassEntries()) {
    SCOPED_TRACE(testing::PrintToString(e.key + L" " + (e.name ? e.name : L"(default)")));
    // Windows compares paths without regard to case.
    const std::wstring value = StringValue(HKEY_CURRENT_USER, kClasses + e.key, e.name).value_or(L"");
    EXPECT_EQ(0, _wcsicmp(e.value.c_str(), value.c_str())) << testing::PrintToString(value);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + e.key));
  }
  EXPECT_TRUE(TypeLibraryRegistered());

  ASSERT_EQ(0u, Regsvr32(L"/s /u /n /i:user"));
  for (const RegistryEntry& e : ClassEntries())
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + e.key)) << testing::PrintToString(e.key);
  for (const std::wstring& tree : {kClsidKey, std::wstring(L"Quillmark.Quill")})
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClasses + tree)) << testing::PrintToString(tree);
  EXPECT_FALSE(TypeLibraryRegistered());
  // Removing what is not there is no error either.
  EXPECT_EQ(0u, Regsvr32(L"/s /u /n /i:user"));
}

// DllInstall called directly, as an installer would: each command line goes to
// its own root, and one it does not know changes nothing.
TEST_F(PerUserRegistrationTest, CommandLineChoosesTheRoot) {
  const LoadedModule dll(DllPath());
  ASSERT_TRUE(dll);
  const auto install = dll.Export<InstallEntry>("DllInstall");
  ASSERT_NE(nullptr, install);
  const std::wstring userKey = kClasses + kClsidKey + L"\\InprocServer32";
  const std::wstring machineKey = kClasses + kClsidKey + L"\\InprocServer32";
  const struct {
    const wchar_t* commandLine;
    HRESULT result;
    bool user, machine;  // where the class key is afterwards
  } cases[] = {
      {L"user", S_OK, true, false},
      {L"USER", S_OK, true, false},
      {nullptr, S_OK, false, true},
      {L"", S_OK, false, true},
      {L"machine", E_INVALIDARG, false, false},
      {L"user ", E_INVALIDARG, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine ? testing::PrintToString(std::wstring(c.commandLine)) : "null");
    EXPECT_EQ(c.result, install(TRUE, c.commandLine));
    EXPECT_EQ(c.user, KeyExists(HKEY_CURRENT_USER, userKey));
    EXPECT_EQ(c.machine, KeyExists(HKEY_LOCAL_MACHINE, machineKey));
    EXPECT_EQ(c.result, install(FALSE, c.commandLine));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, userKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machineKey));
  }
}

}  // namespace
}  // namespace quillmark::test
