// What a write does to the log, decided from what the writer read in its
// turn: one row for each combination of size, request, numbered history,
// the calendar and a refused keep, with the whole answer expected.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "history/LogCalendar.h"
#include "history/WriteDecision.h"

namespace quillmark::test {
namespace {

// The limit of every row. It is inclusive: 2,000,000 bytes go on and 2,000,001 do not.
constexpr int64_t kMaximum = 2000000;
// 3,600 seconds of 10,000,000 units each, so moments count in steps of 100 nanoseconds.
constexpr int64_t kHour = 36000000000;

// Noon unless an hour is given, which keeps the moment well inside its day; a row needs another
// hour only to get a second moment of the same day.
int64_t At(int year, int month, int day, int hour = 12) {
  return FirstMomentOfDay(DayNumber(CivilDate{year, month, day})) + hour * kHour;
}

// Builds the facts of one row. Each method returns the object, so a row reads as one chain, and
// what is not called keeps the default of WriteFacts. It adds no fields, so nothing is lost when a
// row stores it as the base type.
struct Facts : WriteFacts {
  Facts() { maximum = kMaximum; }
  // Left out where the file is unmeasured, which differs from a length of 0: the first is cut on
  // request and its name followed, the second is only begun.
  Facts& Length(int64_t bytes) { length = bytes; return *this; }
  Facts& Overwrite() { overwrite = true; return *this; }
  Facts& Kept(int files) { keptLogFiles = files; return *this; }
  // Must come before Line and File in the chain, because both work out their periods from `rule`
  // at the moment they are called.
  Facts& Every(LogPeriod period) { rule = period; return *this; }
  // The line's moment, and its period where the platform tells the day.
  Facts& Line(int64_t moment, bool dayKnown = true) {
    // The moment is set even when the day is unknown; only the period then stays unset. This gives
    // the rows where a mark is expected but no period can end.
    now = moment;
    if (dayKnown) linePeriod = PeriodOf(rule, DayOfMoment(moment));
    return *this;
  }
  Facts& File(int64_t moment, bool dayKnown = true) {
    lastWritten = moment;
    if (dayKnown) filePeriod = PeriodOf(rule, DayOfMoment(moment));
    return *this;
  }
  Facts& Refused() { keepRefused = true; return *this; }
};

// Builds the expected answer in the same way. What a row does not name is expected to have the
// default of WriteDecision, so an unexpected header, mark or waiting request fails the row.
struct Expect : WriteDecision {
  explicit Expect(LogStart how) { start = how; }
  Expect& Follow() { followName = true; return *this; }
  Expect& Header() { header = true; return *this; }
  // Takes the rule itself, as a decision does not hold one. `ends` tells a period that is over
  // from a file kept within its period, for size or on request.
  Expect& Under(LogPeriod rule, int64_t moment, bool ends) {
    period = PeriodOf(rule, DayOfMoment(moment));
    periodEnds = ends;
    return *this;
  }
  Expect& Mark(int64_t moment) { mark = moment; return *this; }
  Expect& Stays() { requestStays = true; return *this; }
};

// Lets a failed row print the name of the start and not a bare number. The "?" is for a value
// outside the enumerators.
const char* NameOf(LogStart start) {
  switch (start) {
    case LogStart::Continue: return "Continue";
    case LogStart::Begin: return "Begin";
    case LogStart::RestartInPlace: return "RestartInPlace";
    case LogStart::KeepByNumber: return "KeepByNumber";
    case LogStart::KeepByPeriod: return "KeepByPeriod";
  }
  return "?";
}

TEST(WriteDecision, EveryCombinationHasItsAnswer) {
  using S = LogStart;
  // day1 is a Thursday and day2 the Friday after it: two periods by day but one by week. The same
  // pair therefore ends a period in the day rows and not in the week rows.
  const int64_t day1 = At(2026, 12, 24);
  const int64_t day2 = At(2026, 12, 25);
  // 23 hours against noon, still the same day: the mark must move on to this moment although the
  // period does not change.
  const int64_t day2Late = At(2026, 12, 25, 23);
  const int64_t monday = At(2026, 12, 28);  // the week after day2's
  const LogPeriod D = LogPeriod::Day;
  // The week rows also ask for 3 numbered files, and where a file is kept they expect
  // KeepByPeriod: a calendar rule takes precedence over the numbers.
  const LogPeriod W = LogPeriod::Week;
  // Each row holds the facts and the whole answer. With a file last written on day1 and a line on
  // day2, the file is kept under day1, its period ends and the mark becomes day2. If that keep is
  // refused, the log goes on and the mark stays day1, so the period still counts as ended for a
  // writer who reads that mark next time.
  const struct {
    const char* name;
    WriteFacts facts;
    WriteDecision expected;
  } rows[] = {
      // By size alone, nothing kept.
      {"a file within the maximum goes on", Facts().Length(100), Expect(S::Continue)},
      {"a file of the maximum itself goes on", Facts().Length(kMaximum), Expect(S::Continue)},
      {"a file beyond the maximum is cut", Facts().Length(kMaximum + 1),
       Expect(S::RestartInPlace).Follow().Header()},
      {"a file beyond 2 GiB is beyond any maximum", Facts().Length(int64_t{3} << 30),
       Expect(S::RestartInPlace).Follow().Header()},
      {"an empty file is begun: cut, but nothing to lose by name", Facts().Length(0),
       Expect(S::RestartInPlace).Header()},
      {"a request, the file unmeasured, is cut", Facts().Overwrite(),
       Expect(S::RestartInPlace).Follow().Header()},
      {"a request on a small measured file", Facts().Overwrite().Length(100),
       Expect(S::RestartInPlace).Follow().Header()},
      // Numbered history.
      {"numbered: within the maximum goes on", Facts().Kept(3).Length(100), Expect(S::Continue)},
      {"numbered: beyond the maximum is kept", Facts().Kept(3).Length(kMaximum + 1),
       Expect(S::KeepByNumber).Follow().Header()},
      {"numbered: an empty file is begun, nothing kept", Facts().Kept(3).Length(0), Expect(S::Begin).Header()},
      {"numbered: a request keeps the file", Facts().Kept(3).Overwrite().Length(100),
       Expect(S::KeepByNumber).Follow().Header()},
      {"numbered: a request on an empty file begins it", Facts().Kept(3).Overwrite().Length(0),
       Expect(S::Begin).Header()},
      {"numbered: a refused keep goes on without a header", Facts().Kept(3).Length(kMaximum + 1).Refused(),
       Expect(S::Continue)},
      {"numbered: a refused keep leaves the request waiting", Facts().Kept(3).Overwrite().Length(100).Refused(),
       Expect(S::Continue).Stays()},
      // By the calendar.
      {"calendar: the same period goes on", Facts().Every(D).Length(100).Line(day2Late).File(day2),
       Expect(S::Continue).Mark(day2Late)},
      {"calendar: an ended period is kept under its name",
       Facts().Every(D).Length(100).Line(day2).File(day1),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day1, true).Mark(day2)},
      {"calendar: a file of a later period (clock set back) is kept under its own",
       Facts().Every(D).Length(100).Line(day1).File(day2),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day2, true).Mark(day1)},
      {"calendar: beyond the maximum within the period is kept, numbered within it",
       Facts().Every(D).Length(kMaximum + 1).Line(day2Late).File(day2),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day2, false).Mark(day2Late)},
      {"calendar: a request within the period is kept", Facts().Every(D).Overwrite().Length(100).Line(day2).File(day2),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day2, false).Mark(day2)},
      {"calendar: the file's day unknown, kept under the line's",
       Facts().Every(D).Length(kMaximum + 1).Line(day2).File(day1, false),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day2, false).Mark(day2)},
      {"calendar: no last write known, kept under the line's",
       Facts().Every(D).Length(kMaximum + 1).Line(day2),
       Expect(S::KeepByPeriod).Follow().Header().Under(D, day2, false).Mark(day2)},
      {"calendar: the line's day unknown, no period ends", Facts().Every(D).Length(100).Line(day2, false).File(day1),
       Expect(S::Continue).Mark(day2)},
      {"calendar: no day known at all, nothing can be kept",
       Facts().Every(D).Length(kMaximum + 1).Line(day2, false),
       Expect(S::Continue).Follow().Mark(day2)},
      {"calendar: no day known at all, the request waits", Facts().Every(D).Overwrite().Length(100).Line(day2, false),
       Expect(S::Continue).Follow().Mark(day2).Stays()},
      {"calendar: an empty file is begun, nothing kept", Facts().Every(D).Length(0).Line(day2),
       Expect(S::Begin).Header().Mark(day2)},
      {"calendar: an empty file of an ended period is begun", Facts().Every(D).Length(0).Line(day2).File(day1),
       Expect(S::Begin).Header().Mark(day2)},
      {"calendar: a refused keep of an ended period keeps the file's own mark",
       Facts().Every(D).Length(100).Line(day2).File(day1).Refused(), Expect(S::Continue).Mark(day1)},
      {"calendar: a refused keep within the period marks the line's moment",
       Facts().Every(D).Overwrite().Length(100).Line(day2Late).File(day2).Refused(),
       Expect(S::Continue).Mark(day2Late).Stays()},
      // By week, with numbered files too: the calendar names the kept file.
      {"week: the same week goes on", Facts().Every(W).Kept(3).Length(100).Line(day2Late).File(day1),
       Expect(S::Continue).Mark(day2Late)},
      {"week: beyond the maximum, kept under the week", Facts().Every(W).Kept(3).Length(kMaximum + 1).Line(day2).File(day1),
       Expect(S::KeepByPeriod).Follow().Header().Under(W, day1, false).Mark(day2)},
      {"week: the next week keeps the last one", Facts().Every(W).Kept(3).Length(100).Line(monday).File(day2),
       Expect(S::KeepByPeriod).Follow().Header().Under(W, day2, true).Mark(monday)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const WriteDecision decision = DecideWrite(row.facts);
    // Compared as names, so that the message of a failure says which start was chosen.
    EXPECT_STREQ(NameOf(decision.start), NameOf(row.expected.start));
    // The name and the header are separate answers: an empty file that is cut gets a header
    // without following the name, and a file that cannot be kept because no day is known follows
    // the name without a header.
    EXPECT_EQ(decision.followName, row.expected.followName);
    EXPECT_EQ(decision.header, row.expected.header);
    EXPECT_EQ(decision.periodEnds, row.expected.periodEnds);
    // The period only names a kept file, so it is compared just where one is kept by period; in
    // the other rows its value is left open.
    if (row.expected.start == LogStart::KeepByPeriod) {
      EXPECT_TRUE(decision.period == row.expected.period)
          << "kept under days " << decision.period.firstDay << " to " << decision.period.lastDay << ", not "
          << row.expected.period.firstDay << " to " << row.expected.period.lastDay;
    }
    // Compared in every row: those without a calendar rule expect the default mark, so a mark set
    // there would fail.
    EXPECT_EQ(decision.mark, row.expected.mark);
    // True only where a request was made and the log nevertheless goes on, because the keep was
    // refused or no day is known. The request then waits for a later write.
    EXPECT_EQ(decision.requestStays, row.expected.requestStays);
  }
}

}  // namespace
}  // namespace quillmark::test
