/*
 * Formats one reading of the local clock in two calls, the first measuring and the second writing;
 * failure of either raises the OS error.
 */
#include "host/win32/Clock.h"

#include <windows.h>

#include <string>

#include "host/win32/AnsiText.h"
#include "host/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

// Formatted directly from the local time: VarBstrFromDate with
// VAR_TIMEVALUEONLY gives an empty text at midnight under Wine.
template <class Format>
Text Formatted(Format format) {
  // Read once for both calls: between 9:59:59 and 10:00:00 the text could outgrow its measured
  // size.
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const int size = format(now, nullptr, 0);
  if (size <= 0) RaiseOsError(::GetLastError());
  std::wstring text(static_cast<size_t>(size), L'\0');
  const int written = format(now, text.data(), size);
  if (written <= 0) RaiseOsError(::GetLastError());
  // The count includes the closing NUL: 11 for "4:32:26 PM", of which 10 are kept.
  return FromWide(text.data(), static_cast<size_t>(written - 1));
}

}  // namespace

Text LocalTimeText() {
  return Formatted([](const SYSTEMTIME& now, wchar_t* text, int size) {
    return ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, text, size);
  });
}

Text LocalDateText() {
  return Formatted([](const SYSTEMTIME& now, wchar_t* text, int size) {
    // With no picture given, the flag selects the user's short date format.
    return ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, text, size);
  });
}

}  // namespace quillmark
