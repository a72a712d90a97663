// The administrator's policy of the real Quillmark.dll under Wine, set in the
// real registry: each value on and off, the combinations that interact
// (UTF-8 with ISO stamps, silent alerts of a failing write, a rotation with
// an overwrite request, a rotation refused), the order of the four keys and
// the 64-bit view, and the bad values that are ignored and told once. Silent
// alerts are watched where they go: no box on the screen, the texts in the
// debugger's output, and (SilentAlertsToTheEventLog, run with the event log
// traced) the event log's call as Wine records it.
//
// Every process of the session reads the policy: this program runs alone.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "policy/win32/AdministratorPolicy.h"
#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/DebugOutput.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

// "Grüße 日本 😀": Latin-1, CJK and a character beyond the BMP.
const std::wstring kWorldText = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
const std::string kWorldUtf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

const std::wstring kCaption = L"Quillmark.dll version 1.1.1 - application event logging component";

class PolicyTest : public ::testing::Test {
 protected:
  // An object made now, when the policy is read, logging into `name`.
  ComPtr<_Quill> Logger(const std::wstring& name, CalledFrom = {}) {
    HRESULT created = E_FAIL;
    ComPtr<_Quill> quill = CreateQuill(&created);
    EXPECT_HRESULT_SUCCEEDED(created) << "a policy never fails the creation";
    if (quill) {
      Bstr text(folder / name);
      EXPECT_HRESULT_SUCCEEDED(quill->put_LogFileName(text.get()));
    }
    return quill;
  }
  static void Write(_Quill* quill, const std::wstring& text, CalledFrom = {}) {
    Bstr data(text);
    EXPECT_HRESULT_SUCCEEDED(quill->WriteEventToLogFile(data.InOut()));
  }
  std::string Bytes(const std::wstring& name) const { return ReadFileBytes(folder / name); }
  // Whether a line that a new object writes into `name` is UTF-8.
  bool WritesUtf8(const std::wstring& name) {
    ComPtr<_Quill> quill = Logger(name);
    if (!quill) return false;
    Write(quill.get(), kWorldText);
    return Bytes(name).find(kWorldUtf8) != std::string::npos;
  }
  bool Exists(const std::wstring& name) const { return FileExists(folder / name); }
  size_t FilesNamed(const std::wstring& pattern) const {
    size_t count = 0;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder / pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") ++count;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return count;
  }

  Apartment apartment;
  PolicyValues policy;
  TempFolder folder;
};

// --- Encoding ---------------------------------------------------------------------------

TEST_F(PolicyTest, EncodingWritesTheLinesInUtf8OnlyWhenSetSo) {
  const struct {
    const char* what;
    std::function<void(PolicyValues&)> set;
    bool utf8;
  } cases[] = {
      {"no policy", [](PolicyValues&) {}, false},
      {"ANSI", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"ANSI"); }, false},
      {"UTF-8", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8"); }, true},
      {"utf-8, any case", [](PolicyValues& p) { p.SetText(PolicyKey::MachinePolicy, L"Encoding", L"utf-8"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    c.set(policy);
    const std::wstring name = std::wstring(L"enc-") + std::to_wstring(&c - cases) + L".log";
    ComPtr<_Quill> quill = Logger(name);
    ASSERT_TRUE(quill);
    Write(quill.get(), kWorldText);
    ASSERT_HRESULT_SUCCEEDED(quill->EndLogFileEvents());
    const std::string bytes = Bytes(name);
    const std::vector<std::string> lines = SplitLines(bytes);
    ASSERT_EQ(lines.size(), 6u) << bytes;
    const std::string data = c.utf8 ? kWorldUtf8 : Ansi(kWorldText);
    EXPECT_EQ(lines[2].substr(lines[2].find(" - ")), " - " + data);
    // Classic time texts: the stamp policy is apart from the encoding.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[2][0])) && lines[2][4] != '-') << lines[2];
    LONG size = 0;
    ASSERT_HRESULT_SUCCEEDED(quill->get_SizeOfCurrentLogFile(&size));
    EXPECT_EQ(size, static_cast<LONG>(bytes.size())) << "the size stays in bytes";
  }
}

// --- TimeStamps, with UTF-8 --------------------------------------------------------------

// 2026-12-22T09:48:22.123+01:00, every field in its range.
const std::regex kStamp(
    R"((\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):([0-5]\d):([0-5]\d)\.(\d{3})([+-])(0\d|1[0-4]):([0-5]\d))");

// The moment of a stamp as UTC, in FILETIME units.
int64_t UtcOfStamp(const std::smatch& m) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(std::stoi(m[1]));
  local.wMonth = static_cast<WORD>(std::stoi(m[2]));
  local.wDay = static_cast<WORD>(std::stoi(m[3]));
  local.wHour = static_cast<WORD>(std::stoi(m[4]));
  local.wMinute = static_cast<WORD>(std::stoi(m[5]));
  local.wSecond = static_cast<WORD>(std::stoi(m[6]));
  local.wMilliseconds = static_cast<WORD>(std::stoi(m[7]));
  FILETIME file{};
  if (!::SystemTimeToFileTime(&local, &file)) return -1;
  const int64_t ticks = (static_cast<int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  const int64_t offsetMinutes = (m[8] == "-" ? -1 : 1) * (std::stoi(m[9]) * 60 + std::stoi(m[10]));
  return ticks - offsetMinutes * 600000000LL;
}

int64_t UtcNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Every line carries the whole moment: read alone, each stamp is local time
// whose offset brings it to the UTC of its writing, and they never go back.
TEST_F(PolicyTest, IsoStampsOnEveryLineAreStrictAndInOrder) {
  policy.SetText(PolicyKey::MachinePolicy, L"TimeStamps", L"ISO8601");
  policy.SetText(PolicyKey::UserPolicy, L"Encoding", L"UTF-8");
  const int64_t before = UtcNow() / 10000 * 10000;  // the stamps have milliseconds
  ComPtr<_Quill> quill = Logger(L"iso.log");
  ASSERT_TRUE(quill);
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) Write(quill.get(), kWorldText);
  ASSERT_HRESULT_SUCCEEDED(quill->EndLogFileEvents());
  const int64_t after = UtcNow();

  const std::vector<std::string> lines = SplitLines(Bytes(L"iso.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines) + 5);
  std::vector<std::string> stamps;
  const auto take = [&](const std::string& line, const std::string& before_, const std::string& after_) {
    const bool shaped = line.size() == before_.size() + 29 + after_.size() && line.rfind(before_, 0) == 0 &&
                        line.compare(before_.size() + 29, std::string::npos, after_) == 0;
    EXPECT_TRUE(shaped) << line;
    if (shaped) stamps.push_back(line.substr(before_.size(), 29));
  };
  take(lines[0], "Quillmark Logfile started ", "");
  EXPECT_EQ(lines[1], "");
  for (int i = 0; i < kLines; ++i) take(lines[2 + i], "", " - " + kWorldUtf8);
  EXPECT_EQ(lines[kLines + 2], "");
  take(lines[kLines + 3], "Quillmark Logfile ended ", "");
  EXPECT_EQ(lines[kLines + 4], "");

  int64_t previous = before;
  for (const std::string& stamp : stamps) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(stamp, match, kStamp)) << stamp;
    const int64_t utc = UtcOfStamp(match);
    ASSERT_GE(utc, previous) << stamp << " goes back, or lies before the run";
    previous = utc;
  }
  EXPECT_LE(previous, after) << "the last stamp lies after the run";
}

// --- KeepLogFiles -------------------------------------------------------------------------

// Lines long enough that every write after the first crosses the maximum.
std::wstring LongLine(int n) { return L"line " + std::to_wstring(n) + L" " + std::wstring(150, L'x'); }

TEST_F(PolicyTest, KeptFilesShiftUpTheOldestLeavesAndAnOverwriteKeepsToo) {
  const struct {
    const char* what;
    std::function<void(PolicyValues&)> set;
    int kept;
  } cases[] = {
      {"no policy", [](PolicyValues&) {}, 0},
      {"0", [](PolicyValues& p) { p.SetNumber(PolicyKey::UserPreference, L"KeepLogFiles", 0); }, 0},
      {"2", [](PolicyValues& p) { p.SetNumber(PolicyKey::MachinePolicy, L"KeepLogFiles", 2); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    c.set(policy);
    EmptyFolder(folder.Path());
    ComPtr<_Quill> quill = Logger(L"kept.log");
    ASSERT_TRUE(quill);
    ASSERT_HRESULT_SUCCEEDED(quill->put_MaximumLogFileSize(200));
    for (int n = 1; n <= 4; ++n) Write(quill.get(), LongLine(n));
    ASSERT_HRESULT_SUCCEEDED(quill->put_OverwriteLogFile(VARIANT_TRUE));
    Write(quill.get(), LongLine(5));
    VARIANT_BOOL request = VARIANT_TRUE;
    ASSERT_HRESULT_SUCCEEDED(quill->get_OverwriteLogFile(&request));
    EXPECT_EQ(request, VARIANT_FALSE);

    // The newest file holds line 5 alone; the kept ones each one line, newest first.
    const auto holdsOnly = [&](const std::wstring& name, int n) {
      const std::vector<std::string> lines = SplitLines(Bytes(name));
      ASSERT_EQ(lines.size(), 3u) << Ansi(name);
      EXPECT_EQ(lines[0].rfind("Quillmark Logfile started ", 0), 0u) << Ansi(name);
      EXPECT_EQ(lines[2].substr(lines[2].find(" - ") + 3), Ansi(LongLine(n))) << Ansi(name);
    };
    holdsOnly(L"kept.log", 5);
    for (int k = 1; k <= c.kept; ++k) holdsOnly(L"kept." + std::to_wstring(k) + L".log", 5 - k);
    EXPECT_FALSE(Exists(L"kept." + std::to_wstring(c.kept + 1) + L".log"));
  }
}

// A viewer holds the log open without delete sharing: nothing is lost, the
// request stays, and the rotation happens at the first write after it let go.
TEST_F(PolicyTest, ARotationTheViewerRefusesLosesNoLine) {
  policy.SetNumber(PolicyKey::UserPolicy, L"KeepLogFiles", 3);
  ComPtr<_Quill> quill = Logger(L"viewed.log");
  ASSERT_TRUE(quill);
  Write(quill.get(), L"first");
  ASSERT_HRESULT_SUCCEEDED(quill->put_OverwriteLogFile(VARIANT_TRUE));
  {
    UniqueHandle viewer(::CreateFileW((folder / L"viewed.log").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(viewer);
    Write(quill.get(), L"second");
    VARIANT_BOOL request = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(quill->get_OverwriteLogFile(&request));
    EXPECT_EQ(request, VARIANT_TRUE) << "the request waits for a rotation that can be made";
    EXPECT_FALSE(Exists(L"viewed.1.log"));
    const std::vector<std::string> lines = SplitLines(Bytes(L"viewed.log"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(" - second"), std::string::npos);
  }
  Write(quill.get(), L"third");
  EXPECT_EQ(SplitLines(Bytes(L"viewed.1.log")).size(), 4u);
  const std::vector<std::string> lines = SplitLines(Bytes(L"viewed.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(" - third"), std::string::npos);
}

// --- StartNewLogEvery and KeepLogFilesDays -----------------------------------------------

constexpr int64_t kDay = 864000000000;

// The local date of a moment in this process's zone, and the names of its
// periods, worked out here from the platform's own date calls.
SYSTEMTIME LocalDateOf(int64_t moment) {
  FILETIME file{static_cast<DWORD>(moment), static_cast<DWORD>(static_cast<uint64_t>(moment) >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  EXPECT_TRUE(::FileTimeToSystemTime(&file, &utc) && ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  return local;
}
std::wstring Printed(const wchar_t* format, int a, int b, int c = 0) {
  wchar_t text[32];
  std::swprintf(text, 32, format, a, b, c);
  return text;
}
std::wstring DayName(int64_t moment) {
  const SYSTEMTIME date = LocalDateOf(moment);
  return Printed(L"%04d-%02d-%02d", date.wYear, date.wMonth, date.wDay);
}
std::wstring MonthName(int64_t moment) {
  const SYSTEMTIME date = LocalDateOf(moment);
  return Printed(L"%04d-%02d", date.wYear, date.wMonth);
}
// The week of the Thursday of the date's Monday-to-Sunday week, counted
// from the first Thursday of that Thursday's year.
std::wstring IsoWeekName(int64_t moment) {
  SYSTEMTIME date = LocalDateOf(moment);
  date.wHour = date.wMinute = date.wSecond = date.wMilliseconds = 0;
  FILETIME file{};
  EXPECT_TRUE(::SystemTimeToFileTime(&date, &file));
  const int weekday = date.wDayOfWeek == 0 ? 7 : date.wDayOfWeek;
  const int64_t thursday = ((static_cast<int64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime) / kDay -
                            weekday + 4) * kDay;
  FILETIME thursdayFile{static_cast<DWORD>(thursday), static_cast<DWORD>(static_cast<uint64_t>(thursday) >> 32)};
  SYSTEMTIME thursdayDate{};
  EXPECT_TRUE(::FileTimeToSystemTime(&thursdayFile, &thursdayDate));
  SYSTEMTIME january1{thursdayDate.wYear, 1, 0, 1, 0, 0, 0, 0};
  FILETIME januaryFile{};
  EXPECT_TRUE(::SystemTimeToFileTime(&january1, &januaryFile));
  const int64_t dayOfYear = (thursday - (static_cast<int64_t>(januaryFile.dwHighDateTime) << 32 |
                                         januaryFile.dwLowDateTime)) / kDay;
  return Printed(L"%04d-W%02d", thursdayDate.wYear, static_cast<int>(dayOfYear / 7 + 1));
}

// Through the DLL and the real registry, with the real clock: a log whose
// last write the test put into an earlier period is kept under that
// period's name at the next write, and the kept files that are due go,
// by age and by count; names of other schemes and logs stay.
TEST_F(PolicyTest, ANewLogByTheCalendarKeepsTheOldFileUnderItsPeriodsName) {
  const struct {
    const wchar_t* word;
    int64_t back;
    std::wstring (*name)(int64_t);
  } cases[] = {{L"Day", kDay, DayName}, {L"week", 8 * kDay, IsoWeekName}, {L"MONTH", 32 * kDay, MonthName}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Ansi(c.word));
    policy.Clear();
    policy.SetText(PolicyKey::MachinePolicy, L"StartNewLogEvery", c.word);
    policy.SetNumber(PolicyKey::UserPreference, L"KeepLogFilesDays", 30);
    policy.SetNumber(PolicyKey::UserPolicy, L"KeepLogFiles", 5);
    EmptyFolder(folder.Path());
    const std::vector<std::wstring> others = {L"cal.1.log", L"other.2000-01-01.log", L"cal.2000-01-01.log.bak"};
    for (const std::wstring& name : others) ASSERT_TRUE(WriteFileBytes(folder / name, "other\r\n"));
    for (const wchar_t* name : {L"cal.2000-01-01.log", L"cal.2000-W01.log", L"cal.2000-01.3.log"}) {
      ASSERT_TRUE(WriteFileBytes(folder / name, "due\r\n"));
    }
    ASSERT_TRUE(WriteFileBytes(folder / L"cal.log", "old\r\n"));
    const int64_t before = UtcNow() - c.back;
    {
      UniqueHandle file(::CreateFileW((folder / L"cal.log").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
      const FILETIME written{static_cast<DWORD>(before), static_cast<DWORD>(static_cast<uint64_t>(before) >> 32)};
      ASSERT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &written));
    }
    ComPtr<_Quill> quill = Logger(L"cal.log");
    ASSERT_TRUE(quill);
    Write(quill.get(), L"new");
    Write(quill.get(), L"and on");
    const std::wstring kept = L"cal." + c.name(before) + L".log";
    EXPECT_EQ(Bytes(kept), "old\r\n") << Ansi(kept);
    const std::vector<std::string> lines = SplitLines(Bytes(L"cal.log"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("Quillmark Logfile started ", 0), 0u);
    EXPECT_NE(lines[3].find(" - and on"), std::string::npos);
    for (const wchar_t* name : {L"cal.2000-01-01.log", L"cal.2000-W01.log", L"cal.2000-01.3.log"}) {
      EXPECT_FALSE(Exists(name)) << Ansi(name) << " was due";
    }
    for (const std::wstring& name : others) EXPECT_EQ(Bytes(name), "other\r\n") << Ansi(name);
    EXPECT_EQ(FilesNamed(L"*"), others.size() + 2);
  }
}

// The two values are kept between creations like the others: a change of
// either applies to every object made after it, and an object keeps what it
// was made with.
TEST_F(PolicyTest, AChangeOfTheCalendarValuesAppliesToObjectsMadeAfterIt) {
  const auto dateBackADay = [this] {
    const int64_t before = UtcNow() - kDay;
    UniqueHandle file(::CreateFileW((folder / L"cal.log").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    const FILETIME written{static_cast<DWORD>(before), static_cast<DWORD>(static_cast<uint64_t>(before) >> 32)};
    EXPECT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &written));
    return before;
  };
  policy.Clear();
  policy.SetText(PolicyKey::UserPreference, L"StartNewLogEvery", L"Day");
  policy.SetNumber(PolicyKey::UserPreference, L"KeepLogFilesDays", 30);
  ASSERT_TRUE(WriteFileBytes(folder / L"cal.log", "old\r\n"));
  ASSERT_TRUE(WriteFileBytes(folder / L"cal.2000-01-01.log", "due\r\n"));
  const std::wstring yesterday = L"cal." + DayName(dateBackADay());
  ComPtr<_Quill> daily = Logger(L"cal.log");
  ASSERT_TRUE(daily);
  Write(daily.get(), L"one");
  EXPECT_EQ(Bytes(yesterday + L".log"), "old\r\n");
  EXPECT_FALSE(Exists(L"cal.2000-01-01.log")) << "due by age";

  // No limit by age for an object made after the change.
  policy.SetNumber(PolicyKey::UserPreference, L"KeepLogFilesDays", 0);
  ASSERT_TRUE(WriteFileBytes(folder / L"cal.2000-01-01.log", "kept\r\n"));
  dateBackADay();
  ComPtr<_Quill> unlimited = Logger(L"cal.log");
  ASSERT_TRUE(unlimited);
  Write(unlimited.get(), L"two");
  EXPECT_NE(Bytes(yesterday + L".1.log").find(" - one"), std::string::npos);
  EXPECT_EQ(Bytes(L"cal.2000-01-01.log"), "kept\r\n");

  // Never for an object made after this change: the log goes on.
  policy.SetText(PolicyKey::UserPreference, L"StartNewLogEvery", L"Never");
  dateBackADay();
  ComPtr<_Quill> classic = Logger(L"cal.log");
  ASSERT_TRUE(classic);
  Write(classic.get(), L"three");
  EXPECT_FALSE(Exists(yesterday + L".2.log"));
  const std::vector<std::string> lines = SplitLines(Bytes(L"cal.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find(" - two"), std::string::npos);
  EXPECT_NE(lines[3].find(" - three"), std::string::npos);

  // The first object still begins a new log every day, with the limit it read.
  dateBackADay();
  Write(daily.get(), L"four");
  EXPECT_NE(Bytes(yesterday + L".2.log").find(" - three"), std::string::npos);
  EXPECT_FALSE(Exists(L"cal.2000-01-01.log")) << "due by the age the first object read";
  EXPECT_NE(Bytes(L"cal.log").find(" - four"), std::string::npos);
}

// --- Alerts ---------------------------------------------------------------------------------

// Three alerts of three kinds, with the texts they carry: a stop alert, an
// information box, and a failed write with its event first.
TEST_F(PolicyTest, SilentAlertsShowNothingAndGoToTheDebuggerWithTheirEventsUnchanged) {
  const std::wstring missing = folder / L"nowhere.txt";
  const std::wstring unwritable = folder / L"no such folder\\x.log";
  const std::vector<std::pair<std::wstring, int>> alerts = {
      {StandardAlertText(L"Error!", L"Cannot find file " + missing + L", function StripPath aborted!"), MB_ICONHAND},
      {L"Unable to delete file " + missing + L" or file not found!", MB_ICONINFORMATION},
      {StandardAlertText(L"Run Time Error Number 76 occurred.", L"Unable to open " + unwritable + L" on the local drive."),
       MB_ICONHAND},
  };
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "Silent" : "no policy: boxes");
    policy.Clear();
    if (silent) policy.SetText(PolicyKey::UserPreference, L"Alerts", L"Silent");
    DebugOutputListener debugger;
    ASSERT_TRUE(debugger.Listening());
    BoxWatcher watcher;
    ConnectedQuill connected = ConnectQuill();
    ASSERT_TRUE(connected.Ok()) << connected.Describe();
    _Quill* quill = connected.quill.get();

    Bstr path(missing);
    Bstr stripped;
    ASSERT_HRESULT_SUCCEEDED(quill->StripPath(path.InOut(), stripped.put()));
    ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(path.get()));
    ASSERT_HRESULT_SUCCEEDED(quill->DeleteLogFile());
    Bstr target(unwritable);
    ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(target.get()));
    Write(quill, L"lost");

    ASSERT_EQ(connected.sink->Events().size(), 1u);
    EXPECT_EQ(connected.sink->Events()[0].id, kErrorEvent);
    EXPECT_EQ(connected.sink->Events()[0].argument, 76);
    const std::vector<std::string> told = debugger.OwnMessages();
    if (silent) {
      EXPECT_TRUE(watcher.Boxes().empty()) << "a box appeared in Silent mode";
      ASSERT_EQ(told.size(), alerts.size());
      for (size_t i = 0; i < alerts.size(); ++i) {
        EXPECT_EQ(told[i], Ansi(kCaption + L"\r\n" + alerts[i].first + L"\r\n"));
      }
    } else {
      EXPECT_TRUE(told.empty());
      ASSERT_EQ(watcher.Boxes().size(), alerts.size());
      for (size_t i = 0; i < alerts.size(); ++i) {
        EXPECT_EQ(watcher.Boxes()[i].caption, kCaption);
        EXPECT_EQ(watcher.Boxes()[i].text, alerts[i].first);
        EXPECT_EQ(watcher.Boxes()[i].icon, alerts[i].second);
      }
    }
  }
}

// A text as Wine's debug channels quote it: backslash, quote, CR and LF
// escaped.
std::string WineQuoted(const std::wstring& text) {
  std::string quoted;
  for (const char c : Ansi(text)) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '\r') quoted += "\\r";
    else if (c == '\n') quoted += "\\n";
    else quoted += c;
  }
  return quoted;
}

// Run with the event log traced (WINEDEBUG=+eventlog): the lines that Wine
// must have written to the standard error, which expect-in-stderr.sh checks,
// are printed as "stderr-expect: ...".
TEST_F(PolicyTest, SilentAlertsToTheEventLog) {
  policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
  ComPtr<_Quill> quill = Logger(L"gone.log");
  ASSERT_TRUE(quill);
  ASSERT_HRESULT_SUCCEEDED(quill->DeleteLogFile());
  Bstr path(folder / L"nowhere.txt");
  Bstr stripped;
  ASSERT_HRESULT_SUCCEEDED(quill->StripPath(path.InOut(), stripped.put()));
  const std::string caption = "L\"" + WineQuoted(kCaption) + "\"";
  // An information entry of message 3, then an error entry of message 1
  // (type, category, id), each with its two strings: the caption and the
  // text.
  std::printf("stderr-expect: ,0x0004,0x0000,0x40000003,\n");
  std::printf("stderr-expect: trace:eventlog:ReportEventW %s\n", caption.c_str());
  std::printf("stderr-expect: trace:eventlog:ReportEventW L\"%s\"\n",
              WineQuoted(L"Unable to delete file " + (folder / L"gone.log") + L" or file not found!").c_str());
  std::printf("stderr-expect: ,0x0001,0x0000,0xc0000001,\n");
  std::printf("stderr-expect: err:eventlog:ReportEventW %s\n", caption.c_str());
  std::printf("stderr-expect: err:eventlog:ReportEventW L\"%s\n",
              WineQuoted(L"Error!\r\nCannot find file " + (folder / L"nowhere.txt") + L", function StripPath").c_str());
  std::fflush(stdout);
}

// --- where the values are read ------------------------------------------------------------

TEST_F(PolicyTest, AValueComesFromTheFirstKeyThatHoldsAValidOneInThe64BitView) {
  const DWORD one = 1;
  const struct {
    const char* what;
    std::function<void(PolicyValues&)> set;
    bool utf8;
  } cases[] = {
      {"the machine's policy over the user's",
       [](PolicyValues& p) {
         p.SetText(PolicyKey::MachinePolicy, L"Encoding", L"UTF-8");
         p.SetText(PolicyKey::UserPolicy, L"Encoding", L"ANSI");
       },
       true},
      {"and the other way round",
       [](PolicyValues& p) {
         p.SetText(PolicyKey::MachinePolicy, L"Encoding", L"ANSI");
         p.SetText(PolicyKey::UserPolicy, L"Encoding", L"UTF-8");
       },
       false},
      {"the user's policy over the user's preference",
       [](PolicyValues& p) {
         p.SetText(PolicyKey::UserPolicy, L"Encoding", L"UTF-8");
         p.SetText(PolicyKey::UserPreference, L"Encoding", L"ANSI");
       },
       true},
      {"the user's preference over the machine's",
       [](PolicyValues& p) {
         p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8");
         p.SetText(PolicyKey::MachinePreference, L"Encoding", L"ANSI");
       },
       true},
      {"the machine's preference alone",
       [](PolicyValues& p) { p.SetText(PolicyKey::MachinePreference, L"Encoding", L"UTF-8"); }, true},
      // SOFTWARE\Policies is one key for both views; SOFTWARE\Quillmark is not.
      {"the 32-bit view is not read",
       [](PolicyValues& p) { p.SetText(PolicyKey::MachinePreference, L"Encoding", L"UTF-8", KEY_WOW64_32KEY); },
       false},
      {"a bad value lets the next key decide",
       [one](PolicyValues& p) {
         p.SetRaw(PolicyKey::MachinePolicy, L"Encoding", REG_DWORD, &one, sizeof one);
         p.SetText(PolicyKey::UserPolicy, L"Encoding", L"UTF-8");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    c.set(policy);
    const std::wstring name = std::wstring(L"order-") + std::to_wstring(&c - cases) + L".log";
    EXPECT_EQ(WritesUtf8(name), c.utf8);
  }
}

// The policy is kept between creations and read again when the registry
// reports a change under one of the keys: whoever makes the change, in this
// process or another, every object made after it has it. A key made where
// even its parent was missing is watched for through the key above that.
TEST_F(PolicyTest, AChangeAppliesToEveryObjectMadeAfterIt) {
  const auto reg = [](const std::wstring& arguments) {
    const UniqueHandle process = StartProcess(L"reg.exe " + arguments);
    ASSERT_TRUE(process);
    ASSERT_EQ(WaitForExit(process, 60000), 0u) << "reg.exe " << Ansi(arguments);
  };
  // The key's ACL denies KEY_NOTIFY, and allows everything else.
  const auto refuseWatching = [](const wchar_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, WRITE_DAC | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x10;;;WD)(A;;KA;;;WD)",
                                                                       SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    ::LocalFree(descriptor);
    ::RegCloseKey(key);
  };
  // No key of the user's policies, nor the key that holds it, where that
  // holds nothing else.
  const auto noUserPolicies = [](PolicyValues& p) {
    p.Clear();
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Policies", KEY_WOW64_64KEY, 0);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED)
        << status;
  };
  const struct {
    const char* what;
    std::function<void(PolicyValues&)> change;
    bool utf8;
  } steps[] = {
      {"set", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8"); }, true},
      {"changed", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"ANSI"); }, false},
      {"changed back", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8"); }, true},
      {"the key removed", [](PolicyValues& p) { p.Clear(); }, false},
      {"in the machine's preferences",
       [](PolicyValues& p) { p.SetText(PolicyKey::MachinePreference, L"Encoding", L"UTF-8"); }, true},
      {"a policy over it", [](PolicyValues& p) { p.SetText(PolicyKey::MachinePolicy, L"Encoding", L"ANSI"); },
       false},
      {"by another process",
       [&](PolicyValues& p) {
         p.Clear();
         reg(L"add HKCU\\Software\\Quillmark /v Encoding /d UTF-8 /f");
       },
       true},
      {"deleted by another process", [&](PolicyValues&) { reg(L"delete HKCU\\Software\\Quillmark /v Encoding /f"); },
       false},
      {"set again", [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8"); }, true},
      // Its values unchanged, the key's ACL now denies reading them. Wine's
      // registry does not report a new ACL (Windows does): the figure is a
      // second old at most.
      {"the key made unreadable",
       [](PolicyValues& p) {
         p.DenyReading(PolicyKey::UserPreference);
         ::Sleep(1100);
       },
       false},
      // A key that refuses to be watched is read at every creation.
      {"a key that cannot be watched",
       [&](PolicyValues& p) {
         p.Clear();
         p.SetText(PolicyKey::UserPreference, L"Encoding", L"UTF-8");
         refuseWatching(L"Software\\Quillmark");
       },
       true},
      {"changed while it cannot be watched",
       [](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"Encoding", L"ANSI"); }, false},
      {"its parent gone", noUserPolicies, false},
      {"a key made with its parent",
       [](PolicyValues& p) { p.SetText(PolicyKey::UserPolicy, L"Encoding", L"UTF-8"); }, true},
  };
  ASSERT_FALSE(WritesUtf8(L"before.log"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(policy);
    const std::wstring name = std::wstring(L"change-") + std::to_wstring(&step - steps) + L".log";
    EXPECT_EQ(WritesUtf8(name), step.utf8);
  }
  // An object keeps the policy it was made with.
  ComPtr<_Quill> kept = Logger(L"kept.log");
  policy.Clear();
  ASSERT_TRUE(kept);
  Write(kept.get(), kWorldText);
  EXPECT_NE(Bytes(L"kept.log").find(kWorldUtf8), std::string::npos);
}

// What an administrator mistyped counts as absent: the classic behaviour, an
// object made as always, and one line to the debugger per key and value in
// a process, however many objects read it. Each case has its own key and
// value (and none that another test of this program makes bad), since each
// is told once per process.
TEST_F(PolicyTest, BadValuesAreIgnoredAndToldOnce) {
  const DWORD one = 1;
  const DWORD hundred = 100;
  const DWORD tenYearsAndADay = 3661;
  const BYTE binary[] = {'I', 'S', 'O'};
  enum class Check { Boxes, NoHistory, Ansi, ClassicTime };
  const struct {
    const char* what;
    PolicyKey key;
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
    Check check;
  } cases[] = {
      {"Alerts as a number", PolicyKey::MachinePolicy, L"Alerts", REG_DWORD, &one, sizeof one, Check::Boxes},
      {"Alerts of an unknown word", PolicyKey::UserPolicy, L"Alerts", REG_SZ, L"Quiet", 12, Check::Boxes},
      {"KeepLogFiles beyond 99", PolicyKey::UserPreference, L"KeepLogFiles", REG_DWORD, &hundred, sizeof hundred,
       Check::NoHistory},
      {"KeepLogFiles as text", PolicyKey::MachinePreference, L"KeepLogFiles", REG_SZ, L"3", 4, Check::NoHistory},
      {"Alerts far too long", PolicyKey::UserPreference, L"Alerts", REG_SZ, L"Silent Silent Silent Silent Silent",
       70, Check::Boxes},
      {"Encoding without its hyphen", PolicyKey::MachinePreference, L"Encoding", REG_SZ, L"UTF8", 10, Check::Ansi},
      {"Encoding of another string type", PolicyKey::UserPolicy, L"Encoding", REG_EXPAND_SZ, L"UTF-8", 12,
       Check::Ansi},
      {"TimeStamps as bytes", PolicyKey::MachinePolicy, L"TimeStamps", REG_BINARY, binary, sizeof binary,
       Check::ClassicTime},
      {"TimeStamps with a blank", PolicyKey::MachinePreference, L"TimeStamps", REG_SZ, L"ISO 8601", 18,
       Check::ClassicTime},
      {"StartNewLogEvery of an unknown word", PolicyKey::MachinePolicy, L"StartNewLogEvery", REG_SZ, L"Daily", 12,
       Check::NoHistory},
      {"StartNewLogEvery as a number", PolicyKey::UserPreference, L"StartNewLogEvery", REG_DWORD, &one, sizeof one,
       Check::NoHistory},
      {"KeepLogFilesDays beyond 3660", PolicyKey::UserPolicy, L"KeepLogFilesDays", REG_DWORD, &tenYearsAndADay,
       sizeof tenYearsAndADay, Check::NoHistory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    policy.SetRaw(c.key, c.name, c.type, c.data, c.size);
    DebugOutputListener debugger;
    ASSERT_TRUE(debugger.Listening());
    BoxWatcher watcher;
    const std::wstring name = std::wstring(L"bad-") + std::to_wstring(&c - cases) + L".log";
    ComPtr<_Quill> first = Logger(name);
    ComPtr<_Quill> second = Logger(name);
    ASSERT_TRUE(first && second);
    ASSERT_HRESULT_SUCCEEDED(second->put_MaximumLogFileSize(200));
    Write(second.get(), LongLine(1));
    Write(second.get(), LongLine(2));  // crosses the maximum
    Write(second.get(), kWorldText);   // and again: the log holds this line alone
    Bstr missing(folder / L"nowhere.txt");
    Bstr stripped;
    ASSERT_HRESULT_SUCCEEDED(second->StripPath(missing.InOut(), stripped.put()));

    const std::vector<std::string> told = debugger.OwnMessages();
    const std::string expected = "Quillmark: the policy value " + Ansi(PolicyKeyName(c.key)) + "\\" + Ansi(c.name) +
                                 " has the wrong type or is out of range; it is ignored.\r\n";
    ASSERT_EQ(told, std::vector<std::string>{expected});
    const std::vector<std::string> lines = SplitLines(Bytes(name));
    ASSERT_EQ(lines.size(), 3u);
    switch (c.check) {
      case Check::Boxes:
        EXPECT_EQ(watcher.Boxes().size(), 1u);
        break;
      case Check::NoHistory:
        // Neither NAME.1.EXT nor a name of the calendar: the log alone.
        EXPECT_EQ(FilesNamed(L"bad-" + std::to_wstring(&c - cases) + L".*"), 1u);
        break;
      case Check::Ansi:
        EXPECT_EQ(lines[2].substr(lines[2].find(" - ") + 3), Ansi(kWorldText));
        break;
      case Check::ClassicTime:
        EXPECT_FALSE(std::regex_search(lines[2], kStamp)) << lines[2];
        break;
    }
  }
}

// A key whose ACL denies reading counts as absent: the next key in the order
// decides, so a preference can win over a policy that the component cannot
// read. It is told once per process, per key, however many objects read it.
// Each case denies another key, since each is told once per process.
TEST_F(PolicyTest, AKeyThatCannotBeReadIsToldOnceAndTheNextKeyDecides) {
  const struct {
    PolicyKey denied;
    const wchar_t* deniedValue;
    bool hasNext;
    PolicyKey next;
    bool utf8;
  } cases[] = {
      {PolicyKey::MachinePolicy, L"ANSI", true, PolicyKey::UserPreference, true},
      {PolicyKey::UserPolicy, L"ANSI", true, PolicyKey::MachinePreference, true},
      {PolicyKey::UserPreference, L"ANSI", true, PolicyKey::MachinePreference, true},
      {PolicyKey::MachinePreference, L"UTF-8", false, PolicyKey::MachinePreference, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ansi(PolicyKeyName(c.denied)));
    policy.Clear();
    policy.SetText(c.denied, L"Encoding", c.deniedValue);
    if (c.hasNext) policy.SetText(c.next, L"Encoding", L"UTF-8");
    policy.DenyReading(c.denied);
    DebugOutputListener debugger;
    ASSERT_TRUE(debugger.Listening());
    const std::wstring name = std::wstring(L"denied-") + std::to_wstring(&c - cases);
    EXPECT_EQ(WritesUtf8(name + L"-first.log"), c.utf8);
    EXPECT_EQ(WritesUtf8(name + L"-second.log"), c.utf8);
    const std::string expected = "Quillmark: the policy key " + Ansi(PolicyKeyName(c.denied)) +
                                 " cannot be read (error 5); its values are ignored.\r\n";
    EXPECT_EQ(debugger.OwnMessages(), std::vector<std::string>{expected});
  }
}

// --- the collector's values, as the component's reader takes them ----------------------------
// The reader is linked into this program (what the sender does with the
// values is the central logging tests'); its bad values are told once per
// process by this program's own copy, so each told case has a key of its own.

struct RawValue {
  PolicyKey key;
  DWORD type;
  const void* data;
  DWORD size;
};

std::vector<std::string> ToldOf(PolicyKey key, const wchar_t* name) {
  return {"Quillmark: the policy value " + Ansi(PolicyKeyName(key)) + "\\" + Ansi(name) +
          " has the wrong type or is out of range; it is ignored.\r\n"};
}

// ForwardBacklog: megabytes, looked up as every REG_DWORD is; a collector
// over UDP has no backlog, so there a good value is passed over unsaid (as
// ForwardCA is over TCP), a bad one told all the same.
TEST_F(PolicyTest, ForwardBacklogIsReadLikeEveryNumberAndKeptForStreamsOnly) {
  const DWORD zero = 0, one = 1, two = 2, three = 3, five = 5, seven = 7, most = 1024, beyond = 1025,
              all = 0xFFFFFFFF;
  const uint64_t eight = 8, megabyte = 1048576;
  const struct {
    const char* what;
    const wchar_t* forward;  // in the machine's preference; nullptr: none
    std::vector<RawValue> backlog;
    uint64_t bytes;
    std::vector<std::string> told;
  } cases[] = {
      {"0: no backlog, over the user's policy's 7", L"tcp://logs.corp.example:514",
       {{PolicyKey::MachinePolicy, REG_DWORD, &zero, 4}, {PolicyKey::UserPolicy, REG_DWORD, &seven, 4}}, 0, {}},
      {"1 MB", L"tcp://logs.corp.example:514", {{PolicyKey::UserPolicy, REG_DWORD, &one, 4}}, megabyte, {}},
      {"1,024 MB over TLS", L"tls://logs.corp.example:6514", {{PolicyKey::UserPreference, REG_DWORD, &most, 4}},
       1024 * megabyte, {}},
      {"over RELP", L"relp://logs.corp.example:2514", {{PolicyKey::MachinePreference, REG_DWORD, &two, 4}},
       2 * megabyte, {}},
      {"over RELP with TLS", L"relps://logs.corp.example:6514", {{PolicyKey::MachinePolicy, REG_DWORD, &three, 4}},
       3 * megabyte, {}},
      {"the machine's policy over the user's", L"relp://logs.corp.example:2514",
       {{PolicyKey::MachinePolicy, REG_DWORD, &five, 4}, {PolicyKey::UserPolicy, REG_DWORD, &seven, 4}},
       5 * megabyte, {}},
      {"the user's policy over the user's preference", L"tcp://logs.corp.example:514",
       {{PolicyKey::UserPolicy, REG_DWORD, &two, 4}, {PolicyKey::UserPreference, REG_DWORD, &seven, 4}},
       2 * megabyte, {}},
      {"the user's preference over the machine's", L"tcp://logs.corp.example:514",
       {{PolicyKey::UserPreference, REG_DWORD, &three, 4}, {PolicyKey::MachinePreference, REG_DWORD, &seven, 4}},
       3 * megabyte, {}},
      {"1,025 is told and the next key's value counts", L"tls://logs.corp.example:6514",
       {{PolicyKey::MachinePolicy, REG_DWORD, &beyond, 4}, {PolicyKey::UserPolicy, REG_DWORD, &seven, 4}},
       7 * megabyte, ToldOf(PolicyKey::MachinePolicy, L"ForwardBacklog")},
      {"1,025 alone is absent, and told once only", L"tcp://logs.corp.example:514",
       {{PolicyKey::MachinePolicy, REG_DWORD, &beyond, 4}}, 0, {}},
      {"text is told and the next key's value counts", L"relps://logs.corp.example:6514",
       {{PolicyKey::UserPolicy, REG_SZ, L"64", 6}, {PolicyKey::UserPreference, REG_DWORD, &two, 4}}, 2 * megabyte,
       ToldOf(PolicyKey::UserPolicy, L"ForwardBacklog")},
      {"eight bytes are told", L"relp://logs.corp.example:2514",
       {{PolicyKey::UserPreference, REG_QWORD, &eight, 8}}, 0, ToldOf(PolicyKey::UserPreference, L"ForwardBacklog")},
      {"over UDP: none, unsaid", L"udp://logs.corp.example:514", {{PolicyKey::MachinePolicy, REG_DWORD, &most, 4}}, 0,
       {}},
      {"over UDP a bad value is told", L"udp://logs.corp.example:514",
       {{PolicyKey::MachinePreference, REG_DWORD, &all, 4}}, 0,
       ToldOf(PolicyKey::MachinePreference, L"ForwardBacklog")},
      {"without Forward: none", nullptr, {{PolicyKey::UserPolicy, REG_DWORD, &five, 4}}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    if (c.forward != nullptr) policy.SetText(PolicyKey::MachinePreference, L"Forward", c.forward);
    for (const RawValue& v : c.backlog) policy.SetRaw(v.key, L"ForwardBacklog", v.type, v.data, v.size);
    DebugOutputListener debugger;
    ASSERT_TRUE(debugger.Listening());
    const Policy read = ReadAdministratorPolicy();
    const std::vector<std::string> told = debugger.OwnMessages();  // before a failure's own output
    EXPECT_EQ(read.forward.backlogBytes, c.bytes);
    EXPECT_EQ(told, c.told);
  }
}

// relp:// and relps:// as every Forward value: their hosts and ports, a bad
// one told and the next key's taken; over TLS (relps as tls) the collector's
// certificate values from wherever they are set, and a stream's longest
// message.
TEST_F(PolicyTest, RelpCollectorsAreReadAndOverTlsTakeTheCertificateValues) {
  const DWORD longest = 1048576;
  const std::string thumbprint = "9A0F3C7E21B4D85660AB12CDEF3456789ABCDEF0";
  const struct {
    const char* what;
    std::wstring machinePolicy;  // Forward; "": not set
    std::wstring userPreference;
    CollectorTransport transport;
    const char* host;
    uint16_t port;
    bool tls;
    std::vector<std::string> told;
  } cases[] = {
      {"RELP", L"relp://logs.corp.example:2514", L"", CollectorTransport::Relp, "logs.corp.example", 2514, false, {}},
      {"RELP over TLS", L"RELPS://[2001:db8::7]:6514", L"", CollectorTransport::RelpTls, "2001:db8::7", 6514, true, {}},
      {"TLS", L"tls://10.0.0.7:6514", L"", CollectorTransport::Tls, "10.0.0.7", 6514, true, {}},
      {"TCP", L"tcp://10.0.0.7:514", L"", CollectorTransport::Tcp, "10.0.0.7", 514, false, {}},
      {"a bad RELP collector, then a good one", L"relps://logs.corp.example", L"relps://logs.corp.example:6514",
       CollectorTransport::RelpTls, "logs.corp.example", 6514, true, ToldOf(PolicyKey::MachinePolicy, L"Forward")},
  };
  CollectorTls expected;
  expected.caFile = u"C:\\certs\\ca.pem";
  expected.serverName = "logs.corp.example";
  expected.clientCertificate = thumbprint;
  expected.silentAlerts = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    if (!c.machinePolicy.empty()) policy.SetText(PolicyKey::MachinePolicy, L"Forward", c.machinePolicy);
    if (!c.userPreference.empty()) policy.SetText(PolicyKey::UserPreference, L"Forward", c.userPreference);
    policy.SetText(PolicyKey::UserPolicy, L"ForwardCA", L"C:\\certs\\ca.pem");
    policy.SetText(PolicyKey::UserPreference, L"ForwardServerName", L"logs.corp.example");
    policy.SetText(PolicyKey::MachinePreference, L"ForwardClientCertificate",
                   L"9a 0f 3c 7e 21 b4 d8 56 60 ab 12 cd ef 34 56 78 9a bc de f0");
    policy.SetText(PolicyKey::MachinePreference, L"Alerts", L"Silent");
    policy.SetNumber(PolicyKey::MachinePolicy, L"ForwardMaxMessage", longest);
    DebugOutputListener debugger;
    ASSERT_TRUE(debugger.Listening());
    const Collector read = ReadAdministratorPolicy().forward;
    const std::vector<std::string> told = debugger.OwnMessages();  // before a failure's own output
    EXPECT_EQ(read.transport, c.transport);
    EXPECT_EQ(read.host, c.host);
    EXPECT_EQ(read.port, c.port);
    EXPECT_EQ(read.maxMessage, longest) << "a stream's longest";
    EXPECT_EQ(read.tls == expected, c.tls);
    if (!c.tls) {
      // The certificate values left empty; Alerts = Silent reaches every
      // collector's problems.
      CollectorTls silentOnly;
      silentOnly.silentAlerts = true;
      EXPECT_TRUE(read.tls == silentOnly) << "left empty";
    }
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace quillmark::test
