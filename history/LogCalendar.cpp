#include "history/LogCalendar.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "history/LogHistory.h"

namespace quillmark {
namespace {

bool IsLeapYear(int64_t year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) noexcept {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Leap days from year 1 up to the end of `year` (for years of 1 and later).
int64_t LeapDaysThrough(int64_t year) noexcept { return year / 4 - year / 100 + year / 400; }

// The day number of January 1st of the year.
int64_t FirstDayOfYear(int64_t year) noexcept {
  return 365 * (year - 1970) + LeapDaysThrough(year - 1) - LeapDaysThrough(1969);
}

int64_t DaysBeforeMonth(int64_t year, int month) noexcept {
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

int WeeksInIsoYear(int year) noexcept {
  // December 28th always lies in the last week of its year.
  return IsoWeekOf(DayNumber(CivilDate{year, 12, 28})).week;
}

Text Ascii(const char* text) {
  Text result;
  for (const char* c = text; *c != '\0'; ++c) result += static_cast<char16_t>(*c);
  return result;
}

// `count` decimal digits at `at`, or -1.
int Digits(std::u16string_view text, size_t at, size_t count) noexcept {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

char16_t AsciiLower(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// 1 to 999,999,999 without leading zeros, or 0 for anything else.
int NumberOf(std::u16string_view text) noexcept {
  if (text.empty() || text.size() > 9 || text[0] == u'0') return 0;
  const int value = Digits(text, 0, text.size());
  return value < 0 ? 0 : value;
}

constexpr int kFirstYear = 1601;  // where the platform's moments begin

}  // namespace

int64_t DayNumber(const CivilDate& date) noexcept {
  return FirstDayOfYear(date.year) + DaysBeforeMonth(date.year, date.month) + (date.day - 1);
}

CivilDate DateOfDay(int64_t day) noexcept {
  // An estimate by the mean Gregorian year, then put right.
  int64_t year = 1970 + day * 400 / 146097;
  while (FirstDayOfYear(year) > day) --year;
  while (FirstDayOfYear(year + 1) <= day) ++year;
  const int64_t dayOfYear = day - FirstDayOfYear(year);
  int month = 12;
  while (DaysBeforeMonth(year, month) > dayOfYear) --month;
  return CivilDate{static_cast<int>(year), month, static_cast<int>(dayOfYear - DaysBeforeMonth(year, month)) + 1};
}

int IsoWeekday(int64_t day) noexcept {
  // Day 0 was a Thursday.
  const int64_t fromMonday = ((day + 3) % 7 + 7) % 7;
  return static_cast<int>(fromMonday) + 1;
}

IsoWeek IsoWeekOf(int64_t day) noexcept {
  const int64_t thursday = day - IsoWeekday(day) + 4;
  const int year = DateOfDay(thursday).year;
  return IsoWeek{year, static_cast<int>((thursday - FirstDayOfYear(year)) / 7) + 1};
}

Period PeriodOf(LogPeriod kind, int64_t day) noexcept {
  switch (kind) {
    case LogPeriod::Week: {
      const int64_t monday = day - IsoWeekday(day) + 1;
      return Period{kind, monday, monday + 6};
    }
    case LogPeriod::Month: {
      const CivilDate date = DateOfDay(day);
      const int64_t first = day - (date.day - 1);
      return Period{kind, first, first + DaysInMonth(date.year, date.month) - 1};
    }
    case LogPeriod::Never:
    case LogPeriod::Day:
      break;
  }
  return Period{LogPeriod::Day, day, day};
}

Text PeriodName(const Period& period) {
  char name[16];
  const CivilDate first = DateOfDay(period.firstDay);
  switch (period.kind) {
    case LogPeriod::Week: {
      const IsoWeek week = IsoWeekOf(period.firstDay);
      std::snprintf(name, sizeof name, "%04d-W%02d", week.year, week.week);
      break;
    }
    case LogPeriod::Month:
      std::snprintf(name, sizeof name, "%04d-%02d", first.year, first.month);
      break;
    case LogPeriod::Never:
    case LogPeriod::Day:
      std::snprintf(name, sizeof name, "%04d-%02d-%02d", first.year, first.month, first.day);
      break;
  }
  return Ascii(name);
}

std::optional<Period> PeriodFromName(std::u16string_view name) noexcept {
  const int year = Digits(name, 0, 4);
  if (year < kFirstYear || name.size() < 7 || name[4] != u'-') return std::nullopt;
  if (name.size() == 8 && (name[5] == u'W' || name[5] == u'w')) {
    // The platform names files without regard to case: 2026-w52 is the same name.
    const int week = Digits(name, 6, 2);
    if (week < 1 || week > WeeksInIsoYear(year)) return std::nullopt;
    const int64_t january4 = DayNumber(CivilDate{year, 1, 4});  // always in week 1
    const int64_t monday = january4 - IsoWeekday(january4) + 1 + 7 * (week - 1);
    return Period{LogPeriod::Week, monday, monday + 6};
  }
  const int month = Digits(name, 5, 2);
  if (month < 1 || month > 12) return std::nullopt;
  if (name.size() == 7) return PeriodOf(LogPeriod::Month, DayNumber(CivilDate{year, month, 1}));
  if (name.size() != 10 || name[7] != u'-') return std::nullopt;
  const int day = Digits(name, 8, 2);
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  return PeriodOf(LogPeriod::Day, DayNumber(CivilDate{year, month, day}));
}

Text KeptName(const Text& logPath, const Period& period, int number) {
  Text insert = u"." + PeriodName(period);
  if (number != 0) insert += u"." + Ascii(std::to_string(number).c_str());
  return InsertBeforeExtension(logPath, insert);
}

Text KeptNamePrefix(const Text& logPath) { return logPath.substr(0, ExtensionStart(logPath)) + u"."; }

std::optional<KeptLogFile> KeptFileOf(const Text& logPath, std::u16string_view name) {
  const auto slash = logPath.find_last_of(u"\\/");
  const Text logName = slash == Text::npos ? logPath : logPath.substr(slash + 1);
  const size_t dot = ExtensionStart(logName);
  const std::u16string_view stem = std::u16string_view(logName).substr(0, dot);
  const std::u16string_view extension = std::u16string_view(logName).substr(dot);  // with its dot, or empty
  if (name.size() <= stem.size() + 1 + extension.size()) return std::nullopt;
  if (!SameName(name.substr(0, stem.size()), stem) || name[stem.size()] != u'.' ||
      !SameName(name.substr(name.size() - extension.size()), extension)) {
    return std::nullopt;
  }
  const std::u16string_view middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  // A day, a week and a month have names of three lengths: at most one fits.
  for (const size_t length : {size_t{10}, size_t{8}, size_t{7}}) {
    if (middle.size() < length) continue;
    const std::optional<Period> period = PeriodFromName(middle.substr(0, length));
    if (!period) continue;
    if (middle.size() == length) return KeptLogFile{Text(name), *period, 0};
    const int number = middle[length] == u'.' ? NumberOf(middle.substr(length + 1)) : 0;
    if (number > 0) return KeptLogFile{Text(name), *period, number};
  }
  return std::nullopt;
}

int NextKeptNumber(const std::vector<KeptLogFile>& kept, const Period& period, bool periodEnds) noexcept {
  bool unnumberedTaken = false;
  int highest = 0;
  for (const KeptLogFile& file : kept) {
    if (file.period != period) continue;
    if (file.number == 0) unnumberedTaken = true;
    highest = std::max(highest, file.number);
  }
  if (periodEnds && !unnumberedTaken) return 0;
  return highest + 1;
}

std::vector<Text> KeptFilesDue(std::vector<KeptLogFile> kept, int64_t today, int keepDays, int keepCount,
                               const PlainKeptFiles& plain) {
  const auto rank = [](const KeptLogFile& file) { return file.number == 0 ? INT_MAX : file.number; };
  std::sort(kept.begin(), kept.end(), [&rank](const KeptLogFile& a, const KeptLogFile& b) {
    if (a.period.lastDay != b.period.lastDay) return a.period.lastDay < b.period.lastDay;
    if (a.period.firstDay != b.period.firstDay) return a.period.firstDay < b.period.firstDay;
    return rank(a) < rank(b);
  });
  // From the newest down: the files counted stay by count, the ones refused
  // are left alone, and everything older than the last counted is beyond.
  // kept[0, unasked) are the files not asked yet.
  std::vector<bool> leftAlone(kept.size(), false);
  size_t beyondCount = 0;
  size_t found = 0;
  size_t unasked = kept.size();
  const size_t count = keepCount > 0 ? static_cast<size_t>(keepCount) : 0;
  while (found < count && found + unasked > count) {
    const size_t lacking = count - found;
    const std::vector<KeptLogFile> batch(kept.begin() + static_cast<std::ptrdiff_t>(unasked - lacking),
                                         kept.begin() + static_cast<std::ptrdiff_t>(unasked));
    const std::vector<bool> answers = plain(batch);
    for (size_t j = 0; j < batch.size(); ++j) {
      if (j < answers.size() && answers[j]) {
        ++found;
      } else {
        leftAlone[unasked - lacking + j] = true;
      }
    }
    unasked -= lacking;
    if (found == count) beyondCount = unasked;
  }
  std::vector<Text> due;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (leftAlone[i]) continue;
    const bool tooOld = keepDays > 0 && today - kept[i].period.lastDay > keepDays;
    if (i < beyondCount || tooOld) due.push_back(kept[i].name);
  }
  return due;
}

std::vector<Text> KeptFilesDue(std::vector<KeptLogFile> kept, int64_t today, int keepDays, int keepCount) {
  return KeptFilesDue(std::move(kept), today, keepDays, keepCount,
                      [](const std::vector<KeptLogFile>& batch) { return std::vector<bool>(batch.size(), true); });
}

}  // namespace quillmark
