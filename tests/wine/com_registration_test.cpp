// regsvr32 and regsvr32 /u against the built DLL: the keys a host needs
// appear, vanish again, and a round trip leaves the registry as it found it.
// The test ends with the DLL registered, as the other tests expect.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <set>
#include <string>

#include "Quillmark_h.h"
#include "com_support.h"

namespace quillmark::comtest {
namespace {

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Null when the value is missing.
std::unique_ptr<std::wstring> StringValue(const std::wstring& path, const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return nullptr;
  return std::make_unique<std::wstring>(data, wcsnlen(data, size / sizeof(wchar_t)));
}

// Every key and value below a key, as "path|name=data" lines.
void Dump(HKEY key, const std::wstring& path, std::set<std::wstring>& out) {
  out.insert(path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[2048];
    DWORD nameLength = 256, dataSize = sizeof data, type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    out.insert(path + L"|" + name + L"=" +
               std::wstring(reinterpret_cast<wchar_t*>(data), dataSize / sizeof(wchar_t)));
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    Dump(child, path + L"\\" + name, out);
    RegCloseKey(child);
  }
}

void SubkeyNames(HKEY root, const std::wstring& path, std::set<std::wstring>& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.insert(path + L"\\" + name);
  }
  RegCloseKey(key);
}

// What registration can touch: every key name directly under HKCR (ProgIDs),
// CLSID, Interface and TypeLib, and whole the trees of the component's own
// identities (where a half-removed entry would hide).
std::set<std::wstring> Snapshot() {
  std::set<std::wstring> out;
  for (const wchar_t* root : {L"", L"CLSID", L"Interface", L"TypeLib"}) SubkeyNames(HKEY_CLASSES_ROOT, root, out);
  for (const std::wstring& own :
       {L"CLSID\\" + GuidText(CLSID_Quill), std::wstring(L"Quillmark.Quill"), L"TypeLib\\" + GuidText(LIBID_Quillmark),
        L"Interface\\" + GuidText(IID__Quill), L"Interface\\" + GuidText(DIID___Quill)}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, own.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    Dump(key, own, out);
    RegCloseKey(key);
  }
  return out;
}

const std::wstring kClsidKey = L"CLSID\\" + GuidText(CLSID_Quill);
const std::wstring kLibKey = L"TypeLib\\" + GuidText(LIBID_Quillmark);

class RegistrationTest : public ::testing::Test {
 protected:
  // Other tests rely on the registration: put it back whatever happened.
  void TearDown() override { EXPECT_EQ(0u, RunRegsvr32(L"/s")); }
};

TEST_F(RegistrationTest, UnregisterRemovesEveryKey) {
  ASSERT_EQ(0u, RunRegsvr32(L"/s /u"));
  for (const std::wstring& key :
       {kClsidKey, std::wstring(L"Quillmark.Quill"), kLibKey, L"Interface\\" + GuidText(IID__Quill),
        L"Interface\\" + GuidText(DIID___Quill)})
    EXPECT_FALSE(KeyExists(key)) << testing::PrintToString(key);
  // Unregistering what is not registered is no error either.
  EXPECT_EQ(0u, RunRegsvr32(L"/s /u"));
}

TEST_F(RegistrationTest, RegisterWritesWhatAHostNeeds) {
  ASSERT_EQ(0u, RunRegsvr32(L"/s /u"));
  ASSERT_EQ(0u, RunRegsvr32(L"/s"));

  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } expected[] = {
      {kClsidKey + L"\\InprocServer32", nullptr, DllPath()},
      {kClsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {kClsidKey + L"\\ProgID", nullptr, L"Quillmark.Quill"},
      {kClsidKey + L"\\TypeLib", nullptr, GuidText(LIBID_Quillmark)},
      {kClsidKey + L"\\Version", nullptr, L"3.0"},
      {L"Quillmark.Quill\\CLSID", nullptr, GuidText(CLSID_Quill)},
      // Each build registers its library under its own platform's key.
      {kLibKey + (sizeof(void*) == 8 ? L"\\3.0\\409\\win64" : L"\\3.0\\409\\win32"), nullptr, DllPath()},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::PrintToString(e.key + L" " + (e.name ? e.name : L"(default)")));
    auto value = StringValue(e.key, e.name);
    ASSERT_NE(nullptr, value);
    // Windows compares paths without regard to case.
    EXPECT_EQ(0, _wcsicmp(e.value.c_str(), value->c_str())) << testing::PrintToString(*value);
  }
  // The interfaces are known to the marshaller through the type library.
  EXPECT_TRUE(KeyExists(L"Interface\\" + GuidText(IID__Quill) + L"\\TypeLib"));
  EXPECT_TRUE(KeyExists(L"Interface\\" + GuidText(DIID___Quill) + L"\\TypeLib"));

  // What the registration promises: the class by ProgID, the library by id.
  CLSID byName{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"Quillmark.Quill", &byName));
  EXPECT_EQ(CLSID_Quill, byName);
  UniqueBstr path;
  EXPECT_EQ(S_OK, QueryPathOfRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, path.put()));
}

TEST_F(RegistrationTest, RoundTripLeavesTheRegistryAsFound) {
  ASSERT_EQ(0u, RunRegsvr32(L"/s /u"));
  const std::set<std::wstring> before = Snapshot();
  ASSERT_EQ(0u, RunRegsvr32(L"/s"));
  const std::set<std::wstring> registered = Snapshot();
  EXPECT_NE(before, registered);
  // Registering twice changes nothing more.
  ASSERT_EQ(0u, RunRegsvr32(L"/s"));
  EXPECT_EQ(registered, Snapshot());
  ASSERT_EQ(0u, RunRegsvr32(L"/s /u"));
  const std::set<std::wstring> after = Snapshot();
  std::set<std::wstring> left, lost;
  for (const auto& line : after)
    if (!before.count(line)) left.insert(line);
  for (const auto& line : before)
    if (!after.count(line)) lost.insert(line);
  EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(*left.begin());
  EXPECT_TRUE(lost.empty()) << "removed: " << testing::PrintToString(*lost.begin());
}

// The exports work when called directly, as installers do.
TEST_F(RegistrationTest, ExportsByUndecoratedName) {
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(nullptr, dll);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(dll, name))) << name;
  auto unregister = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
  auto doRegister = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  ASSERT_TRUE(unregister && doRegister);
  EXPECT_EQ(S_OK, unregister());
  EXPECT_FALSE(KeyExists(kClsidKey));
  EXPECT_EQ(S_OK, doRegister());
  EXPECT_TRUE(KeyExists(kClsidKey + L"\\InprocServer32"));
  FreeLibrary(dll);
}

}  // namespace
}  // namespace quillmark::comtest
