#include "platform/win32/Clock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "history/LogCalendar.h"
#include "platform/win32/AnsiText.h"
#include "platform/win32/Locks.h"
#include "platform/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

// Formatted directly from the local time: VarBstrFromDate with
// VAR_TIMEVALUEONLY gives an empty text at midnight under Wine.
template <class Format>
Text Formatted(Format format) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const int size = format(now, nullptr, 0);
  if (size <= 0) RaiseOsError(::GetLastError());
  std::wstring text(static_cast<size_t>(size), L'\0');
  const int written = format(now, text.data(), size);
  if (written <= 0) RaiseOsError(::GetLastError());
  return FromWide(text.data(), static_cast<size_t>(written - 1));
}

int64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) RaiseOsError(::GetLastError());
  return static_cast<int64_t>((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

}  // namespace

Text LocalTimeText() {
  return Formatted([](const SYSTEMTIME& now, wchar_t* text, int size) {
    return ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, text, size);
  });
}

Text LocalDateText() {
  return Formatted([](const SYSTEMTIME& now, wchar_t* text, int size) {
    return ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, text, size);
  });
}

// The local time and its offset come from one reading of the clock, by the
// zone's rule for that moment: a stamp taken as daylight saving time ends
// carries the offset it was taken under.
Text LocalTimeStamp() {
  FILETIME nowFile{};
  ::GetSystemTimeAsFileTime(&nowFile);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&nowFile, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    RaiseOsError(::GetLastError());
  }
  constexpr int64_t kTicksPerMinute = 600000000;
  const int64_t offsetTicks = Ticks(local) - Ticks(utc);
  // Zones are whole minutes apart; the milliseconds cut off on both sides
  // are the same.
  const int64_t offsetMinutes = (offsetTicks + (offsetTicks >= 0 ? 1 : -1) * kTicksPerMinute / 2) / kTicksPerMinute;
  const int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds,
                offsetMinutes < 0 ? '-' : '+', static_cast<unsigned>(magnitude / 60),
                static_cast<unsigned>(magnitude % 60));
  Text text;
  for (const char* c = stamp; *c != '\0'; ++c) text += static_cast<char16_t>(*c);
  return text;
}

int64_t MomentNow() noexcept {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

namespace {

// The zone's rules, asked again at most once a second: asking costs more
// than all the rest of a write's calendar work (1 to 6 us under Wine), and a
// change of zone is then seen within a second. One copy for the process.
class ZoneRules {
 public:
  bool Get(TIME_ZONE_INFORMATION& zone) noexcept {
    const ULONGLONG now = ::GetTickCount64();
    {
      const SharedLock shared(lock_);
      if (valid_ && now - readAt_ < 1000) {
        zone = zone_;
        return true;
      }
    }
    TIME_ZONE_INFORMATION read{};
    const bool valid = ::GetTimeZoneInformation(&read) != TIME_ZONE_ID_INVALID;
    {
      const ExclusiveLock exclusive(lock_);
      zone_ = read;
      valid_ = valid;
      readAt_ = now;
    }
    zone = read;
    return valid;
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  TIME_ZONE_INFORMATION zone_{};
  bool valid_ = false;
  ULONGLONG readAt_ = 0;
};

ZoneRules g_zoneRules;

}  // namespace

// As for the stamp, the zone's rule for that moment decides: a file last
// written in summer is read with summer's offset in winter.
std::optional<int64_t> LocalDayOfMoment(int64_t moment) noexcept {
  if (moment < 0) return std::nullopt;
  FILETIME file{};
  file.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(moment));
  file.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(moment) >> 32);
  TIME_ZONE_INFORMATION zone{};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!g_zoneRules.Get(zone) || !::FileTimeToSystemTime(&file, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    return std::nullopt;
  }
  if (local.wYear > 9999) return std::nullopt;
  return DayNumber(CivilDate{local.wYear, local.wMonth, local.wDay});
}

}  // namespace quillmark
