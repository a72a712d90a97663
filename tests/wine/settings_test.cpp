// The settings and file members of the real Quillmark.dll under Wine, called
// through the vtable of _Quill, against real INI files, real threads and the
// real shell: values of every length back whole, null texts that delete or
// list, one settings path per apartment, StripPath on real files, and
// DeleteToRecycleBin into a trash folder that the test owns.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/RegisteredQuillTest.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

// A value of `length` characters that the platform keeps as it is: no blank
// or quotation mark at either end.
std::wstring Pattern(size_t length) {
  std::wstring text;
  for (size_t i = 0; i < length; ++i) {
    text += (i % 10 == 9) ? L' ' : static_cast<wchar_t>(L'a' + (i * 7) % 26);
  }
  if (!text.empty()) text.back() = L'Z';
  if (!text.empty()) text.front() = L'A';
  return text;
}

std::wstring IniPath(_Quill* quill, CalledFrom = {}) {
  Bstr path;
  EXPECT_HRESULT_SUCCEEDED(quill->get_INI_PathToINI(path.put()));
  return path.Str();
}

void SetIniPath(_Quill* quill, const std::wstring& path, CalledFrom = {}) {
  Bstr text(path);
  ASSERT_HRESULT_SUCCEEDED(quill->put_INI_PathToINI(text.get()));
}

// The three by-reference texts of a call, with copies to compare against
// afterwards. A null pointer stands for a null BSTR.
struct Argument {
  explicit Argument(const wchar_t* text)
      : isNull(text == nullptr), original(text ? text : L""), bstr(text ? Bstr(text) : Bstr()) {}
  bool isNull;
  std::wstring original;
  Bstr bstr;
};

void ExpectUnchanged(const Argument& argument, const char* name) {
  EXPECT_EQ(argument.bstr.IsNull(), argument.isNull) << name << " changed between null and not";
  EXPECT_EQ(argument.bstr.Str(), argument.original) << name << " changed";
}

long WriteString(_Quill* quill, const wchar_t* section, const wchar_t* key, const wchar_t* value,
                 CalledFrom = {}) {
  Argument s(section), k(key), v(value);
  long result = 0;
  EXPECT_HRESULT_SUCCEEDED(quill->INI_WriteString(s.bstr.InOut(), k.bstr.InOut(), v.bstr.InOut(),
                                                  &result));
  ExpectUnchanged(s, "SectionName");
  ExpectUnchanged(k, "keyname");
  ExpectUnchanged(v, "WhatToWrite");
  return result;
}

std::wstring ReadString(_Quill* quill, const wchar_t* section, const wchar_t* key, CalledFrom = {}) {
  Argument s(section), k(key);
  Bstr result;
  EXPECT_HRESULT_SUCCEEDED(quill->INI_ReadString(s.bstr.InOut(), k.bstr.InOut(), result.put()));
  ExpectUnchanged(s, "SectionName");
  ExpectUnchanged(k, "keyname");
  return result.Str();
}

// What the platform itself answers, with a buffer far larger than needed:
// the reference for the component's answer.
std::wstring PlatformRead(const wchar_t* section, const wchar_t* key, const std::wstring& file) {
  std::vector<wchar_t> buffer(65536, L'\0');
  const DWORD n = ::GetPrivateProfileStringW(section, key, L"", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file.c_str());
  return std::wstring(buffer.data(), n);
}

std::wstring JoinWithNuls(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const auto& name : names) list += name + L'\0';
  return list;
}

class SettingsTest : public RegisteredQuillTest {
 protected:
  void SetUp() override {
    RegisteredQuillTest::SetUp();
    if (HasFatalFailure()) return;
    ini_ = folder_ / L"settings.ini";
    SetIniPath(quill_.get(), ini_);
    ASSERT_EQ(IniPath(quill_.get()), ini_) << "a full path is stored unchanged";
  }

  std::wstring ini_;
};

// --- values -----------------------------------------------------------------

TEST_F(SettingsTest, ValuesOfEveryLengthComeBackWhole) {
  for (const size_t length : {size_t{1}, size_t{126}, size_t{127}, size_t{2000}}) {
    SCOPED_TRACE("a value of " + std::to_string(length) + " characters");
    const std::wstring key = L"length" + std::to_wstring(length);
    const std::wstring value = Pattern(length);
    EXPECT_NE(WriteString(quill_.get(), L"Values", key.c_str(), value.c_str()), 0);
    EXPECT_EQ(ReadString(quill_.get(), L"Values", key.c_str()), value);
    EXPECT_NE(ReadFileBytes(ini_).find(Ansi(key + L"=" + value + L"\r\n")), std::string::npos)
        << "the file holds the value whole";
  }
}

TEST_F(SettingsTest, MissingKeyMissingSectionAndEmptyValueReadAsEmpty) {
  ASSERT_NE(WriteString(quill_.get(), L"Present", L"key", L"value"), 0);
  ASSERT_NE(WriteString(quill_.get(), L"Present", L"empty", L""), 0);
  EXPECT_EQ(ReadString(quill_.get(), L"Present", L"key"), L"value");
  EXPECT_EQ(ReadString(quill_.get(), L"Present", L"empty"), L"");
  EXPECT_EQ(ReadString(quill_.get(), L"Present", L"absent"), L"");
  EXPECT_EQ(ReadString(quill_.get(), L"Absent", L"key"), L"");
  // An empty section and key are texts, not nulls: nothing is listed.
  EXPECT_EQ(ReadString(quill_.get(), L"", L""), L"");
}

TEST_F(SettingsTest, NullKeyDeletesTheSectionAndNullValueDeletesTheKey) {
  ASSERT_NE(WriteString(quill_.get(), L"Keep", L"a", L"1"), 0);
  ASSERT_NE(WriteString(quill_.get(), L"Keep", L"d", L"4"), 0);
  ASSERT_NE(WriteString(quill_.get(), L"Gone", L"b", L"2"), 0);
  ASSERT_NE(WriteString(quill_.get(), L"Gone", L"c", L"3"), 0);

  EXPECT_NE(WriteString(quill_.get(), L"Gone", nullptr, nullptr), 0);
  EXPECT_EQ(ReadString(quill_.get(), L"Gone", L"b"), L"");
  EXPECT_EQ(ReadString(quill_.get(), L"Gone", L"c"), L"");
  EXPECT_EQ(ReadFileBytes(ini_).find("[Gone]"), std::string::npos);

  EXPECT_NE(WriteString(quill_.get(), L"Keep", L"d", nullptr), 0);
  EXPECT_EQ(ReadString(quill_.get(), L"Keep", L"d"), L"");
  EXPECT_EQ(ReadString(quill_.get(), L"Keep", L"a"), L"1");
  const std::string file = ReadFileBytes(ini_);
  EXPECT_EQ(file.find("d="), std::string::npos) << file;
  EXPECT_NE(file.find("a=1"), std::string::npos) << file;
}

// Lists longer than the first buffer: the read grows it until all fits.
TEST_F(SettingsTest, NullSectionListsTheSectionsAndNullKeyTheKeysWhole) {
  std::vector<std::wstring> sections, keys;
  for (int i = 1; i <= 6; ++i) {
    sections.push_back(L"Section number " + std::to_wstring(i) + L" with a rather long name");
    keys.push_back(L"key number " + std::to_wstring(i) + L" with a rather long name too");
  }
  for (const auto& section : sections) {
    ASSERT_NE(WriteString(quill_.get(), section.c_str(), L"k", L"v"), 0);
  }
  for (const auto& key : keys) {
    ASSERT_NE(WriteString(quill_.get(), sections[0].c_str(), key.c_str(), L"v"), 0);
  }
  std::vector<std::wstring> keysOfFirst = {L"k"};
  keysOfFirst.insert(keysOfFirst.end(), keys.begin(), keys.end());
  ASSERT_GT(JoinWithNuls(sections).size(), 127u);

  const std::wstring sectionList = ReadString(quill_.get(), nullptr, nullptr);
  EXPECT_EQ(sectionList, PlatformRead(nullptr, nullptr, ini_));
  EXPECT_EQ(sectionList, JoinWithNuls(sections));

  const std::wstring keyList = ReadString(quill_.get(), sections[0].c_str(), nullptr);
  EXPECT_EQ(keyList, PlatformRead(sections[0].c_str(), nullptr, ini_));
  EXPECT_EQ(keyList, JoinWithNuls(keysOfFirst));
}

// Text that the ANSI code page cannot hold exactly names no section or key
// of the file and is no value it can keep: a write of it stores nothing (no
// "?", no look-alike: a fullwidth "key" would be "key"), a read of it finds
// nothing, and the caller's variables keep what they held (WriteString and
// ReadString check each argument).
TEST_F(SettingsTest, TextOutsideTheAnsiCodePageIsNeitherStoredNorFound) {
  _Quill* quill = quill_.get();
  ASSERT_NE(WriteString(quill, L"Plain", L"key", L"value"), 0);
  const std::string before = ReadFileBytes(ini_);
  const std::wstring fullwidthKey = L"\uff4b\uff45\uff59";
  EXPECT_EQ(WriteString(quill, L"Section \u0416\u4e2d", L"key", L"v"), 0);
  EXPECT_EQ(WriteString(quill, L"Plain", L"key \u0416", L"v"), 0);
  EXPECT_EQ(WriteString(quill, L"Plain", L"key", L"value \u4e2d\u0416 \u221e"), 0);
  EXPECT_EQ(WriteString(quill, L"Plain", fullwidthKey.c_str(), L"other"), 0);
  EXPECT_EQ(ReadFileBytes(ini_), before) << "nothing was written";
  EXPECT_EQ(ReadString(quill, L"Plain", fullwidthKey.c_str()), L"") << "not the value of \"key\"";
  EXPECT_EQ(ReadString(quill, L"\uff30lain", L"key"), L"");
  EXPECT_EQ(ReadString(quill, L"Plain", L"key"), L"value");
  EXPECT_EQ(IniPath(quill), ini_);
}

// Sections, keys and values that would write something else than the one
// value asked for: a line break starts another line of the file (another
// key, another section), a "=" in a key and a "]" in a section end the name
// early, a key that begins with "[" reads as a section. Each is refused with
// nothing written, so a later read of the injected key finds nothing.
TEST_F(SettingsTest, NamesAndValuesThatWouldWriteOtherKeysAreRefused) {
  _Quill* quill = quill_.get();
  ASSERT_NE(WriteString(quill, L"App", L"Greeting", L"hello"), 0);
  const std::string before = ReadFileBytes(ini_);
  const struct {
    const char* what;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {"a value with CR LF and a section", L"App", L"Greeting", L"hello\r\n[Security]\r\nAdmin=yes"},
      {"a value with LF only", L"Security", L"Greeting", L"hello\nAdmin=yes"},
      {"a value with CR only", L"Security", L"Greeting", L"hello\rAdmin=yes"},
      {"a key with a line break", L"App", L"Greeting\r\n[Security]\r\nAdmin", L"yes"},
      {"a key with =", L"Security", L"Admin=yes", L"no"},
      {"a key that begins like a section", L"App", L"[Security]", L"Admin=yes"},
      {"a key that begins like a section after blanks", L"App", L"  [Security]", L"Admin=yes"},
      {"a section with ]", L"Security]x", L"Admin", L"yes"},
      {"a section with a line break", L"App]\r\n[Security", L"Admin", L"yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WriteString(quill, c.section, c.key, c.value), 0);
    EXPECT_EQ(ReadFileBytes(ini_), before) << "nothing was written";
    EXPECT_EQ(ReadString(quill, L"Security", L"Admin"), L"");
  }
  EXPECT_EQ(ReadString(quill, L"App", L"Greeting"), L"hello");
}

// The platform's profile calls crash the host from 32,767 characters on and
// store a text of 65,536 or more cut or empty while they report success.
TEST_F(SettingsTest, TextsLongerThanTheProfileCallsKeepAreRefused) {
  _Quill* quill = quill_.get();
  ASSERT_NE(WriteString(quill, L"App", L"Greeting", L"hello"), 0);
  const std::wstring longest = Pattern(32766);
  EXPECT_NE(WriteString(quill, L"Long", L"value", longest.c_str()), 0);
  EXPECT_EQ(ReadString(quill, L"Long", L"value"), longest);
  EXPECT_NE(WriteString(quill, L"Long", longest.c_str(), L"key"), 0);
  EXPECT_EQ(ReadString(quill, L"Long", longest.c_str()), L"key");
  EXPECT_NE(WriteString(quill, longest.c_str(), L"k", L"section"), 0);
  EXPECT_EQ(ReadString(quill, longest.c_str(), L"k"), L"section");
  const std::string before = ReadFileBytes(ini_);
  for (const size_t length : {size_t{32767}, size_t{65535}, size_t{65536}, size_t{70000}}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    const std::wstring text = Pattern(length);
    EXPECT_EQ(WriteString(quill, L"Long", L"value2", text.c_str()), 0);
    EXPECT_EQ(WriteString(quill, L"Long", text.c_str(), L"v"), 0);
    EXPECT_EQ(WriteString(quill, text.c_str(), L"k", L"v"), 0);
    EXPECT_EQ(ReadFileBytes(ini_), before) << "nothing was written";
    EXPECT_EQ(ReadString(quill, L"Long", text.c_str()), L"");
  }
}

// A NUL would cut a text short where the platform reads it: the write would
// reach the key, section or file named by the part before it.
TEST_F(SettingsTest, ANulNamesNoSectionKeyValueOrFile) {
  _Quill* quill = quill_.get();
  ASSERT_NE(WriteString(quill, L"App", L"Admin", L"no"), 0);
  const std::string before = ReadFileBytes(ini_);
  const std::wstring keyWithNul(L"Admin\0x", 7), sectionWithNul(L"App\0x", 5), valueWithNul(L"yes\0no", 6);
  const struct {
    const char* what;
    const std::wstring section, key, value;
  } cases[] = {
      {"in the key", L"App", keyWithNul, L"yes"},
      {"in the section", sectionWithNul, L"Admin", L"yes"},
      {"in the value", L"App", L"Admin", valueWithNul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bstr s(c.section);
    Bstr k(c.key);
    Bstr v(c.value);
    long result = -1;
    ASSERT_HRESULT_SUCCEEDED(quill->INI_WriteString(s.InOut(), k.InOut(), v.InOut(), &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(ini_), before);
    Bstr read;
    ASSERT_HRESULT_SUCCEEDED(quill->INI_ReadString(s.InOut(), k.InOut(), read.put()));
    // A name with a NUL names nothing to read either; the refused value left
    // the old one.
    EXPECT_EQ(read.Str(), c.value == L"yes" ? L"" : L"no");
  }
  EXPECT_EQ(ReadString(quill, L"App", L"Admin"), L"no");

  // A settings path with a NUL is no file, for the write and for the read.
  const std::wstring cut = ini_ + std::wstring(L"\0.tmp", 5);
  Bstr path(cut);
  ASSERT_HRESULT_SUCCEEDED(quill->put_INI_PathToINI(path.get()));
  EXPECT_EQ(WriteString(quill, L"App", L"Admin", L"yes"), 0);
  EXPECT_EQ(ReadFileBytes(ini_), before);
  BoxWatcher watcher;
  EXPECT_EQ(ReadString(quill, L"App", L"Admin"), L"");
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text,
            StandardAlertText(L"Error!", L"File " + ini_ + L"<U+0000>.tmp not found, function INI_ReadString aborted!"));
}

// --- one path per apartment ---------------------------------------------------------

// Lets the threads of a test meet at one point: no timing involved.
class Meeting {
 public:
  explicit Meeting(int parties) : parties_(parties) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      all_.notify_all();
      return;
    }
    all_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int parties_;
  int arrived_ = 0;
  int round_ = 0;
};

// What one thread saw; checked on the test's own thread.
struct ThreadView {
  HRESULT apartment = E_FAIL;
  bool created = false;
  std::wstring pathAtStart;
  std::vector<ShownBox> unsetBoxes;
  std::wstring readWhileUnset;
  std::wstring pathAfterBothSet;
  long written = 0;
  std::wstring readAfterBothWrote;
};

TEST_F(SettingsTest, EachApartmentThreadHasItsOwnPath) {
  const std::wstring paths[2] = {folder_ / L"first-thread.ini", folder_ / L"second-thread.ini"};
  ThreadView views[2];
  Meeting meeting(2);
  auto run = [&](int index) {
    ThreadView& view = views[index];
    Apartment apartment(COINIT_APARTMENTTHREADED);
    view.apartment = apartment.Result();
    ComPtr<_Quill> quill = CreateQuill();
    view.created = static_cast<bool>(quill);
    if (quill) {
      Bstr path;
      quill->get_INI_PathToINI(path.put());
      view.pathAtStart = path.Str();
      {
        BoxWatcher watcher;
        Bstr section(L"S"), key(L"k"), result;
        quill->INI_ReadString(section.InOut(), key.InOut(), result.put());
        view.readWhileUnset = result.Str();
        view.unsetBoxes = watcher.Boxes();
      }
      Bstr mine(paths[index]);
      quill->put_INI_PathToINI(mine.get());
    }
    meeting.Arrive();  // both threads have set their path
    if (quill) {
      Bstr path;
      quill->get_INI_PathToINI(path.put());
      view.pathAfterBothSet = path.Str();
      Bstr section(L"S"), key(L"k"), value(L"thread " + std::to_wstring(index));
      quill->INI_WriteString(section.InOut(), key.InOut(), value.InOut(), &view.written);
    }
    meeting.Arrive();  // both have written
    if (quill) {
      Bstr section(L"S"), key(L"k"), result;
      quill->INI_ReadString(section.InOut(), key.InOut(), result.put());
      view.readAfterBothWrote = result.Str();
    }
  };
  std::thread first(run, 0), second(run, 1);
  first.join();
  second.join();

  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE("thread " + std::to_string(index));
    const ThreadView& view = views[index];
    EXPECT_HRESULT_SUCCEEDED(view.apartment);
    ASSERT_TRUE(view.created);
    EXPECT_EQ(view.pathAtStart, L"") << "empty on every new thread";
    EXPECT_EQ(view.readWhileUnset, L"");
    ASSERT_EQ(view.unsetBoxes.size(), 1u);
    EXPECT_EQ(view.unsetBoxes[0].text,
              StandardAlertText(L"Error!",
                                L"INI_Path property not set, function INI_ReadString aborted!"));
    EXPECT_EQ(view.unsetBoxes[0].icon, MB_ICONHAND);
    EXPECT_EQ(view.pathAfterBothSet, paths[index]);
    EXPECT_NE(view.written, 0);
    EXPECT_EQ(view.readAfterBothWrote, L"thread " + std::to_wstring(index));
    EXPECT_EQ(PlatformRead(L"S", L"k", paths[index]), L"thread " + std::to_wstring(index));
  }
  EXPECT_EQ(IniPath(quill_.get()), ini_) << "this thread's path is its own";
}

TEST_F(SettingsTest, ObjectsOnOneThreadShareOnePath) {
  ComPtr<_Quill> second = CreateQuill();
  ASSERT_TRUE(second);
  EXPECT_EQ(IniPath(second.get()), ini_) << "set through the first object";
  EXPECT_NE(WriteString(second.get(), L"Shared", L"by", L"second"), 0);
  EXPECT_EQ(ReadString(quill_.get(), L"Shared", L"by"), L"second");

  const std::wstring other = folder_ / L"other.ini";
  SetIniPath(second.get(), other);
  EXPECT_EQ(IniPath(quill_.get()), other);
  EXPECT_NE(WriteString(quill_.get(), L"Shared", L"by", L"first"), 0);
  EXPECT_EQ(PlatformRead(L"Shared", L"by", other), L"first");
  EXPECT_EQ(PlatformRead(L"Shared", L"by", ini_), L"second");
}

// --- StripPath ------------------------------------------------------------------

TEST_F(SettingsTest, StripPathGivesTheNamePartOfRealFiles) {
  ASSERT_TRUE(::CreateDirectoryW((folder_ / L"sub dir").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(folder_ / L"sub dir\\report.txt", "r"));
  ASSERT_TRUE(WriteFileBytes(folder_ / L"no extension", "n"));
  struct Case {
    std::wstring fullPath;
    std::wstring expected;
  };
  const Case cases[] = {
      {folder_ / L"sub dir\\report.txt", L"report.txt"},
      {folder_ / L"no extension", L"no extension"},
      // "/" is no separator here, though the file system accepts it.
      {folder_ / L"sub dir/report.txt", L"sub dir/report.txt"},
  };
  BoxWatcher watcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.fullPath));
    Argument fullPath(c.fullPath.c_str());
    Bstr result;
    ASSERT_HRESULT_SUCCEEDED(quill_->StripPath(fullPath.bstr.InOut(), result.put()));
    EXPECT_EQ(result.Str(), c.expected);
    ExpectUnchanged(fullPath, "FullPath");
  }
  EXPECT_TRUE(watcher.Boxes().empty());
}

TEST_F(SettingsTest, StripPathOfAMissingFileAlertsAndGivesEmpty) {
  const std::wstring missing = folder_ / L"missing.txt";
  BoxWatcher watcher;
  Argument fullPath(missing.c_str());
  Bstr result;
  ASSERT_HRESULT_SUCCEEDED(quill_->StripPath(fullPath.bstr.InOut(), result.put()));
  EXPECT_EQ(result.Str(), L"");
  ExpectUnchanged(fullPath, "FullPath");
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text,
            StandardAlertText(L"Error!",
                              L"Cannot find file " + missing + L", function StripPath aborted!"));
  EXPECT_EQ(watcher.Boxes()[0].icon, MB_ICONHAND);
  EXPECT_EQ(watcher.Boxes()[0].caption.compare(0, kCaptionStart.size(), kCaptionStart), 0);
}

// --- DeleteToRecycleBin -------------------------------------------------------------

// The trash folder that Wine's shell uses for this process: CTest points
// XDG_DATA_HOME at a folder of the build tree.
// The names of the files in a folder, sorted.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// XDG_DATA_HOME as a Windows path; empty when it is not set to a Unix path.
std::wstring XdgDataHome() {
  wchar_t unixPath[1024] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"XDG_DATA_HOME", unixPath, 1024);
  if (length == 0 || length >= 1024 || unixPath[0] != L'/') return {};
  return DosPath(std::wstring(unixPath, length));
}

std::wstring TrashFilesFolder() {
  const std::wstring home = XdgDataHome();
  return home.empty() ? home : home + L"\\Trash\\files";
}

TEST_F(SettingsTest, DeleteToRecycleBinMovesTheFileIntoTheTrashWithoutADialog) {
  const std::wstring trash = TrashFilesFolder();
  if (trash.empty()) {
    GTEST_SKIP() << "XDG_DATA_HOME is not set to a trash folder of the test's own";
  }
  const std::wstring name = L"recycled-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  const std::wstring file = folder_ / name;
  const std::wstring inTrash = trash + L"\\" + name;
  // The trash keeps a record per name in info/; an old one from an earlier
  // run would make the shell store the file under another name.
  const std::wstring record = trash.substr(0, trash.size() - 5) + L"info\\" + name + L".trashinfo";
  ::DeleteFileW(inTrash.c_str());
  ::DeleteFileW(record.c_str());
  ASSERT_TRUE(WriteFileBytes(file, "to the recycle bin\r\n"));

  BoxWatcher watcher;
  Bstr fileName(file);
  VARIANT_BOOL result = VARIANT_FALSE;
  ASSERT_HRESULT_SUCCEEDED(quill_->DeleteToRecycleBin(fileName.get(), &result));
  EXPECT_EQ(result, VARIANT_TRUE);
  EXPECT_TRUE(watcher.Boxes().empty()) << "no dialog";
  EXPECT_FALSE(FileExists(file)) << "the file left its folder";
  bool inTrashReadable = false;
  EXPECT_EQ(ReadFileBytes(inTrash, &inTrashReadable), "to the recycle bin\r\n");
  EXPECT_TRUE(inTrashReadable) << Ansi(inTrash);
  ::DeleteFileW(inTrash.c_str());
  ::DeleteFileW(record.c_str());

  // A read-only file goes too, and stays read-only in the bin.
  ASSERT_TRUE(WriteFileBytes(file, "read-only\r\n"));
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_HRESULT_SUCCEEDED(quill_->DeleteToRecycleBin(fileName.get(), &result));
  EXPECT_EQ(result, VARIANT_TRUE);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(ReadFileBytes(inTrash), "read-only\r\n");
  EXPECT_NE(::GetFileAttributesW(inTrash.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ::SetFileAttributesW(inTrash.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(inTrash.c_str());
  ::DeleteFileW(record.c_str());
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::wstring>{}) << "no second name left behind";
}

// Where the shell cannot recycle (here: XDG_DATA_HOME names a plain file, so
// Wine finds no trash; on Windows a share or a file too big for the bin) it
// deletes for good and still answers 0. The file must stay, and the answer
// is False. CTest runs this case alone with such an XDG_DATA_HOME.
TEST_F(SettingsTest, DeleteToRecycleBinWithoutAUsableTrashKeepsTheFile) {
  const std::wstring home = XdgDataHome();
  const DWORD attributes = ::GetFileAttributesW(home.c_str());
  if (home.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    GTEST_SKIP() << "runs where XDG_DATA_HOME names a plain file (no usable trash)";
  }
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    const std::wstring file = folder_ / L"irreplaceable.txt";
    ASSERT_TRUE(WriteFileBytes(file, "irreplaceable\r\n"));
    if (readOnly) {
      ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    BoxWatcher watcher;
    Bstr fileName(file);
    VARIANT_BOOL result = VARIANT_TRUE;
    ASSERT_HRESULT_SUCCEEDED(quill_->DeleteToRecycleBin(fileName.get(), &result));
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_EQ(ReadFileBytes(file), "irreplaceable\r\n") << "the file is where it was";
    EXPECT_EQ(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY,
              readOnly ? DWORD{FILE_ATTRIBUTE_READONLY} : 0u);
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(file.c_str());
    EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::wstring>{}) << "no second name left behind";
  }
}

TEST_F(SettingsTest, DeleteToRecycleBinOfAMissingFileAlertsAndGivesFalse) {
  const std::wstring missing = folder_ / L"not there.txt";
  BoxWatcher watcher;
  Bstr fileName(missing);
  VARIANT_BOOL result = VARIANT_TRUE;
  ASSERT_HRESULT_SUCCEEDED(quill_->DeleteToRecycleBin(fileName.get(), &result));
  EXPECT_EQ(result, VARIANT_FALSE);
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Boxes()[0].text,
            StandardAlertText(L"Error!", L"Cannot delete a file that doesn't exist, function "
                                         L"DeleteToRecycleBin aborted!"));
  EXPECT_EQ(watcher.Boxes()[0].icon, MB_ICONHAND);
}

}  // namespace
}  // namespace quillmark::test
