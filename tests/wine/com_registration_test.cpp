// regsvr32 and regsvr32 /u against the built DLL: the keys a host needs
// appear, vanish again, and a round trip leaves the registry as it found it.
// The test ends with the DLL registered, as the other tests expect.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <set>
#include <string>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Registry.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

bool KeyExists(const std::wstring& path) { return test::KeyExists(HKEY_CLASSES_ROOT, path); }

// What registration can touch: the component's own trees, and every key
// name directly under HKCR (ProgIDs), CLSID, Interface and TypeLib.
std::set<std::wstring> Snapshot() {
  std::set<std::wstring> out = RegistrationTrees();
  for (const wchar_t* root : {L"", L"CLSID", L"Interface", L"TypeLib"}) AddSubkeyNames(HKEY_CLASSES_ROOT, root, out);
  return out;
}

const std::wstring kClsidKey = ClassKey();
const std::wstring kLibKey = L"TypeLib\\" + GuidText(LIBID_Quillmark);

class RegistrationTest : public testing::Test {
 protected:
  // Other tests rely on the registration: put it back whatever happened.
  void TearDown() override { EXPECT_EQ(0u, Regsvr32(L"/s")); }
};

TEST_F(RegistrationTest, UnregisterRemovesEveryKey) {
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  for (const std::wstring& key :
       {kClsidKey, std::wstring(L"Quillmark.Quill"), kLibKey, L"Interface\\" + GuidText(IID__Quill),
        L"Interface\\" + GuidText(DIID___Quill)})
    EXPECT_FALSE(KeyExists(key)) << testing::PrintToString(key);
  // Unregistering what is not registered is no error either.
  EXPECT_EQ(0u, Regsvr32(L"/s /u"));
}

TEST_F(RegistrationTest, RegisterWritesWhatAHostNeeds) {
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  ASSERT_EQ(0u, Regsvr32(L"/s"));

  std::vector<RegistryEntry> expected = ClassEntries();
  // Each build registers its library under its own platform's key.
  expected.push_back(
      {kLibKey + (sizeof(void*) == 8 ? L"\\3.0\\409\\win64" : L"\\3.0\\409\\win32"), nullptr, DllPath()});
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::PrintToString(e.key + L" " + (e.name ? e.name : L"(default)")));
    const auto value = StringValue(HKEY_CLASSES_ROOT, e.key, e.name);
    ASSERT_TRUE(value);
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
  Bstr path;
  EXPECT_EQ(S_OK, QueryPathOfRegTypeLib(LIBID_Quillmark, 3, 0, 0x409, path.put()));
}

TEST_F(RegistrationTest, RoundTripLeavesTheRegistryAsFound) {
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  const std::set<std::wstring> before = Snapshot();
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  const std::set<std::wstring> registered = Snapshot();
  EXPECT_NE(before, registered);
  // Registering twice changes nothing more.
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  EXPECT_EQ(registered, Snapshot());
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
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
  const LoadedModule dll(DllPath());
  ASSERT_TRUE(dll);
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    EXPECT_NE(nullptr, dll.Export<ServerEntry>(name)) << name;
  const auto unregister = dll.Export<ServerEntry>("DllUnregisterServer");
  const auto doRegister = dll.Export<ServerEntry>("DllRegisterServer");
  ASSERT_TRUE(unregister && doRegister);
  EXPECT_EQ(S_OK, unregister());
  EXPECT_FALSE(KeyExists(kClsidKey));
  EXPECT_EQ(S_OK, doRegister());
  EXPECT_TRUE(KeyExists(kClsidKey + L"\\InprocServer32"));
}


// --- the event log's source for Alerts = Silent ----------------------------------------------

const wchar_t kAlertSource[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Quillmark";

struct SourceValues {
  bool present = false;
  DWORD fileType = REG_NONE;
  std::wstring file;
  DWORD types = 0;
};

SourceValues ReadSource() {
  SourceValues out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAlertSource, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return out;
  out.present = true;
  wchar_t file[MAX_PATH + 1] = {};
  DWORD size = sizeof file - sizeof(wchar_t);
  if (::RegQueryValueExW(key, L"EventMessageFile", nullptr, &out.fileType, reinterpret_cast<BYTE*>(file), &size) ==
      ERROR_SUCCESS) {
    out.file = file;
  }
  size = sizeof out.types;
  DWORD type = 0;
  if (::RegQueryValueExW(key, L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&out.types), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    out.types = 0;
  }
  ::RegCloseKey(key);
  return out;
}

void WriteSource(const std::wstring& file) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAlertSource, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr));
  ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                   static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// What the Event Viewer shows for an entry: the DLL's message, inserts filled
// (the message compiler ends every message with a line break).
std::wstring ViewerText(DWORD eventId) {
  const LoadedModule dll(DllPath());
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L"the caption"), reinterpret_cast<DWORD_PTR>(L"the text")};
  wchar_t text[256] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, dll.get(),
                                        eventId, 0x409, text, 256, reinterpret_cast<va_list*>(inserts));
  return std::wstring(text, length);
}

TEST_F(RegistrationTest, TheMachineRegistrationRegistersTheAlertSourceAndRemovesOnlyItsOwn) {
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_FALSE(ReadSource().present);

  ASSERT_EQ(0u, Regsvr32(L"/s"));
  const SourceValues ours = ReadSource();
  ASSERT_TRUE(ours.present);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), ours.fileType);
  EXPECT_EQ(0, _wcsicmp(DllPath().c_str(), ours.file.c_str())) << testing::PrintToString(ours.file);
  EXPECT_EQ(7u, ours.types);  // error, warning, information
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_FALSE(ReadSource().present);

  // Another installation's source stays, named as it was.
  const std::wstring other = L"C:\\Program Files\\Elsewhere\\Quillmark.dll";
  WriteSource(other);
  EXPECT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_EQ(other, ReadSource().file);
  // Registering takes the source over; removing it then removes it.
  ASSERT_EQ(0u, Regsvr32(L"/s"));
  EXPECT_EQ(0, _wcsicmp(DllPath().c_str(), ReadSource().file.c_str()));
  ASSERT_EQ(0u, Regsvr32(L"/s /u"));
  EXPECT_FALSE(ReadSource().present);

  // A per-user registration cannot write the machine's event log keys.
  ASSERT_EQ(0u, Regsvr32(L"/s /n /i:user"));
  EXPECT_FALSE(ReadSource().present);
  EXPECT_EQ(0u, Regsvr32(L"/s /u /n /i:user"));
}

TEST_F(RegistrationTest, TheMessageTableShowsTheCaptionAndTheTextOfEachKindOfAlert) {
  for (const DWORD eventId : {0xC0000001u, 0x80000002u, 0x40000003u}) {
    SCOPED_TRACE(eventId);
    EXPECT_EQ(Ansi(L"the caption\r\n\r\nthe text\r\n"), Ansi(ViewerText(eventId))) << ::GetLastError();
  }
}

}  // namespace
}  // namespace quillmark::test
