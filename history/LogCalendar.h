// History by the calendar (StartNewLogEvery): the periods of local time, the
// names that carry them, and which kept files are due for deletion. Pure
// rules, the same for every host: the host gives the moments and their local
// days (HostServices::CurrentMoment, LocalDayOf), the writer decides.
//
// Days are counted in the proleptic Gregorian calendar from 1970-01-01
// (day 0, a Thursday); weeks are ISO 8601 weeks, Monday to Sunday, each in
// the year that holds its Thursday.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "host/HostServices.h"

namespace quillmark {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  bool operator==(const CivilDate& other) const noexcept {
    return year == other.year && month == other.month && day == other.day;
  }
};

int64_t DayNumber(const CivilDate& date) noexcept;
CivilDate DateOfDay(int64_t day) noexcept;
// 1 (Monday) to 7 (Sunday).
int IsoWeekday(int64_t day) noexcept;

// Moments (100 ns units since 1601-01-01, as CurrentMoment counts) and the
// days that hold them, for a clock that is already local time: the first
// moment of a day, and the day of a moment.
constexpr int64_t kMomentsPerDay = 864000000000;
constexpr int64_t kDaysFrom1601To1970 = 134774;
inline int64_t FirstMomentOfDay(int64_t day) noexcept { return (day + kDaysFrom1601To1970) * kMomentsPerDay; }
inline int64_t DayOfMoment(int64_t moment) noexcept {
  const int64_t days = moment / kMomentsPerDay - (moment % kMomentsPerDay < 0 ? 1 : 0);
  return days - kDaysFrom1601To1970;
}

struct IsoWeek {
  int year = 1970;  // the year that holds the week's Thursday
  int week = 1;     // 1 to 53
};
IsoWeek IsoWeekOf(int64_t day) noexcept;

// The days of one period: a day, an ISO week or a month.
struct Period {
  LogPeriod kind = LogPeriod::Day;
  int64_t firstDay = 0;
  int64_t lastDay = 0;
  bool operator==(const Period& other) const noexcept {
    return kind == other.kind && firstDay == other.firstDay && lastDay == other.lastDay;
  }
  bool operator!=(const Period& other) const noexcept { return !(*this == other); }
};

// The period of `kind` (not Never) that holds the day.
Period PeriodOf(LogPeriod kind, int64_t day) noexcept;
// "2026-12-25", "2026-W52", "2026-12": sorting the names sorts the periods
// of one kind by time.
Text PeriodName(const Period& period);
// The period a name gives, in one of the three forms exactly (four-digit
// years from 1601; a week that the year has); none for anything else.
std::optional<Period> PeriodFromName(std::u16string_view name) noexcept;

// The name a log's file is kept under: the period before the extension,
// then the number when it is not 0 ("C:\logs\app.log" -> app.2026-12-25.log,
// app.2026-12-25.1.log; "service" -> service.2026-12-25).
Text KeptName(const Text& logPath, const Period& period, int number);
// What every kept name of the log begins with, folder included
// ("C:\logs\app."): the host lists the files of that beginning.
Text KeptNamePrefix(const Text& logPath);

// A file of the log's folder whose name this scheme makes for the log.
struct KeptLogFile {
  Text name;  // as the folder lists it, without the folder
  Period period;
  int number = 0;  // 0 for NAME.PERIOD.EXT
};
// The file `name` (no folder) as a kept file of the log, or none when the
// scheme makes no such name for it. The log's name and extension are
// matched without regard to ASCII letter case, as the platform names files;
// the number is 1 or more, without leading zeros.
std::optional<KeptLogFile> KeptFileOf(const Text& logPath, std::u16string_view name);

// The number to keep a file of `period` under, given the kept files there
// are: when the period ends, 0 unless its name is taken; a restart within
// the period (by size or by request), or a name taken, gets the number
// after the highest of that period.
int NextKeptNumber(const std::vector<KeptLogFile>& kept, const Period& period, bool periodEnds) noexcept;

// The kept files to delete on `today`: those whose period ended more than
// `keepDays` days before it (0: none by age), and beyond the newest
// `keepCount` (0: none by count). Newest means the latest period, and
// within one period the highest number, the file kept when it ended last.
// Only plain files of the log's folder count: `plain` is asked of the
// newest files not asked yet, as many at a time as the count still lacks,
// until the count is found or what is left fits within it (then nothing is
// beyond it); a file it refuses is neither counted nor due (it is left
// alone). Nothing is asked by age alone, nor when the files fit the count.
using PlainKeptFiles = std::function<std::vector<bool>(const std::vector<KeptLogFile>&)>;
std::vector<Text> KeptFilesDue(std::vector<KeptLogFile> kept, int64_t today, int keepDays, int keepCount,
                               const PlainKeptFiles& plain);
// The same with every file counted.
std::vector<Text> KeptFilesDue(std::vector<KeptLogFile> kept, int64_t today, int keepDays, int keepCount);

}  // namespace quillmark
