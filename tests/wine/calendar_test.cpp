// History by the calendar on real files under Wine, with the clock moved by
// the test: the core and the real host services (Win32Host) in this
// program, behind a host that hands out the test's moment for "now" and the
// test's policy, and passes every other call to the real host. The files'
// times, the local days (TZ=Europe/Berlin, set by CTest), the renames, the
// listing and the deletions are the product's own. Nothing of this reaches
// the shipped DLL: the moved clock is this program's.
//
// Day, week and month boundaries in local time, daylight saving time, the
// clock set back, retention by days and count among files of other names, a
// viewer holding the log at the change, and processes writing across
// midnight (with one policy, and with mixed ones). The program is also its
// own writer process (--calendar-writer) and the single write of the zone
// script (--calendar-write, tests/wine/calendar-zones.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/doubles/ForwardingHost.h"
#include "history/LogCalendar.h"
#include "host/win32/Win32Host.h"
#include "logger/Quill.h"
#include "tests/wine/support/DebugOutput.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"
#include "tests/wine/support/WriterLines.h"

namespace quillmark::test {
namespace {

constexpr int64_t kMillisecond = 10000;
constexpr int64_t kSecond = 1000 * kMillisecond;

int64_t Ticks(const FILETIME& file) {
  return static_cast<int64_t>((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}
FILETIME FileTime(int64_t moment) {
  return FILETIME{static_cast<DWORD>(moment), static_cast<DWORD>(static_cast<uint64_t>(moment) >> 32)};
}

// The moment of a local time of this process's zone, by the platform's own
// conversion from local time to UTC (the product converts the other way).
int64_t Local(int year, int month, int day, int hour, int minute, int second = 0, int millisecond = 0) {
  SYSTEMTIME local{static_cast<WORD>(year),   static_cast<WORD>(month),  0, static_cast<WORD>(day),
                   static_cast<WORD>(hour),   static_cast<WORD>(minute), static_cast<WORD>(second),
                   static_cast<WORD>(millisecond)};
  SYSTEMTIME utc{};
  FILETIME file{};
  EXPECT_TRUE(::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && ::SystemTimeToFileTime(&utc, &file));
  return Ticks(file);
}
int64_t Utc(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME utc{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                 static_cast<WORD>(hour), static_cast<WORD>(minute), 0, 0};
  FILETIME file{};
  EXPECT_TRUE(::SystemTimeToFileTime(&utc, &file));
  return Ticks(file);
}

// The test's clock and policy in front of the real host: the clock stands at
// a moment, or runs moved by an offset (the same in every process of a run).
class MovedClock final : public ForwardingHost, public EventRaiser {
 public:
  MovedClock(HostServices& real, const Policy& policy) noexcept : ForwardingHost(real), policy_(policy) {}
  void StandAt(int64_t moment) noexcept { standing_ = moment; }
  void RunMovedBy(int64_t offset) noexcept {
    standing_.reset();
    offset_ = offset;
  }
  int64_t CurrentMoment() override { return standing_ ? *standing_ : Inner().CurrentMoment() + offset_; }
  Policy ReadPolicy() override { return policy_; }
  void RaiseEvent(QuillEvent event, int16_t*) override {
    ++(event == QuillEvent::SuccessfulWriteToLogFile ? successes : failures);
  }
  int successes = 0;
  int failures = 0;

 private:
  Policy policy_;
  std::optional<int64_t> standing_;
  int64_t offset_ = 0;
};

Policy Every(LogPeriod period, int keptFiles = 0, int keptDays = 0) {
  Policy policy;
  policy.startNewLogEvery = period;
  policy.keptLogFiles = keptFiles;
  policy.keptLogDays = keptDays;
  return policy;
}

Text Narrowed(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }

// One logger of this process on a log, as a host program holds one.
class Logger {
 public:
  Logger(const std::wstring& log, const Policy& policy, int32_t maximum = 2000000) : clock_(real_, policy) {
    quill_.put_LogFileName(Narrowed(log));
    quill_.put_MaximumLogFileSize(maximum);
  }
  ~Logger() { Win32Host::ThreadDetach(); }
  void WriteAt(int64_t moment, const std::wstring& text) {
    clock_.StandAt(moment);
    Write(text);
  }
  void Write(const std::wstring& text) { quill_.WriteEventToLogFile(Narrowed(text)); }
  void RunMovedBy(int64_t offset) { clock_.RunMovedBy(offset); }
  int64_t Now() { return clock_.CurrentMoment(); }
  int Successes() const { return clock_.successes; }
  int Failures() const { return clock_.failures; }

 private:
  Win32Host real_{::GetModuleHandleW(nullptr)};
  MovedClock clock_;
  Quill quill_{clock_, clock_};
};

// A writer's line, with the moment its writer read just before the write:
// the write reads its own moment later, and before the writer's next line.
std::wstring TimedLine(int writer, int line, int64_t before) {
  return WriterLineText(writer, line) + L" @" + std::to_wstring(before);
}

// --calendar-writer LOG FIRST THREADS LINES OFFSET EVERY KEPT MAXIMUM GO: the
// writers FIRST, FIRST + 1 ... of the multi-process runs, one per thread of
// this process, each with its own logger; exits 0 when every write of every
// thread reported success.
// --calendar-write LOG MOMENT TEXT: one write at a fixed moment, every day.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() == 4 && arguments[0] == L"--calendar-write") {
    Logger logger(arguments[1], Every(LogPeriod::Day));
    logger.WriteAt(std::stoll(arguments[2]), arguments[3]);
    ::ExitProcess(logger.Successes() == 1 && logger.Failures() == 0 ? 0 : 2);
  }
  if (arguments.size() != 10 || arguments[0] != L"--calendar-writer") return 0;
  const int first = std::stoi(arguments[2]);
  const int threads = std::stoi(arguments[3]);
  const int lines = std::stoi(arguments[4]);
  const int64_t offset = std::stoll(arguments[5]);
  const Policy policy = Every(static_cast<LogPeriod>(std::stoi(arguments[6])), std::stoi(arguments[7]));
  const int32_t maximum = std::stoi(arguments[8]);
  UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, arguments[9].c_str()));
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, writer = first + t] {
      Logger logger(arguments[1], policy, maximum);
      logger.RunMovedBy(offset);
      if (go) ::WaitForSingleObject(go.get(), INFINITE);
      for (int line = 1; line <= lines; ++line) logger.Write(TimedLine(writer, line, logger.Now()));
      if (logger.Successes() != lines || logger.Failures() != 0) ++failed;
    });
  }
  for (std::thread& writer : writers) writer.join();
  ::ExitProcess(failed == 0 ? 0 : 2);
}

// Runs before GoogleTest's main: a writer never reaches the tests.
const int kWriterChecked = RunWriterIfAsked();

int64_t LastWritten(const std::wstring& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  FILETIME written{};
  EXPECT_TRUE(file && ::GetFileTime(file.get(), nullptr, nullptr, &written));
  return Ticks(written);
}
void SetLastWritten(const std::wstring& path, int64_t moment) {
  UniqueHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  const FILETIME written = FileTime(moment);
  ASSERT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &written));
}

// The names of the folder's files and folders, sorted.
std::vector<std::string> Names(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Ansi(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The event texts of a file, after " - ", and whether it begins with one
// header and holds no other.
struct Contents {
  std::vector<std::string> events;
  bool oneHeader = false;
};
Contents Read(const std::wstring& path) {
  Contents contents;
  const std::vector<std::string> lines = SplitLines(ReadFileBytes(path));
  int headers = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Quillmark Logfile started ", 0) == 0) {
      headers += i == 0 ? 1 : 2;
    } else if (!lines[i].empty()) {
      const size_t dash = lines[i].find(" - ");
      contents.events.push_back(dash == std::string::npos ? "(malformed) " + lines[i] : lines[i].substr(dash + 3));
    }
  }
  contents.oneHeader = headers == 1;
  return contents;
}
std::vector<std::string> Events(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

class CalendarTest : public ::testing::Test {
 protected:
  std::wstring Log() const { return folder_ / L"cal.log"; }
  std::wstring In(const std::wstring& name) const { return folder_ / name; }
  void PutLog(const std::string& bytes, int64_t lastWritten) {
    ASSERT_TRUE(WriteFileBytes(Log(), bytes));
    SetLastWritten(Log(), lastWritten);
  }
  TempFolder folder_;
};

TEST_F(CalendarTest, TheBoundariesOfDaysWeeksAndMonthsAreThoseOfLocalTime) {
  const struct {
    const char* what;
    LogPeriod every;
    int64_t before;  // the file's last write
    int64_t after;   // the next write
    const wchar_t* kept;  // none: the line goes on in the file
  } cases[] = {
      {"the last millisecond of a day", LogPeriod::Day, Local(2026, 12, 25, 0, 0), Local(2026, 12, 25, 23, 59, 59, 999),
       nullptr},
      {"local midnight", LogPeriod::Day, Local(2026, 12, 25, 23, 59, 59, 999), Local(2026, 12, 26, 0, 0),
       L"cal.2026-12-25.log"},
      // 23:00 UTC on the 31st is midnight here: the day of UTC is not the day.
      {"UTC's day is not the local one", LogPeriod::Day, Utc(2026, 12, 31, 22, 59), Utc(2026, 12, 31, 23, 0),
       L"cal.2026-12-31.log"},
      {"the new year", LogPeriod::Day, Local(2026, 12, 31, 23, 59, 59, 999), Local(2027, 1, 1, 0, 0),
       L"cal.2026-12-31.log"},
      {"a leap day", LogPeriod::Day, Local(2028, 2, 29, 12, 0), Local(2028, 3, 1, 0, 0, 0, 1), L"cal.2028-02-29.log"},
      {"Sunday night", LogPeriod::Week, Local(2026, 12, 27, 23, 59, 59, 999), Local(2026, 12, 28, 0, 0),
       L"cal.2026-W52.log"},
      {"week 53 across the new year", LogPeriod::Week, Local(2026, 12, 28, 0, 0), Local(2027, 1, 3, 23, 59), nullptr},
      {"week 53 ends", LogPeriod::Week, Local(2027, 1, 3, 23, 59), Local(2027, 1, 4, 0, 1), L"cal.2026-W53.log"},
      {"December 30th is in next year's week", LogPeriod::Week, Local(2024, 12, 29, 12, 0), Local(2024, 12, 30, 12, 0),
       L"cal.2024-W52.log"},
      {"the end of April", LogPeriod::Month, Local(2026, 4, 30, 23, 59, 59, 999), Local(2026, 5, 1, 0, 0),
       L"cal.2026-04.log"},
      {"February of a leap year", LogPeriod::Month, Local(2028, 2, 29, 23, 30), Local(2028, 3, 1, 0, 30),
       L"cal.2028-02.log"},
      {"within a month", LogPeriod::Month, Local(2028, 2, 1, 0, 0), Local(2028, 2, 29, 23, 59), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(folder_.Path());
    PutLog("old\r\n", c.before);
    Logger logger(Log(), Every(c.every));
    logger.WriteAt(c.after, L"x");
    EXPECT_EQ(logger.Successes(), 1);
    if (c.kept) {
      EXPECT_EQ(Names(folder_.Path()), (std::vector<std::string>{Ansi(c.kept), "cal.log"}));
      EXPECT_EQ(ReadFileBytes(In(c.kept)), "old\r\n");
      const Contents now = Read(Log());
      EXPECT_TRUE(now.oneHeader);
      EXPECT_EQ(now.events, Events({"x"}));
    } else {
      EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"cal.log"});
      EXPECT_EQ(SplitLines(ReadFileBytes(Log())).size(), 2u) << "appended";
    }
    EXPECT_EQ(LastWritten(Log()), c.after) << "the file tells the writer's clock";
  }
}

// A file's moment is read with the offset in force at that moment: a file
// last written on a summer night is of that night's day all year round.
// Daylight saving time begins and ends within a day: no period ends then.
TEST_F(CalendarTest, DaylightSavingTimeMovesNoFileIntoAnotherDay) {
  // 00:30 summer time on July 2nd is 22:30 UTC on July 1st.
  PutLog("old\r\n", Local(2026, 7, 2, 0, 30));
  {
    Logger logger(Log(), Every(LogPeriod::Day));
    logger.WriteAt(Local(2026, 7, 2, 1, 30), L"summer");
  }
  EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"cal.log"});

  EmptyFolder(folder_.Path());
  PutLog("2:30:00 AM - old\r\n", Utc(2026, 10, 25, 0, 30));  // 02:30 summer time on October 25th
  Logger logger(Log(), Every(LogPeriod::Day));
  logger.WriteAt(Utc(2026, 10, 25, 1, 30), L"02:30 again, winter time");
  logger.WriteAt(Utc(2026, 10, 25, 22, 59), L"23:59 winter time");
  EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"cal.log"});
  logger.WriteAt(Utc(2026, 10, 25, 23, 0), L"midnight");
  EXPECT_EQ(Read(In(L"cal.2026-10-25.log")).events, Events({"old", "02:30 again, winter time", "23:59 winter time"}));
  // Spring: 02:00 becomes 03:00.
  logger.WriteAt(Utc(2027, 3, 28, 0, 59), L"01:59 winter time");
  logger.WriteAt(Utc(2027, 3, 28, 1, 0), L"03:00 summer time");
  logger.WriteAt(Utc(2027, 3, 28, 21, 59), L"23:59 summer time");
  logger.WriteAt(Utc(2027, 3, 28, 22, 0), L"midnight in summer");
  EXPECT_EQ(Read(In(L"cal.2026-10-26.log")).events, Events({"midnight"}));
  EXPECT_EQ(Read(In(L"cal.2027-03-28.log")).events,
            Events({"01:59 winter time", "03:00 summer time", "23:59 summer time"}));
  EXPECT_EQ(Read(Log()).events, Events({"midnight in summer"}));
  EXPECT_EQ(logger.Successes(), 7);
}

// The clock set back over midnight and forward again, and names that are
// taken by other programs: nothing is written over, every line is there once.
TEST_F(CalendarTest, AClockSetBackAndTakenNamesOverwriteNoKeptFile) {
  ASSERT_TRUE(WriteFileBytes(In(L"cal.2026-12-24.log"), "a copy\r\n"));
  Logger logger(Log(), Every(LogPeriod::Day), 120);
  logger.WriteAt(Local(2026, 12, 24, 23, 58), L"1 on the 24th");
  logger.WriteAt(Local(2026, 12, 25, 0, 2), L"2 on the 25th");
  logger.WriteAt(Local(2026, 12, 24, 23, 59), L"3 on the 24th again");
  logger.WriteAt(Local(2026, 12, 25, 0, 1), L"4 on the 25th again, a line long enough to cross the maximum");
  logger.WriteAt(Local(2026, 12, 25, 0, 3), L"5 after a restart by size");
  logger.WriteAt(Local(2026, 12, 26, 0, 1), L"6 on the 26th");
  EXPECT_EQ(ReadFileBytes(In(L"cal.2026-12-24.log")), "a copy\r\n");
  EXPECT_EQ(Read(In(L"cal.2026-12-24.1.log")).events, Events({"1 on the 24th"}));
  EXPECT_EQ(Read(In(L"cal.2026-12-25.log")).events, Events({"2 on the 25th"}));
  EXPECT_EQ(Read(In(L"cal.2026-12-24.2.log")).events, Events({"3 on the 24th again"}));
  EXPECT_EQ(Read(In(L"cal.2026-12-25.1.log")).events,
            Events({"4 on the 25th again, a line long enough to cross the maximum"}));
  EXPECT_EQ(Read(In(L"cal.2026-12-25.2.log")).events, Events({"5 after a restart by size"}));
  EXPECT_EQ(Read(Log()).events, Events({"6 on the 26th"}));
  EXPECT_EQ(Names(folder_.Path()),
            (std::vector<std::string>{"cal.2026-12-24.1.log", "cal.2026-12-24.2.log", "cal.2026-12-24.log",
                                      "cal.2026-12-25.1.log", "cal.2026-12-25.2.log", "cal.2026-12-25.log",
                                      "cal.log"}));
  EXPECT_EQ(logger.Successes(), 6);
}

// Retention by days and count together, among files of every other name;
// the platform's names know no case, and a file that cannot be deleted
// stays.
TEST_F(CalendarTest, RetentionDeletesOnlyTheLogsDueKeptFiles) {
  const std::vector<std::wstring> others = {
      L"cal.1.log", L"cal.2.log", L"cal.2026-01-01.log.bak", L"other.2026-01-01.log", L"cal.2026-01-01.txt",
      L"calx.2026-01-01.log", L"cal.2026-13-01.log", L"cal.2026-01-01.01.log", L"cal.2026-W54.log",
      L"cal.log.2026-01-01", L"cal 2026-01-01.log", L"readme.txt"};
  for (const std::wstring& name : others) ASSERT_TRUE(WriteFileBytes(In(name), "other\r\n"));
  ASSERT_TRUE(::CreateDirectoryW(In(L"cal.2026-01-02.log").c_str(), nullptr));
  for (const wchar_t* name : {L"cal.2026-11-20.log", L"CAL.2026-11-21.LOG", L"cal.2026-11-25.log",
                              L"cal.2026-11-25.1.log", L"cal.2026-12-20.log", L"cal.2026-W40.log", L"cal.2026-10.log",
                              L"cal.2026-11-22.log"}) {
    ASSERT_TRUE(WriteFileBytes(In(name), "kept\r\n"));
  }
  ASSERT_TRUE(::SetFileAttributesW(In(L"cal.2026-11-22.log").c_str(), FILE_ATTRIBUTE_READONLY));
  PutLog("the 24th\r\n", Local(2026, 12, 24, 12, 0));
  Logger logger(Log(), Every(LogPeriod::Day, /*keptFiles=*/3, /*keptDays=*/30));
  logger.WriteAt(Local(2026, 12, 25, 8, 0), L"x");
  // Older than 30 days: October, week 40, November 20th to 22nd (the 22nd is
  // read-only and stays). Of what is left, the newest 3 stay: the 25th's .1
  // (its oldest) goes too.
  std::vector<std::string> expected;
  for (const std::wstring& name : others) expected.push_back(Ansi(name));
  for (const char* name : {"cal.2026-01-02.log", "cal.2026-11-22.log", "cal.2026-11-25.log", "cal.2026-12-20.log",
                           "cal.2026-12-24.log", "cal.log"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder_.Path()), expected);
  for (const std::wstring& name : others) EXPECT_EQ(ReadFileBytes(In(name)), "other\r\n") << Ansi(name);
  ::SetFileAttributesW(In(L"cal.2026-11-22.log").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What Quillmark told the debugger (GoogleTest tells it of failures too).
std::vector<std::string> Told(const DebugOutputListener& debugger) {
  std::vector<std::string> told;
  for (const std::string& message : debugger.OwnMessages()) {
    if (message.rfind("Quillmark: ", 0) == 0) told.push_back(message);
  }
  return told;
}

// Links made from Linux in the log's folder, named like kept files: to files
// and a folder outside it, to a file in a folder within it, to the log
// itself, and to nothing; one named for the day that is kept (the file takes
// the next name), one for a day after it. Retention by days and
// by count deletes the due plain file and leaves every link alone, with its
// target; a link never counts as a kept file (the newest one would push the
// file kept now out). Each link that retention met is told once to the
// debugger's output, however often it meets it. Under Wine a link to nothing
// is no name at all: nothing can meet it.
TEST_F(CalendarTest, RetentionLeavesLinksAndWhatTheyNameAlone) {
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening()) << "another listener is running";
  const struct {
    const char* what;
    Policy policy;
    std::vector<std::string> told;  // the links that retention meets
  } variants[] = {
      {"KeepLogFilesDays = 1", Every(LogPeriod::Day, 0, 1),
       {"cal.2020-01-05.log", "cal.2020-01-06.log", "cal.2020-01-07.log", "cal.2020-01-08.log",
        "cal.2020-01-10.log", "cal.2026-12-24.log"}},
      {"KeepLogFiles = 1", Every(LogPeriod::Day, 1, 0),
       {"cal.2020-01-05.log", "cal.2020-01-06.log", "cal.2020-01-07.log", "cal.2020-01-08.log",
        "cal.2020-01-10.log", "cal.2026-12-24.log", "cal.2026-12-31.log"}},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    debugger.Clear();
    TempFolder outside;
    TempFolder logs;  // a folder of its own: its links are told anew
    const std::wstring log = logs / L"cal.log";
    ASSERT_TRUE(WriteFileBytes(outside / L"a.txt", "target a\r\n"));
    ASSERT_TRUE(WriteFileBytes(outside / L"b.txt", "target b\r\n"));
    ASSERT_TRUE(WriteFileBytes(outside / L"e.txt", "target e\r\n"));
    ASSERT_TRUE(WriteFileBytes(outside / L"f.txt", "target f\r\n"));
    ASSERT_TRUE(::CreateDirectoryW((outside / L"folder").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outside / L"folder\\c.txt", "target c\r\n"));
    ASSERT_TRUE(::CreateDirectoryW((logs / L"sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(logs / L"sub\\d.log", "target d\r\n"));
    const std::vector<std::pair<std::wstring, std::wstring>> targets = {
        {outside / L"a.txt", L"target a\r\n"},
        {outside / L"b.txt", L"target b\r\n"},
        {outside / L"folder\\c.txt", L"target c\r\n"},
        {logs / L"sub\\d.log", L"target d\r\n"},
        {outside / L"e.txt", L"target e\r\n"},
        {outside / L"f.txt", L"target f\r\n"}};
    const std::string outsideName = UnixPath(outside.Path()).substr(UnixPath(outside.Path()).rfind('/') + 1);
    const std::vector<std::pair<std::wstring, std::string>> links = {
        {L"cal.2020-01-05.log", UnixPath(outside / L"a.txt")},
        {L"cal.2020-01-06.log", "../" + outsideName + "/b.txt"},
        {L"cal.2020-01-07.log", UnixPath(outside / L"folder")},
        {L"cal.2020-01-08.log", "sub/d.log"},
        {L"cal.2020-01-09.log", UnixPath(outside.Path()) + "/nothing"},
        {L"cal.2020-01-10.log", "cal.log"},
        {L"cal.2026-12-24.log", UnixPath(outside / L"f.txt")},
        {L"cal.2026-12-31.log", UnixPath(outside / L"e.txt")}};
    for (const auto& [name, text] : links) ASSERT_TRUE(MakeUnixLink(text, logs / name)) << Ansi(name);
    ASSERT_TRUE(WriteFileBytes(logs / L"cal.2020-01-01.log", "due\r\n"));
    ASSERT_TRUE(WriteFileBytes(log, "the 24th\r\n"));
    SetLastWritten(log, Local(2026, 12, 24, 12, 0));

    Logger logger(log, v.policy);
    logger.WriteAt(Local(2026, 12, 25, 8, 0), L"the 25th");
    logger.WriteAt(Local(2026, 12, 26, 8, 0), L"the 26th");  // meets the links again
    EXPECT_EQ(logger.Successes(), 2);

    int deleted = 0;
    for (const auto& [path, bytes] : targets) {
      const bool there = ReadFileBytes(path) == Ansi(bytes);
      deleted += there ? 0 : 1;
      EXPECT_TRUE(there) << "the target " << Ansi(path) << " is gone or changed";
    }
    int linksLeft = 0;
    for (const auto& [name, text] : links) {
      const bool stays = UnixLinkText(logs / name) == text;
      linksLeft += stays ? 1 : 0;
      EXPECT_TRUE(stays) << Ansi(name) << " is no longer the link it was";
    }
    std::printf("[figures] %s: %d of %zu targets deleted, %d of %zu links left\n", v.what, deleted, targets.size(),
                linksLeft, links.size());
    std::fflush(stdout);
    EXPECT_FALSE(FileExists(logs / L"cal.2020-01-01.log")) << "the due plain file stays";
    // On the 26th the 24th's file (kept beside the link of its name) is due
    // by days (older than one day) and by count (the 25th's is the newest
    // kept file, whatever links are newer).
    EXPECT_FALSE(FileExists(logs / L"cal.2026-12-24.1.log"));
    EXPECT_EQ(Read(logs / L"cal.2026-12-25.log").events, Events({"the 25th"})) << "the newest kept file went";
    EXPECT_EQ(Read(log).events, Events({"the 26th"}));

    std::vector<std::string> told;
    for (const std::string& message : Told(debugger)) {
      const std::string prefix = "Quillmark: " + Ansi(logs.Path()) + "\\";
      const std::string rest = " is not a plain file of the log's folder (a link, a folder or a file elsewhere); "
                               "the log's history leaves it alone.\r\n";
      ASSERT_TRUE(message.rfind(prefix, 0) == 0 && message.size() > prefix.size() + rest.size() &&
                  message.compare(message.size() - rest.size(), rest.size(), rest) == 0)
          << message;
      told.push_back(message.substr(prefix.size(), message.size() - prefix.size() - rest.size()));
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, v.told) << "each link met once, told once";
  }
}

// The same for the NAME.N.EXT history (KeepLogFiles without the calendar):
// a rotation renames no link and renames nothing over one. A link among the
// earlier names ends the history before it; one at the first name leaves
// the log unrotated (it grows, as when the platform refuses a rename).
TEST_F(CalendarTest, ANumberedHistoryLeavesLinksAndWhatTheyNameAlone) {
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening()) << "another listener is running";
  const struct {
    const char* what;
    int kept;
    const wchar_t* link;
    std::vector<std::string> first;  // the events of cal.1.log, if it is a file
    std::vector<std::string> log;    // of cal.log
  } cases[] = {
      {"a link at the second of three names", 3, L"cal.2.log", {"two"}, {"three"}},
      {"a link at the first of two names", 2, L"cal.1.log", {}, {"one", "two", "three"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    debugger.Clear();
    TempFolder outside;
    TempFolder logs;
    const std::wstring log = logs / L"cal.log";
    ASSERT_TRUE(WriteFileBytes(outside / L"a.txt", "target a\r\n"));
    const std::string text = UnixPath(outside / L"a.txt");
    ASSERT_TRUE(MakeUnixLink(text, logs / c.link));
    Logger logger(log, Every(LogPeriod::Never, c.kept), 20);  // every write after the first restarts the log
    for (const wchar_t* line : {L"one", L"two", L"three"}) logger.Write(line);
    EXPECT_EQ(logger.Successes(), 3);
    const bool targetStays = ReadFileBytes(outside / L"a.txt") == "target a\r\n";
    const bool linkStays = UnixLinkText(logs / c.link) == text;
    std::printf("[figures] numbered history, %s: target %s, link %s\n", c.what, targetStays ? "kept" : "lost",
                linkStays ? "left" : "gone");
    std::fflush(stdout);
    EXPECT_TRUE(targetStays);
    EXPECT_TRUE(linkStays);
    if (!c.first.empty()) {
      EXPECT_EQ(Read(logs / L"cal.1.log").events, c.first);
    }
    EXPECT_EQ(Read(log).events, c.log);
    EXPECT_FALSE(FileExists(logs / L"cal.3.log")) << "the history went past the link";
    const std::string told = "Quillmark: " + Ansi(logs / c.link) +
                             " is not a plain file of the log's folder (a link, a folder or a file elsewhere); "
                             "the log's history leaves it alone.\r\n";
    EXPECT_EQ(Told(debugger), std::vector<std::string>{told});
  }
}

// A viewer holds the log without delete sharing at midnight: the lines go
// to the file, which stays of its day, and the change is made at the first
// write after it let go.
TEST_F(CalendarTest, AViewerHoldingTheLogAtTheChangeLosesNothing) {
  PutLog("11:00:00 PM - old\r\n", Local(2026, 12, 24, 23, 0));
  Logger logger(Log(), Every(LogPeriod::Day));
  {
    UniqueHandle viewer(::CreateFileW(Log().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(viewer);
    logger.WriteAt(Local(2026, 12, 25, 0, 5), L"while viewed");
    logger.WriteAt(Local(2026, 12, 25, 0, 6), L"still viewed");
    EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"cal.log"});
    EXPECT_EQ(LastWritten(Log()), Local(2026, 12, 24, 23, 0)) << "still the 24th's";
  }
  logger.WriteAt(Local(2026, 12, 25, 0, 7), L"let go");
  EXPECT_EQ(Read(In(L"cal.2026-12-24.log")).events, Events({"old", "while viewed", "still viewed"}));
  EXPECT_EQ(Read(Log()).events, Events({"let go"}));
  EXPECT_EQ(logger.Successes(), 3);
}

// --- several processes across midnight ---------------------------------------------

struct RunFigures {
  int files = 0;
  int filesNotBegunByOneHeader = 0;
  int malformed = 0;
  int duplicated = 0;
  int outOfOrder = 0;
  int missing = 0;
  int eventLines = 0;
  int linesBefore = 0;  // in files of a period that ended at midnight
  int linesAfter = 0;   // in files of one that began then
  int linesAcross = 0;  // in files of a week across it
  int keptAtTheChange = 0;  // files kept when such a period ended
  int wrongPeriod = 0;      // lines written after midnight in a file before it, or the other way round
  std::string Describe() const {
    char text[480];
    std::snprintf(text, sizeof text,
                  "%d files (%d kept at the change), %d not begun by exactly one header, %d malformed, %d duplicated, "
                  "%d out of the names' order, %d missing, %d in another period's file; %d event lines: %d in files "
                  "before midnight, %d after, %d in a week across it",
                  files, keptAtTheChange, filesNotBegunByOneHeader, malformed, duplicated, outOfOrder, missing,
                  wrongPeriod, eventLines, linesBefore, linesAfter, linesAcross);
    return text;
  }
};

// Each file of the folder once, oldest first where the names tell the order:
// by period, within one by number, the file kept at its end last.
std::vector<std::wstring> OldestFirst(const std::wstring& folder, const std::wstring& log) {
  std::vector<KeptLogFile> kept;
  for (const std::string& name : Names(folder)) {
    const std::wstring wide(name.begin(), name.end());
    if (std::optional<KeptLogFile> file = KeptFileOf(Narrowed(log), Narrowed(wide))) kept.push_back(*file);
  }
  std::sort(kept.begin(), kept.end(), [](const KeptLogFile& a, const KeptLogFile& b) {
    const auto rank = [](const KeptLogFile& f) { return f.number == 0 ? 1 << 30 : f.number; };
    if (a.period.firstDay != b.period.firstDay) return a.period.firstDay < b.period.firstDay;
    return rank(a) < rank(b);
  });
  std::vector<std::wstring> files;
  for (const KeptLogFile& file : kept) files.push_back(folder + L"\\" + std::wstring(file.name.begin(), file.name.end()));
  files.push_back(log);
  return files;
}

// `log` is the current file; a kept one is before midnight when its period
// ended with New Year's Eve (a day's or December's), after when it began on
// New Year's Day, and across it otherwise (week 53).
RunFigures Judge(const std::vector<std::wstring>& files, const std::wstring& log, int writers, int lines) {
  const int64_t newYear = DayNumber(CivilDate{2027, 1, 1});
  const int64_t midnight = Local(2027, 1, 1, 0, 0);
  RunFigures figures;
  WriterLines written(writers, lines);
  // Per writer and line: the moment read before it, and the side of
  // midnight of the file it is in (0: a week across it, or not found).
  std::vector<std::vector<int64_t>> before(writers + 1, std::vector<int64_t>(lines + 2, INT64_MAX));
  std::vector<std::vector<int>> side(writers + 1, std::vector<int>(lines + 2, 0));
  for (const std::wstring& path : files) {
    ++figures.files;
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    const std::optional<KeptLogFile> kept = KeptFileOf(Narrowed(log), Narrowed(name));
    int fileSide = 0;
    int* count = &figures.linesAcross;
    if (path == log || (kept && kept->period.firstDay >= newYear)) {
      fileSide = 2;
      count = &figures.linesAfter;
    } else if (kept && kept->period.lastDay == newYear - 1) {
      fileSide = 1;
      count = &figures.linesBefore;
      if (kept->number == 0) ++figures.keptAtTheChange;
    }
    const LogFileLines file = SortLogFileLines(ReadFileBytes(path));
    for (const std::string& line : file.others) {
      ++*count;
      // "TIME - W1 L2 text @moment": the writer's line, and its moment.
      const size_t at = line.rfind(" @");
      int w = 0;
      int l = 0;
      if (at == std::string::npos || !written.Count(line.substr(0, at)) ||
          std::sscanf(line.c_str() + line.find(" - ") + 3, "W%d L%d", &w, &l) != 2 || w < 1 || w > writers ||
          l < 1 || l > lines) {
        ++figures.malformed;
        continue;
      }
      before[w][l] = std::stoll(line.substr(at + 2));
      side[w][l] = fileSide;
    }
    if (!file.OneHeaderFirst()) ++figures.filesNotBegunByOneHeader;
  }
  // A line read its moment after its writer's `before` and before the
  // writer's next line's `before`.
  for (int w = 1; w <= writers; ++w) {
    for (int l = 1; l <= lines; ++l) {
      if (side[w][l] == 1 && before[w][l] >= midnight) ++figures.wrongPeriod;
      if (side[w][l] == 2 && l < lines && before[w][l + 1] < midnight) ++figures.wrongPeriod;
    }
  }
  figures.eventLines = written.EventLines();
  figures.duplicated = written.Duplicated();
  figures.outOfOrder = written.OutOfOrder();
  for (int w = 1; w <= writers; ++w) {
    const auto [inside, atEnd] = written.MissingFrom(w, 1);
    figures.missing += inside + atEnd;
  }
  return figures;
}

struct WriterPolicy {
  LogPeriod every;
  int kept;
};

// Processes writing one log with a small maximum while the moved clock
// passes local midnight of New Year's Eve (the same offset in every one).
RunFigures RunAcrossMidnight(const TempFolder& folder, const std::vector<WriterPolicy>& policies, int lines,
                             const char* what, int threads = 1) {
  const bool oneRule = std::all_of(policies.begin(), policies.end(),
                                   [&](const WriterPolicy& p) { return p.every == policies[0].every; });
  const std::wstring log = folder / L"cal.log";
  const std::wstring go = L"Local\\quillmark-calendar-go-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(::GetTickCount64());
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  EXPECT_TRUE(goEvent);
  // Midnight comes 0.8 s after the go.
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t offset = Local(2027, 1, 1, 0, 0) - (Ticks(now) + 300 * kMillisecond + 800 * kMillisecond);
  std::vector<UniqueHandle> children;
  for (size_t w = 0; w < policies.size(); ++w) {
    children.push_back(StartSelf(L"--calendar-writer \"" + log + L"\" " + std::to_wstring(w * threads + 1) + L" " +
                                 std::to_wstring(threads) + L" " + std::to_wstring(lines) + L" " +
                                 std::to_wstring(offset) + L" " +
                                 std::to_wstring(static_cast<int>(policies[w].every)) + L" " +
                                 std::to_wstring(policies[w].kept) + L" 32768 " + go));
    EXPECT_TRUE(children.back()) << "CreateProcessW: " << ::GetLastError();
  }
  ::Sleep(300);  // the children wait on the event once they are made
  const ULONGLONG start = ::GetTickCount64();
  ::SetEvent(goEvent.get());
  for (auto& child : children) EXPECT_EQ(WaitForExit(child), 0u) << "a writer saw anything but success";
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  // With one rule the names give the files' order; with several, the
  // writers' own order is not asked of them across files of other rules.
  std::vector<std::wstring> files;
  if (oneRule) {
    files = OldestFirst(folder.Path(), log);
  } else {
    for (const std::string& name : Names(folder.Path())) files.push_back(folder / std::wstring(name.begin(), name.end()));
  }
  EXPECT_EQ(files.size(), Names(folder.Path()).size()) << "a file of another name";
  const RunFigures figures = Judge(files, log, static_cast<int>(policies.size()) * threads, lines);
  std::printf("[figures] %s: %zu processes x %d threads x %d lines, maximum 32768: %s; %llu ms\n", what,
              policies.size(), threads, lines, figures.Describe().c_str(), static_cast<unsigned long long>(elapsed));
  std::fflush(stdout);
  return figures;
}

TEST_F(CalendarTest, FourProcessesAcrossMidnightKeepEveryLineOnceAndWhole) {
  const RunFigures f = RunAcrossMidnight(folder_, std::vector<WriterPolicy>(4, {LogPeriod::Day, 0}), 2500, "every day");
  EXPECT_EQ(f.filesNotBegunByOneHeader, 0);
  EXPECT_EQ(f.malformed, 0);
  EXPECT_EQ(f.duplicated, 0);
  EXPECT_EQ(f.outOfOrder, 0) << "a line of a later file came before one of an earlier, or a file is misnamed";
  EXPECT_EQ(f.missing, 0);
  EXPECT_EQ(f.eventLines, 4 * 2500);
  EXPECT_EQ(f.keptAtTheChange, 1) << "exactly one writer keeps the old day's file";
  EXPECT_EQ(f.wrongPeriod, 0);
  EXPECT_GT(f.linesBefore, 0);
  EXPECT_GT(f.linesAfter, 0);
}

TEST_F(CalendarTest, ThreadsOfTwoProcessesAcrossMidnightKeepEveryLineOnceAndWhole) {
  const RunFigures f =
      RunAcrossMidnight(folder_, std::vector<WriterPolicy>(2, {LogPeriod::Day, 0}), 2000, "every day, threads", 2);
  EXPECT_EQ(f.filesNotBegunByOneHeader, 0);
  EXPECT_EQ(f.malformed, 0);
  EXPECT_EQ(f.duplicated, 0);
  EXPECT_EQ(f.outOfOrder, 0);
  EXPECT_EQ(f.missing, 0);
  EXPECT_EQ(f.wrongPeriod, 0);
  EXPECT_EQ(f.eventLines, 4 * 2000);
  EXPECT_EQ(f.keptAtTheChange, 1);
}

// Writers of one log need not share a rule: each follows its own (the day's,
// the week's, the month's, the day's with a cap), and no line is lost or
// torn, no file begun twice, whoever keeps the file at midnight. Which
// period a file's lines are of is not asked: a writer whose rule goes on
// past midnight (the week's) writes the file into the new day, and the
// day's writers then go on in it.
TEST_F(CalendarTest, ProcessesOfMixedRulesAcrossMidnightLoseNoLine) {
  const RunFigures f = RunAcrossMidnight(
      folder_, {{LogPeriod::Day, 0}, {LogPeriod::Week, 0}, {LogPeriod::Month, 0}, {LogPeriod::Day, 99}}, 1500,
      "mixed rules");
  EXPECT_EQ(f.filesNotBegunByOneHeader, 0);
  EXPECT_EQ(f.malformed, 0);
  EXPECT_EQ(f.duplicated, 0);
  EXPECT_EQ(f.missing, 0);
  EXPECT_EQ(f.eventLines, 4 * 1500);
}

}  // namespace
}  // namespace quillmark::test
