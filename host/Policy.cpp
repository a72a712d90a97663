#include "host/Policy.h"

namespace quillmark::policy {
namespace {

// The words are the administrator's: any letter case is the same word.
bool SameWord(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<AlertMode> AlertsFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"Box")) return AlertMode::Box;
  if (SameWord(text, u"Silent")) return AlertMode::Silent;
  return std::nullopt;
}

std::optional<LogEncoding> EncodingFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"ANSI")) return LogEncoding::Ansi;
  if (SameWord(text, u"UTF-8")) return LogEncoding::Utf8;
  return std::nullopt;
}

std::optional<TimeStampStyle> TimeStampsFrom(std::u16string_view text) noexcept {
  if (SameWord(text, u"Classic")) return TimeStampStyle::Classic;
  if (SameWord(text, u"ISO8601")) return TimeStampStyle::Iso8601;
  return std::nullopt;
}

std::optional<int> KeptLogFilesFrom(uint32_t number) noexcept {
  if (number > kMostKeptLogFiles) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace quillmark::policy
