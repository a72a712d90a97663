// History by the calendar on the fake host: a log begun anew at the first
// write of a period, the old file kept under its period's name, the period
// read from the file's last write, restarts within a period, names that are
// taken, the clock set back, zones and daylight saving time, a viewer that
// refuses the change, the end marker, and which kept files are deleted.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "history/LogCalendar.h"

namespace quillmark::test {
namespace {

constexpr int64_t kSecond = 10000000;
constexpr int64_t kHour = 3600 * kSecond;

// The moment of a local date and time in a zone of UTC itself.
int64_t At(int year, int month, int day, int hour = 12, int minute = 0, int64_t ticks = 0) {
  return FirstMomentOfDay(DayNumber(CivilDate{year, month, day})) + hour * kHour + minute * 60 * kSecond + ticks;
}
constexpr int64_t kLastTick = 24 * kHour - 1;  // 23:59:59.9999999

Text Log(const char16_t* name) { return u"C:\\App\\" + Text(name); }

class CalendarHistory : public ::testing::Test {
 protected:
  Quill& Make(LogPeriod every, int keptFiles = 0, int keptDays = 0) {
    Policy policy;
    policy.startNewLogEvery = every;
    policy.keptLogFiles = keptFiles;
    policy.keptLogDays = keptDays;
    host.SetPolicy(policy);
    quill = std::make_unique<Quill>(faults, host);
    quill->put_LogFileName(u"a.log");
    return *quill;
  }
  // A log of `bytes` that was last written at `moment`.
  void PutLog(const Text& path, const std::string& bytes, int64_t moment) {
    host.PutFile(path, bytes);
    host.SetLastWritten(path, moment);
  }
  void WriteAt(int64_t moment, const char16_t* data) {
    host.SetMoment(moment);
    quill->WriteEventToLogFile(data);
  }
  std::string Bytes(const char16_t* name) const { return host.FileBytes(Log(name)); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Text& name : host.FileNames()) names.push_back(Narrow(name));
    return names;
  }
  // The files of the log's folder by their exact names, in the fake's
  // order: a name judged by its count alone would hide a misspelt one.
  static std::vector<std::string> InApp(std::initializer_list<const char16_t*> names) {
    std::vector<std::string> paths;
    for (const char16_t* name : names) paths.push_back(Narrow(Log(name)));
    return paths;
  }

  FakeHost host;
  FaultyHost faults{host};
  std::unique_ptr<Quill> quill;
};

TEST_F(CalendarHistory, ThePolicysWordsAndDays) {
  EXPECT_EQ(policy::StartNewLogEveryFrom(u"Never"), LogPeriod::Never);
  EXPECT_EQ(policy::StartNewLogEveryFrom(u"day"), LogPeriod::Day);
  EXPECT_EQ(policy::StartNewLogEveryFrom(u"WEEK"), LogPeriod::Week);
  EXPECT_EQ(policy::StartNewLogEveryFrom(u"Month"), LogPeriod::Month);
  for (const char16_t* bad : {u"", u"Daily", u"Days", u"Year", u"Hour", u" Day", u"Day "}) {
    EXPECT_FALSE(policy::StartNewLogEveryFrom(bad)) << Narrow(bad);
  }
  EXPECT_EQ(policy::KeptLogDaysFrom(0), 0);
  EXPECT_EQ(policy::KeptLogDaysFrom(30), 30);
  EXPECT_EQ(policy::KeptLogDaysFrom(3660), 3660);
  EXPECT_FALSE(policy::KeptLogDaysFrom(3661));
  EXPECT_FALSE(policy::KeptLogDaysFrom(0xFFFFFFFF));
  EXPECT_EQ(Policy{}.startNewLogEvery, LogPeriod::Never) << "the classic behaviour by default";
}

// A process started today that finds yesterday's file begins a new one at
// its first write; the file tells its period, the writer remembers nothing.
TEST_F(CalendarHistory, YesterdaysFileIsKeptUnderItsDateAtTodaysFirstWrite) {
  Make(LogPeriod::Day);
  PutLog(kLogPath, kHeader + EventLine("yesterday"), At(2026, 12, 24, 18));
  WriteAt(At(2026, 12, 25, 9), u"today");
  WriteAt(At(2026, 12, 25, 17), u"later");
  EXPECT_EQ(Bytes(u"a.2026-12-24.log"), kHeader + EventLine("yesterday"));
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("today") + EventLine("later"));
  EXPECT_EQ(host.LastWrittenOf(kLogPath), At(2026, 12, 25, 17)) << "the file tells the writer's clock";
  EXPECT_EQ(Names(), (std::vector<std::string>{"C:\\App\\a.2026-12-24.log", kLogPathAnsi}));
  EXPECT_EQ(host.JournalOf({"truncate", "sound", "box"}), Lines{});
  // A new object, as a new process would make, finds today's file and goes on.
  Make(LogPeriod::Day);
  WriteAt(At(2026, 12, 25, 23, 59, 59 * kSecond), u"last");
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("today") + EventLine("later") + EventLine("last"));
}

// The last moment of a period and the first of the next, for each kind.
TEST_F(CalendarHistory, TheBoundariesOfDaysWeeksAndMonths) {
  const struct {
    const char* what;
    LogPeriod every;
    int64_t before;  // the file's last write
    int64_t after;   // the next write
    const char16_t* kept;  // none: the write goes on in the file
  } cases[] = {
      {"a day's last moment", LogPeriod::Day, At(2026, 12, 25, 0), At(2026, 12, 25, 0, 0, kLastTick), nullptr},
      {"midnight", LogPeriod::Day, At(2026, 12, 25, 0, 0, kLastTick), At(2026, 12, 26, 0), u"a.2026-12-25.log"},
      {"the new year", LogPeriod::Day, At(2026, 12, 31, 0, 0, kLastTick), At(2027, 1, 1, 0), u"a.2026-12-31.log"},
      {"a leap day", LogPeriod::Day, At(2024, 2, 28, 23), At(2024, 2, 29, 0), u"a.2024-02-28.log"},
      {"Sunday to Monday", LogPeriod::Week, At(2026, 12, 27, 0, 0, kLastTick), At(2026, 12, 28, 0),
       u"a.2026-W52.log"},
      {"a week across the new year", LogPeriod::Week, At(2026, 12, 28, 0), At(2027, 1, 3, 0, 0, kLastTick), nullptr},
      {"the week after it", LogPeriod::Week, At(2027, 1, 3, 0, 0, kLastTick), At(2027, 1, 4, 0), u"a.2026-W53.log"},
      {"December 31st to January 1st in one week", LogPeriod::Week, At(2024, 12, 31, 23), At(2025, 1, 1, 1),
       nullptr},
      {"the end of a month", LogPeriod::Month, At(2026, 4, 30, 0, 0, kLastTick), At(2026, 5, 1, 0),
       u"a.2026-04.log"},
      {"February of a leap year", LogPeriod::Month, At(2024, 2, 29, 23), At(2024, 3, 1, 0), u"a.2024-02.log"},
      {"within a month", LogPeriod::Month, At(2024, 2, 1, 0), At(2024, 2, 29, 0, 0, kLastTick), nullptr},
      {"a whole year apart", LogPeriod::Month, At(2025, 12, 15), At(2026, 12, 15), u"a.2025-12.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Text& name : host.FileNames()) host.DropFile(name);
    host.ClearJournal();
    Make(c.every);
    PutLog(kLogPath, "old\r\n", c.before);
    WriteAt(c.after, u"x");
    if (c.kept) {
      EXPECT_EQ(Bytes(c.kept), "old\r\n");
      EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("x"));
      EXPECT_EQ(Names(), InApp({c.kept, u"a.log"}));
    } else {
      EXPECT_EQ(Bytes(u"a.log"), "old\r\n" + EventLine("x"));
      EXPECT_EQ(Names(), InApp({u"a.log"}));
    }
  }
}

// Local time decides, by the offset in force at each moment.
TEST_F(CalendarHistory, TheDayIsOfLocalTimeByTheOffsetOfEachMoment) {
  Make(LogPeriod::Day);
  host.SetUtcOffset(+60);
  // 23:30 UTC on the 25th is 00:30 on the 26th here.
  PutLog(kLogPath, "old\r\n", At(2026, 12, 25, 22, 30));
  WriteAt(At(2026, 12, 25, 22, 50), u"same local day");
  WriteAt(At(2026, 12, 25, 23, 30), u"the next local day");
  EXPECT_EQ(Bytes(u"a.2026-12-25.log"), "old\r\n" + EventLine("same local day"));
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("the next local day"));

  // Daylight saving time ends in the night: 03:00 becomes 02:00 within one
  // day, and no period ends.
  for (const Text& name : host.FileNames()) host.DropFile(name);
  host.SetUtcOffset(+120);
  host.SetUtcOffsetFrom(At(2026, 10, 25, 1), +60);
  PutLog(kLogPath, "old\r\n", At(2026, 10, 24, 22, 30));  // 00:30 on the 25th, summer time
  WriteAt(At(2026, 10, 25, 0, 59), u"02:59 summer time");
  WriteAt(At(2026, 10, 25, 1, 1), u"02:01 winter time");
  WriteAt(At(2026, 10, 25, 22, 59), u"23:59 winter time");
  EXPECT_EQ(Bytes(u"a.log"), "old\r\n" + EventLine("02:59 summer time") + EventLine("02:01 winter time") +
                                 EventLine("23:59 winter time"));
  EXPECT_EQ(Names(), InApp({u"a.log"}));
}

// Within a period the maximum still applies: .1, .2, and the file kept when
// the period ends takes the name without a number. Each begins with one
// header.
TEST_F(CalendarHistory, RestartsWithinADayAreNumberedAndTheDaysEndIsNot) {
  Quill& logger = Make(LogPeriod::Day);
  logger.put_MaximumLogFileSize(60);
  const std::string header = kHeader;
  for (int i = 1; i <= 5; ++i) WriteAt(At(2026, 12, 25, 8 + i), (u"line " + Text(1, char16_t(u'0' + i))).c_str());
  WriteAt(At(2026, 12, 26, 8), u"next day");
  EXPECT_EQ(Bytes(u"a.2026-12-25.1.log"), header + EventLine("line 1"));
  EXPECT_EQ(Bytes(u"a.2026-12-25.2.log"), header + EventLine("line 2"));
  EXPECT_EQ(Bytes(u"a.2026-12-25.3.log"), header + EventLine("line 3"));
  EXPECT_EQ(Bytes(u"a.2026-12-25.4.log"), header + EventLine("line 4"));
  EXPECT_EQ(Bytes(u"a.2026-12-25.log"), header + EventLine("line 5"));
  EXPECT_EQ(Bytes(u"a.log"), header + EventLine("next day"));
  EXPECT_EQ(host.JournalOf({"truncate"}), Lines{});

  // An overwrite request keeps the file too, numbered as a restart.
  logger.put_OverwriteLogFile(AutomationTrue);
  WriteAt(At(2026, 12, 26, 9), u"asked afresh");
  EXPECT_EQ(Bytes(u"a.2026-12-26.1.log"), header + EventLine("next day"));
  EXPECT_EQ(Bytes(u"a.log"), header + EventLine("asked afresh"));
  EXPECT_EQ(logger.get_OverwriteLogFile(), AutomationFalse);
}

// The clock set back over midnight and forward again: every line stays
// once, no kept file is written over, a taken name gets the next number.
TEST_F(CalendarHistory, AClockSetBackKeepsEveryFileUnderAFreeName) {
  Make(LogPeriod::Day);
  WriteAt(At(2026, 12, 25, 23, 58), u"1 on the 25th");
  WriteAt(At(2026, 12, 26, 0, 2), u"2 on the 26th");
  WriteAt(At(2026, 12, 25, 23, 59), u"3 on the 25th again");  // set back
  WriteAt(At(2026, 12, 26, 0, 1), u"4 on the 26th again");
  WriteAt(At(2026, 12, 27, 0, 1), u"5 on the 27th");
  EXPECT_EQ(Bytes(u"a.2026-12-25.log"), kHeader + EventLine("1 on the 25th"));
  EXPECT_EQ(Bytes(u"a.2026-12-26.log"), kHeader + EventLine("2 on the 26th"));
  EXPECT_EQ(Bytes(u"a.2026-12-25.1.log"), kHeader + EventLine("3 on the 25th again"));
  EXPECT_EQ(Bytes(u"a.2026-12-26.1.log"), kHeader + EventLine("4 on the 26th again"));
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("5 on the 27th"));
  EXPECT_EQ(Names(), InApp({u"a.2026-12-25.1.log", u"a.2026-12-25.log", u"a.2026-12-26.1.log", u"a.2026-12-26.log",
                            u"a.log"}));
}

// A name taken by someone else (a copy, another program) is never replaced.
TEST_F(CalendarHistory, ANameTakenAlreadyGetsTheNextNumber) {
  Make(LogPeriod::Month);
  host.PutFile(Log(u"a.2026-11.log"), "somebody's\r\n");
  host.PutFile(Log(u"a.2026-11.1.log"), "another\r\n");
  PutLog(kLogPath, "November\r\n", At(2026, 11, 30, 20));
  WriteAt(At(2026, 12, 1, 6), u"December");
  EXPECT_EQ(Bytes(u"a.2026-11.log"), "somebody's\r\n");
  EXPECT_EQ(Bytes(u"a.2026-11.1.log"), "another\r\n");
  EXPECT_EQ(Bytes(u"a.2026-11.2.log"), "November\r\n");
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("December"));
}

// Names the listing did not show (it failed, or another program took them
// since) are tried one by one, a hundred at most; beyond that the log goes
// on where it is, its period kept, and nothing is written over.
TEST_F(CalendarHistory, NamesTheListingMissedAreTriedOneByOneAHundredAtMost) {
  const struct {
    int taken;  // a.2026-11.log, then .1, .2 and so on
    bool kept;
  } cases[] = {{3, true}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    for (const Text& name : host.FileNames()) host.DropFile(name);
    Make(LogPeriod::Month);
    for (int i = 0; i < c.taken; ++i) {
      Text name = u"a.2026-11.";
      if (i > 0) {
        for (const char digit : std::to_string(i)) name += static_cast<char16_t>(digit);
        name += u".";
      }
      host.PutFile(Log((name + u"log").c_str()), "taken\r\n");
    }
    PutLog(kLogPath, "November\r\n", At(2026, 11, 30, 20));
    faults.ClearFaults();
    faults.InjectFault(SeamCall::FileNamesStartingWith, 1, 0, FaultMode::FromThenOn);
    host.ClearJournal();
    WriteAt(At(2026, 12, 1, 6), u"December");
    EXPECT_EQ(host.JournalOf({"keep-as"}).size(), c.kept ? 4u : 100u);
    EXPECT_EQ(host.FileNames().size(), static_cast<size_t>(c.taken) + (c.kept ? 2 : 1));
    EXPECT_EQ(Bytes(u"a.2026-11.1.log"), "taken\r\n");
    if (c.kept) {
      EXPECT_EQ(Bytes(u"a.2026-11.3.log"), "November\r\n");
      EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("December"));
    } else {
      EXPECT_EQ(Bytes(u"a.log"), "November\r\n" + EventLine("December"));
      EXPECT_EQ(host.LastWrittenOf(kLogPath), At(2026, 11, 30, 20)) << "still November's";
    }
  }
}

// A viewer holds the log without delete sharing as the period ends: the
// line goes to the file as it is, which keeps its period, and the change is
// made at the first write after the viewer let go.
TEST_F(CalendarHistory, AViewerAtTheChangeLosesNothingAndTheChangeIsRetried) {
  Make(LogPeriod::Day);
  PutLog(kLogPath, "old\r\n", At(2026, 12, 24, 23));
  host.SetHeldWithoutDeleteSharing(kLogPath);
  WriteAt(At(2026, 12, 25, 0, 5), u"while viewed");
  WriteAt(At(2026, 12, 25, 0, 6), u"still viewed");
  EXPECT_EQ(Bytes(u"a.log"), "old\r\n" + EventLine("while viewed") + EventLine("still viewed"));
  EXPECT_EQ(host.LastWrittenOf(kLogPath), At(2026, 12, 24, 23)) << "it is still the 24th's";
  EXPECT_EQ(host.JournalOf({"sound", "box", "event"}), (Lines{"event 1", "event 1"}));
  host.ReleaseHeldElsewhere(kLogPath);
  WriteAt(At(2026, 12, 25, 0, 7), u"let go");
  EXPECT_EQ(Bytes(u"a.2026-12-24.log"), "old\r\n" + EventLine("while viewed") + EventLine("still viewed"));
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("let go"));
}

// Yesterday's file is renamed away while the first writer of the day waits
// for its turn (by a writer of another rule, a log shipper): the change of
// period keeps only the file the name has now, decided again from what that
// file holds, and never the one the writer opened.
TEST_F(CalendarHistory, AChangeOfPeriodActsOnlyOnTheFileTheNameHasNow) {
  const Text away = u"C:\\App\\a.log.shipped";
  const std::string kOld = "the 24th's\r\n";
  const int64_t kOnThe24th = At(2026, 12, 24, 23);
  const struct {
    const char* what;
    const char* nameHas;  // what the name then names (nullptr: nothing)
    int64_t nameWritten;  // and when it was last written
    std::string nameAfter;
    std::string keptAfter;  // a.2026-12-24.log ("": none)
  } cases[] = {
      {"the name free", nullptr, 0, kHeader + EventLine("x"), ""},
      {"today's file in its place", "today's\r\n", At(2026, 12, 25, 0, 1), "today's\r\n" + EventLine("x"), ""},
      {"another file of the 24th in its place", "other\r\n", kOnThe24th, kHeader + EventLine("x"), "other\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Text& name : host.FileNames()) host.DropFile(name);
    host.ClearJournal();
    Make(LogPeriod::Day);
    PutLog(kLogPath, kOld, kOnThe24th);
    host.BeforeNextTurn([&] {
      host.RenameFile(kLogPath, away);
      if (c.nameHas != nullptr) PutLog(kLogPath, c.nameHas, c.nameWritten);
    });
    WriteAt(At(2026, 12, 25, 0, 5), u"x");
    EXPECT_EQ(host.FileBytes(away), kOld) << "the file the writer opened";
    EXPECT_EQ(host.LastWrittenOf(away), kOnThe24th);
    EXPECT_EQ(Bytes(u"a.log"), c.nameAfter);
    EXPECT_EQ(host.HasFile(Log(u"a.2026-12-24.log")), !c.keptAfter.empty());
    EXPECT_EQ(Bytes(u"a.2026-12-24.log"), c.keptAfter);
    EXPECT_EQ(host.OpenFileCount(), 0u);
    EXPECT_EQ(host.JournalOf({"sound", "box", "event"}), Lines{"event 1"});
  }
}

// The first write of a period asks the free space of the log it opens, on
// the log's own volume, before the file is kept; the root is not asked. The
// folder is listed by the log's name and its dot, once.
TEST_F(CalendarHistory, TheFirstWriteOfADayAsksTheFreeSpaceOfTheOpenLog) {
  Make(LogPeriod::Day);
  PutLog(kLogPath, "old\r\n", At(2026, 12, 24, 23));
  host.ClearJournal();
  WriteAt(At(2026, 12, 25, 0, 5), u"x");
  EXPECT_EQ(host.JournalOf({"open-existing", "diskfree", "diskfree-open", "list", "keep-as"}),
            (Lines{"open-existing " + std::string(kLogPathAnsi) + " as 1", "diskfree-open 1", "list C:\\App\\a.",
                   "keep-as 1 C:\\App\\a.2026-12-24.log"}));
  EXPECT_EQ(Bytes(u"a.2026-12-24.log"), "old\r\n");
}

// The kept name would be longer than a name can be: the log goes on.
TEST_F(CalendarHistory, ALogWhoseKeptNameWouldBeTooLongIsNotRotated) {
  Quill& logger = Make(LogPeriod::Day);
  const Text path = u"C:\\App\\" + Text(259 - 7 - 4, u'n') + u".log";
  ASSERT_EQ(path.size(), 259u);
  logger.put_LogFileName(path);
  PutLog(path, "old\r\n", At(2026, 12, 24));
  WriteAt(At(2026, 12, 25), u"x");
  EXPECT_EQ(host.FileBytes(path), "old\r\n" + EventLine("x"));
  EXPECT_EQ(Names(), std::vector<std::string>{Narrow(path)});
  EXPECT_EQ(host.JournalOf({"sound", "box", "event"}), Lines{"event 1"});
}

// The end marker ends the file it is written to: the file stays in its
// period, and the next write of a later period keeps it with the marker.
TEST_F(CalendarHistory, TheEndMarkerNeverMovesAFileIntoAnotherPeriod) {
  Make(LogPeriod::Day);
  PutLog(kLogPath, "old\r\n", At(2026, 12, 24, 23));
  host.SetMoment(At(2026, 12, 25, 0, 10));
  quill->EndLogFileEvents();
  EXPECT_EQ(host.LastWrittenOf(kLogPath), At(2026, 12, 24, 23));
  WriteAt(At(2026, 12, 25, 0, 20), u"x");
  EXPECT_EQ(Bytes(u"a.2026-12-24.log"), "old\r\n\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n");
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("x"));
}

// Kept files of this scheme for this log are deleted by age and by count;
// nothing else in the folder is touched, whatever its name looks like.
TEST_F(CalendarHistory, OnlyTheLogsKeptFilesThatAreDueAreDeleted) {
  Make(LogPeriod::Day, /*keptFiles=*/3, /*keptDays=*/30);
  const std::vector<const char16_t*> others = {
      u"a.1.log",                 // the size history's
      u"a.2026-01-01.log.bak",    // a copy
      u"b.2026-01-01.log",        // another log's
      u"a.2026-01-01.txt",        // another extension
      u"ab.2026-01-01.log",       u"a.2026-13-01.log", u"a.2026-01-01.01.log", u"a.log.2026-01-01",
      u"a.2026-01-01",
  };
  for (const char16_t* name : others) host.PutFile(Log(name), "other\r\n");
  host.AddFolder(Log(u"a.2026-01-02.log"));  // a folder of such a name is no file
  for (const char16_t* name : {u"a.2026-11-20.log", u"a.2026-11-25.log", u"a.2026-11-25.1.log", u"a.2026-12-20.log",
                               u"a.2026-W40.log", u"a.2026-10.log"}) {
    host.PutFile(Log(name), "kept\r\n");
  }
  PutLog(kLogPath, "the 24th\r\n", At(2026, 12, 24));
  host.ClearJournal();
  WriteAt(At(2026, 12, 25), u"x");
  // 30 days: November 25th's files stay, the 20th, week 40 and October go;
  // 3 files: of the four then left, the oldest (the 25th's .1) goes too.
  std::vector<std::string> deleted = host.JournalOf({"delete"});
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (Lines{"delete C:\\App\\a.2026-10.log", "delete C:\\App\\a.2026-11-20.log",
                            "delete C:\\App\\a.2026-11-25.1.log", "delete C:\\App\\a.2026-W40.log"}));
  for (const char16_t* name : others) EXPECT_EQ(Bytes(name), "other\r\n") << Narrow(name);
  EXPECT_EQ(Bytes(u"a.2026-11-25.log"), "kept\r\n");
  EXPECT_EQ(Bytes(u"a.2026-12-20.log"), "kept\r\n");
  EXPECT_EQ(Bytes(u"a.2026-12-24.log"), "the 24th\r\n");
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("x"));

  // A kept file held open elsewhere stays and goes at a later keep.
  host.SetHeldWithoutDeleteSharing(Log(u"a.2026-11-25.log"));
  WriteAt(At(2026, 12, 26), u"y");
  EXPECT_TRUE(host.HasFile(Log(u"a.2026-11-25.log")));
  host.ReleaseHeldElsewhere(Log(u"a.2026-11-25.log"));
  WriteAt(At(2026, 12, 27), u"z");
  EXPECT_FALSE(host.HasFile(Log(u"a.2026-11-25.log")));
  for (const char16_t* name : others) EXPECT_EQ(Bytes(name), "other\r\n") << Narrow(name);
}

// A link named like a kept file (to a file elsewhere) is neither deleted nor
// counted, whatever its date: the newest one would push the file kept now
// out under KeepLogFiles = 1. The host tells of it once.
TEST_F(CalendarHistory, ALinkNamedLikeAKeptFileIsNeitherDeletedNorCounted) {
  const struct {
    const char* what;
    int keptFiles;
    int keptDays;
    Lines told;
  } variants[] = {
      {"KeepLogFilesDays = 1", 0, 1, {"told C:\\App\\a.2020-01-05.log"}},
      {"KeepLogFiles = 1", 1, 0, {"told C:\\App\\a.2026-12-31.log", "told C:\\App\\a.2020-01-05.log"}},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    host = FakeHost();
    Make(LogPeriod::Day, v.keptFiles, v.keptDays);
    host.AddLink(Log(u"a.2020-01-05.log"), u"D:\\Elsewhere\\old.txt");
    host.AddLink(Log(u"a.2026-12-31.log"), u"D:\\Elsewhere\\new.txt");
    host.PutFile(Log(u"a.2020-01-01.log"), "due\r\n");
    PutLog(kLogPath, "the 24th\r\n", At(2026, 12, 24));
    WriteAt(At(2026, 12, 25), u"x");
    WriteAt(At(2026, 12, 26), u"y");
    EXPECT_EQ(host.JournalOf({"told"}), v.told);
    EXPECT_EQ(host.LinkTarget(Log(u"a.2020-01-05.log")), Text(u"D:\\Elsewhere\\old.txt"));
    EXPECT_EQ(host.LinkTarget(Log(u"a.2026-12-31.log")), Text(u"D:\\Elsewhere\\new.txt"));
    EXPECT_FALSE(host.HasFile(Log(u"a.2020-01-01.log")));
    EXPECT_FALSE(host.HasFile(Log(u"a.2026-12-24.log")));
    EXPECT_EQ(Bytes(u"a.2026-12-25.log"), kHeader + EventLine("x")) << "the newest kept file went";
    EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("y"));
  }
}

// With Never nothing of this changes: no time is read or marked, no name
// listed; KeepLogFiles works as it always did.
TEST_F(CalendarHistory, NeverLeavesTheClassicHistoryAsItWas) {
  Quill& logger = Make(LogPeriod::Never, /*keptFiles=*/2, /*keptDays=*/1);
  PutLog(kLogPath, "old lines\r\n", At(2020, 1, 1));
  logger.put_MaximumLogFileSize(10);
  WriteAt(At(2026, 12, 25), u"x");
  WriteAt(At(2026, 12, 26), u"y");
  EXPECT_EQ(Bytes(u"a.log"), kHeader + EventLine("y"));
  EXPECT_EQ(Bytes(u"a.1.log"), kHeader + EventLine("x"));
  EXPECT_EQ(Bytes(u"a.2.log"), "old lines\r\n");
  EXPECT_EQ(host.JournalOf({"list", "keep-as"}), Lines{});
  EXPECT_EQ(host.LastWrittenOf(kLogPath), At(2026, 12, 26)) << "the file system's own stamp";
}

}  // namespace
}  // namespace quillmark::test
