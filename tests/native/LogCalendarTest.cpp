// The calendar of StartNewLogEvery: day numbers, ISO 8601 weeks at the turn
// of the year, month ends and leap years, the names of the periods and of
// the kept files, and which kept files are due by age and by count. The
// expected figures come from outside the code (Python's datetime and
// isocalendar for the day numbers and weeks).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/doubles/FakeHost.h"
#include "history/LogCalendar.h"

namespace quillmark::test {
namespace {

std::string Shown(const Text& text) { return AnsiBytes(text); }

int64_t Day(int year, int month, int day) { return DayNumber(CivilDate{year, month, day}); }

TEST(LogCalendar, DayNumbersAreThoseOfTheGregorianCalendar) {
  const struct {
    CivilDate date;
    int64_t day;
  } cases[] = {
      {{1970, 1, 1}, 0},           {{1969, 12, 31}, -1},      {{1601, 1, 1}, -134774},
      {{2000, 3, 1}, 11017},       {{2024, 2, 29}, 19782},    {{2026, 12, 25}, 20812},
      {{9999, 12, 31}, 2932896},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(DayNumber(c.date), c.day);
    EXPECT_EQ(DateOfDay(c.day), c.date);
  }
  // Every day from 1601 to 9999 and back, one after the other, with the
  // weekdays going round from Monday (1) to Sunday (7).
  CivilDate previous = DateOfDay(-134774);
  EXPECT_EQ(IsoWeekday(-134774), 1) << "1601-01-01 was a Monday";
  for (int64_t day = -134773; day <= 2932896; ++day) {
    const CivilDate date = DateOfDay(day);
    ASSERT_EQ(DayNumber(date), day);
    const bool nextDay = date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
    const bool nextMonth = date.day == 1 && ((date.year == previous.year && date.month == previous.month + 1) ||
                                             (date.year == previous.year + 1 && date.month == 1 && previous.month == 12));
    ASSERT_TRUE(nextDay || nextMonth) << date.year << "-" << date.month << "-" << date.day;
    ASSERT_EQ(IsoWeekday(day), IsoWeekday(day - 1) % 7 + 1);
    previous = date;
  }
}

TEST(LogCalendar, IsoWeeksBelongToTheYearOfTheirThursday) {
  const struct {
    CivilDate date;
    int year;
    int week;
  } cases[] = {
      {{2026, 1, 1}, 2026, 1},    // a Thursday: week 1 of its own year
      {{2026, 12, 25}, 2026, 52},
      {{2026, 12, 28}, 2026, 53},  // a Monday: 2026 began on a Thursday, so it has 53 weeks
      {{2027, 1, 1}, 2026, 53},   {{2027, 1, 3}, 2026, 53},   {{2027, 1, 4}, 2027, 1},
      {{2024, 12, 30}, 2025, 1},  // a Monday in December, in the next year's first week
      {{2018, 12, 31}, 2019, 1},  {{2008, 12, 29}, 2009, 1},
      {{2020, 12, 31}, 2020, 53}, {{2021, 1, 3}, 2020, 53},   {{2010, 1, 3}, 2009, 53},
      {{2015, 12, 31}, 2015, 53}, {{2016, 1, 3}, 2015, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
    const IsoWeek week = IsoWeekOf(DayNumber(c.date));
    EXPECT_EQ(week.year, c.year);
    EXPECT_EQ(week.week, c.week);
  }
}

TEST(LogCalendar, APeriodHoldsItsDaysFromTheFirstToTheLast) {
  const struct {
    const char* what;
    LogPeriod kind;
    int64_t day;
    int64_t first;
    int64_t last;
    const char* name;
  } cases[] = {
      {"a day", LogPeriod::Day, Day(2026, 12, 25), Day(2026, 12, 25), Day(2026, 12, 25), "2026-12-25"},
      {"a week from Monday", LogPeriod::Week, Day(2026, 12, 21), Day(2026, 12, 21), Day(2026, 12, 27), "2026-W52"},
      {"to Sunday", LogPeriod::Week, Day(2026, 12, 27), Day(2026, 12, 21), Day(2026, 12, 27), "2026-W52"},
      {"a week across the new year", LogPeriod::Week, Day(2027, 1, 3), Day(2026, 12, 28), Day(2027, 1, 3),
       "2026-W53"},
      {"the next year's first week", LogPeriod::Week, Day(2024, 12, 31), Day(2024, 12, 30), Day(2025, 1, 5),
       "2025-W01"},
      {"December", LogPeriod::Month, Day(2026, 12, 31), Day(2026, 12, 1), Day(2026, 12, 31), "2026-12"},
      {"February of a leap year", LogPeriod::Month, Day(2024, 2, 29), Day(2024, 2, 1), Day(2024, 2, 29), "2024-02"},
      {"February of 2000", LogPeriod::Month, Day(2000, 2, 10), Day(2000, 2, 1), Day(2000, 2, 29), "2000-02"},
      {"February of 2100, no leap year", LogPeriod::Month, Day(2100, 2, 28), Day(2100, 2, 1), Day(2100, 2, 28),
       "2100-02"},
      {"a 30-day month", LogPeriod::Month, Day(2026, 4, 1), Day(2026, 4, 1), Day(2026, 4, 30), "2026-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Period period = PeriodOf(c.kind, c.day);
    EXPECT_EQ(period.firstDay, c.first);
    EXPECT_EQ(period.lastDay, c.last);
    EXPECT_EQ(Shown(PeriodName(period)), c.name);
    const std::optional<Period> read = PeriodFromName(PeriodName(period));
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == period);
  }
  // The last moment of a period and the first of the next are in two.
  EXPECT_TRUE(PeriodOf(LogPeriod::Day, Day(2026, 12, 31)) != PeriodOf(LogPeriod::Day, Day(2027, 1, 1)));
  EXPECT_TRUE(PeriodOf(LogPeriod::Week, Day(2027, 1, 3)) != PeriodOf(LogPeriod::Week, Day(2027, 1, 4)));
  EXPECT_TRUE(PeriodOf(LogPeriod::Week, Day(2026, 12, 31)) == PeriodOf(LogPeriod::Week, Day(2027, 1, 1)));
  EXPECT_TRUE(PeriodOf(LogPeriod::Month, Day(2024, 2, 29)) != PeriodOf(LogPeriod::Month, Day(2024, 3, 1)));
}

TEST(LogCalendar, EveryPeriodReadsBackFromItsNameAndNamesSortByTime) {
  for (const LogPeriod kind : {LogPeriod::Day, LogPeriod::Week, LogPeriod::Month}) {
    // Weeks and months from 1601 on; days over three centuries, which is
    // every kind of year there is.
    Text previousName;
    Period period = PeriodOf(kind, kind == LogPeriod::Day ? Day(1900, 1, 1) : Day(1601, 1, 1));
    const int64_t end = kind == LogPeriod::Day ? Day(2200, 12, 31) : Day(9999, 12, 1);
    while (period.firstDay <= end) {
      const Text name = PeriodName(period);
      const std::optional<Period> read = PeriodFromName(name);
      ASSERT_TRUE(read && *read == period) << Shown(name);
      ASSERT_LT(previousName, name);
      previousName = name;
      period = PeriodOf(kind, period.lastDay + 1);
    }
  }
}

TEST(LogCalendar, NamesOfNoPeriodAreRefused) {
  for (const char16_t* name :
       {u"", u"2026", u"2026-1", u"2026-00", u"2026-13", u"2026-12-00", u"2026-12-32", u"2026-02-29", u"2100-02-29",
        u"2026-W00", u"2026-W54", u"2025-W53", u"2026-W5", u"2026-W531", u"1600-12", u"1600-W52", u"0000-01-01",
        u"2026-12-25x", u"2026-12-2", u"2026/12/25", u"2026-1-25", u"+026-12", u"2026-12-\u0662\u0665", u"2026-X52",
        u"2026-12-25 "}) {
    EXPECT_FALSE(PeriodFromName(name)) << Shown(name);
  }
  EXPECT_TRUE(PeriodFromName(u"2026-W53")) << "2026 has 53 weeks";
  EXPECT_TRUE(PeriodFromName(u"2024-02-29"));
  EXPECT_TRUE(PeriodFromName(u"2026-w52")) << "the platform names files without regard to case";
}

TEST(LogCalendar, KeptNamesPutThePeriodAndTheNumberBeforeTheExtension) {
  const Period day = PeriodOf(LogPeriod::Day, Day(2026, 12, 25));
  const Period week = PeriodOf(LogPeriod::Week, Day(2026, 12, 25));
  const Period month = PeriodOf(LogPeriod::Month, Day(2026, 12, 25));
  const struct {
    Text path;
    Period period;
    int number;
    const char* kept;
  } cases[] = {
      {u"C:\\logs\\app.log", day, 0, "C:\\logs\\app.2026-12-25.log"},
      {u"C:\\logs\\app.log", day, 1, "C:\\logs\\app.2026-12-25.1.log"},
      {u"C:\\logs\\app.log", week, 0, "C:\\logs\\app.2026-W52.log"},
      {u"C:\\logs\\app.log", month, 12, "C:\\logs\\app.2026-12.12.log"},
      {u"C:\\logs\\a.b.log", day, 0, "C:\\logs\\a.b.2026-12-25.log"},
      {u"C:\\logs\\service", day, 2, "C:\\logs\\service.2026-12-25.2"},
      {u"C:\\logs.d\\service", day, 0, "C:\\logs.d\\service.2026-12-25"},
      {u"\\\\server\\share\\x.txt", month, 0, "\\\\server\\share\\x.2026-12.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(KeptName(c.path, c.period, c.number)), c.kept);
  EXPECT_EQ(Shown(KeptNamePrefix(u"C:\\logs\\app.log")), "C:\\logs\\app.");
  EXPECT_EQ(Shown(KeptNamePrefix(u"C:\\logs.d\\service")), "C:\\logs.d\\service.");
}

// Only names that the scheme makes for this log count: other logs, the size
// history's NAME.N.EXT, copies and look-alikes are never the log's.
TEST(LogCalendar, OnlyNamesTheSchemeMakesForTheLogAreItsKeptFiles) {
  const Text app = u"C:\\logs\\app.log";
  const Text service = u"C:\\logs\\service";
  const struct {
    const Text* log;
    const char16_t* name;
    bool kept;
    const char* period;
    int number;
  } cases[] = {
      {&app, u"app.2026-12-25.log", true, "2026-12-25", 0},
      {&app, u"APP.2026-12-25.LOG", true, "2026-12-25", 0},
      {&app, u"app.2026-12-25.1.log", true, "2026-12-25", 1},
      {&app, u"app.2026-12-25.123.log", true, "2026-12-25", 123},
      {&app, u"app.2026-W53.log", true, "2026-W53", 0},
      {&app, u"app.2026-w53.2.log", true, "2026-W53", 2},
      {&app, u"app.2026-12.log", true, "2026-12", 0},
      {&app, u"app.2026-12.7.log", true, "2026-12", 7},
      {&app, u"app.log", false, "", 0},
      {&app, u"app.1.log", false, "", 0},
      {&app, u"app.2026-12-25.0.log", false, "", 0},
      {&app, u"app.2026-12-25.01.log", false, "", 0},
      {&app, u"app.2026-12-25.1234567890.log", false, "", 0},
      {&app, u"app.2026-12-25..log", false, "", 0},
      {&app, u"app.2026-12-25.x.log", false, "", 0},
      {&app, u"app.2026-12-25.log.bak", false, "", 0},
      {&app, u"app.2026-12-25.txt", false, "", 0},
      {&app, u"app.2026-12-32.log", false, "", 0},
      {&app, u"app.2026-12-25-1.log", false, "", 0},
      {&app, u"apps.2026-12-25.log", false, "", 0},
      {&app, u"xapp.2026-12-25.log", false, "", 0},
      {&app, u"app2026-12-25.log", false, "", 0},
      // Another character where the dot belongs. The hosts list only names
      // that begin with the log's name and its dot, so no listing shows
      // these: only here is the dot itself checked.
      {&app, u"app_2026-12-25.log", false, "", 0},
      {&app, u"app 2026-12-25.1.log", false, "", 0},
      {&app, u"appx2026-W53.log", false, "", 0},
      {&app, u"other.2026-12-25.log", false, "", 0},
      {&app, u"app.2026-12-25", false, "", 0},
      {&service, u"service.2026-12-25", true, "2026-12-25", 0},
      {&service, u"service.2026-12-25.2", true, "2026-12-25", 2},
      {&service, u"service.2026-12-25.log", false, "", 0},
      {&service, u"service.1", false, "", 0},
      {&service, u"service-2026-12-25", false, "", 0},
      {&service, u"service", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.name));
    const std::optional<KeptLogFile> kept = KeptFileOf(*c.log, c.name);
    ASSERT_EQ(kept.has_value(), c.kept);
    if (!kept) continue;
    EXPECT_EQ(Shown(kept->name), Shown(c.name));
    EXPECT_EQ(Shown(PeriodName(kept->period)), c.period);
    EXPECT_EQ(kept->number, c.number);
  }
}

std::vector<KeptLogFile> KeptFiles(const Text& log, std::initializer_list<const char16_t*> names) {
  std::vector<KeptLogFile> kept;
  for (const char16_t* name : names) kept.push_back(*KeptFileOf(log, name));
  return kept;
}

TEST(LogCalendar, TheNextNumberNeverTakesANameInUse) {
  const Text log = u"C:\\logs\\app.log";
  const Period christmas = PeriodOf(LogPeriod::Day, Day(2026, 12, 25));
  const struct {
    const char* what;
    std::vector<KeptLogFile> kept;
    bool periodEnds;
    int number;
  } cases[] = {
      {"the end of a period", {}, true, 0},
      {"a restart within it", {}, false, 1},
      {"the third restart", KeptFiles(log, {u"app.2026-12-25.1.log", u"app.2026-12-25.2.log"}), false, 3},
      {"the end after restarts", KeptFiles(log, {u"app.2026-12-25.1.log", u"app.2026-12-25.2.log"}), true, 0},
      {"the end again, the clock set back",
       KeptFiles(log, {u"app.2026-12-25.log", u"app.2026-12-25.1.log"}), true, 2},
      {"a restart after the end", KeptFiles(log, {u"app.2026-12-25.log"}), false, 1},
      {"a gap stays a gap", KeptFiles(log, {u"app.2026-12-25.4.log"}), false, 5},
      {"other periods and kinds do not count",
       KeptFiles(log, {u"app.2026-12-24.log", u"app.2026-12-24.9.log", u"app.2026-W52.3.log", u"app.2026-12.log"}),
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NextKeptNumber(c.kept, christmas, c.periodEnds), c.number);
  }
}

TEST(LogCalendar, KeptFilesAreDueByAgeAndByCountTogether) {
  const Text log = u"C:\\logs\\app.log";
  const auto names = [](std::initializer_list<const char*> list) {
    std::vector<std::string> shown(list.begin(), list.end());
    return shown;
  };
  const std::vector<KeptLogFile> days = KeptFiles(
      log, {u"app.2026-12-24.log", u"app.2026-11-25.log", u"app.2026-11-24.log", u"app.2026-11-24.1.log",
            u"app.2026-11-23.log", u"app.2026-12-20.1.log", u"app.2026-12-20.log", u"app.2026-12-20.2.log"});
  const int64_t christmas = Day(2026, 12, 25);
  const struct {
    const char* what;
    std::vector<KeptLogFile> kept;
    int64_t today;
    int keepDays;
    int keepCount;
    std::vector<std::string> due;
  } cases[] = {
      {"no limits", days, christmas, 0, 0, {}},
      // 30 days: the files of the last 30 days stay (November 25th ended 29 days and some hours ago).
      {"30 days", days, christmas, 30, 0,
       names({"app.2026-11-23.log", "app.2026-11-24.1.log", "app.2026-11-24.log"})},
      {"one day keeps yesterday's", days, christmas, 1, 0,
       names({"app.2026-11-23.log", "app.2026-11-24.1.log", "app.2026-11-24.log", "app.2026-11-25.log",
              "app.2026-12-20.1.log", "app.2026-12-20.2.log", "app.2026-12-20.log"})},
      // By count the newest stay; in a period the file kept at its end is its newest.
      {"3 files", days, christmas, 0, 3, names({"app.2026-11-23.log", "app.2026-11-24.1.log", "app.2026-11-24.log",
                                                 "app.2026-11-25.log", "app.2026-12-20.1.log"})},
      {"both, the stricter wins for each", days, christmas, 30, 6,
       names({"app.2026-11-23.log", "app.2026-11-24.1.log", "app.2026-11-24.log"})},
      {"both, the count stricter", days, christmas, 30, 2,
       names({"app.2026-11-23.log", "app.2026-11-24.1.log", "app.2026-11-24.log", "app.2026-11-25.log",
              "app.2026-12-20.1.log", "app.2026-12-20.2.log"})},
      {"a count above the files", days, christmas, 0, 99, {}},
      // A week ends on its Sunday, a month on its last day.
      {"weeks", KeptFiles(log, {u"app.2026-W48.log", u"app.2026-W47.log", u"app.2026-W51.log"}), christmas, 27, 0,
       names({"app.2026-W47.log"})},
      {"months", KeptFiles(log, {u"app.2026-11.log", u"app.2026-10.log", u"app.2025-12.log"}), christmas, 50, 0,
       names({"app.2025-12.log", "app.2026-10.log"})},
      {"months of the next", KeptFiles(log, {u"app.2026-11.log", u"app.2026-10.log"}), Day(2027, 1, 1), 61, 0,
       names({"app.2026-10.log"})},
      // A week and its Sunday end on one day: the week began first, so it is
      // the older (listed after the day, so that the order is the rule's).
      {"a week and its last day", KeptFiles(log, {u"app.2026-12-27.log", u"app.2026-W52.log"}), christmas, 0, 1,
       names({"app.2026-W52.log"})},
      // The clock was set back: a kept file of a later period is not old.
      {"a file of the future", KeptFiles(log, {u"app.2027-03-01.log", u"app.2026-12-01.log"}), christmas, 10, 0,
       names({"app.2026-12-01.log"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> due;
    for (const Text& name : KeptFilesDue(c.kept, c.today, c.keepDays, c.keepCount)) due.push_back(Shown(name));
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, c.due);
  }
}

// Only plain files count: the rule asks of the newest not asked yet, as many
// as the count lacks, until it is found or the rest fits within it; a file
// it refuses is neither counted nor due, and nothing is asked by age alone.
TEST(LogCalendar, OnlyPlainFilesCountAndALinkIsNeverDue) {
  const Text log = u"C:\\logs\\app.log";
  const std::vector<KeptLogFile> kept = KeptFiles(
      log, {u"app.2026-12-31.log", u"app.2026-12-24.log", u"app.2026-12-23.log", u"app.2026-12-22.log",
            u"app.2026-11-01.log", u"app.2026-10-01.log"});
  const int64_t christmas = Day(2026, 12, 25);
  const struct {
    const char* what;
    std::vector<std::string> links;  // what the rule refuses
    int keepDays;
    int keepCount;
    std::vector<std::string> asked;  // in order
    std::vector<std::string> due;
  } cases[] = {
      {"no link", {}, 0, 2, {"app.2026-12-31.log", "app.2026-12-24.log"},
       {"app.2026-10-01.log", "app.2026-11-01.log", "app.2026-12-22.log", "app.2026-12-23.log"}},
      {"the newest a link", {"app.2026-12-31.log"}, 0, 2,
       {"app.2026-12-31.log", "app.2026-12-24.log", "app.2026-12-23.log"},
       {"app.2026-10-01.log", "app.2026-11-01.log", "app.2026-12-22.log"}},
      {"links among the counted", {"app.2026-12-24.log", "app.2026-12-23.log"}, 0, 2,
       {"app.2026-12-31.log", "app.2026-12-24.log", "app.2026-12-23.log", "app.2026-12-22.log"},
       {"app.2026-10-01.log", "app.2026-11-01.log"}},
      // Two files left and two lacking: none of them can be beyond the count.
      {"every file a link", {"app.2026-12-31.log", "app.2026-12-24.log", "app.2026-12-23.log",
                              "app.2026-12-22.log", "app.2026-11-01.log", "app.2026-10-01.log"},
       0, 2, {"app.2026-12-31.log", "app.2026-12-24.log", "app.2026-12-23.log", "app.2026-12-22.log"}, {}},
      {"fewer files than the count", {}, 0, 6, {}, {}},
      // By age alone nothing is asked: the deletion itself leaves a link alone.
      {"by age, links old", {"app.2026-10-01.log"}, 30, 0, {}, {"app.2026-10-01.log", "app.2026-11-01.log"}},
      // A counted file may still be due by age; a link among the counted is not.
      {"both", {"app.2026-12-24.log", "app.2026-11-01.log"}, 30, 4,
       {"app.2026-12-31.log", "app.2026-12-24.log", "app.2026-12-23.log", "app.2026-12-22.log",
        "app.2026-11-01.log"},
       {"app.2026-10-01.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const auto plain = [&](const std::vector<KeptLogFile>& batch) {
      std::vector<bool> answers;
      for (auto file = batch.rbegin(); file != batch.rend(); ++file) {  // newest first, as listed above
        asked.push_back(Shown(file->name));
      }
      for (const KeptLogFile& file : batch) {
        answers.push_back(std::find(c.links.begin(), c.links.end(), Shown(file.name)) == c.links.end());
      }
      return answers;
    };
    std::vector<std::string> due;
    for (const Text& name : KeptFilesDue(kept, christmas, c.keepDays, c.keepCount, plain)) {
      due.push_back(Shown(name));
    }
    std::sort(due.begin(), due.end());
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(due, c.due);
  }
}

}  // namespace
}  // namespace quillmark::test
