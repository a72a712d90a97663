#include "tests/wine/support/Texts.h"

#include <algorithm>
#include <cstdint>

namespace quillmark::test {

std::wstring StandardAlertText(const std::wstring& heading, const std::wstring& detail) {
  return heading + L"\r\n" + detail + L"\r\n" + kAdviceLine;
}

std::string Ansi(const std::wstring& original) {
  if (original.empty()) return {};
  // The log writes one "?" for a character outside the BMP, where the
  // platform's conversion makes one of each half of its pair.
  std::wstring text;
  for (size_t i = 0; i < original.size(); ++i) {
    const bool pair = i + 1 < original.size() && original[i] >= 0xD800 && original[i] <= 0xDBFF &&
                      original[i + 1] >= 0xDC00 && original[i + 1] <= 0xDFFF;
    text.push_back(pair ? L'?' : original[i]);
    if (pair) ++i;
  }
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

std::wstring TimeText(const SYSTEMTIME& moment) {
  wchar_t text[128] = {};
  const int length = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &moment, nullptr, text,
                                      static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text) : std::wstring();
}

std::wstring DateText(const SYSTEMTIME& moment) {
  wchar_t text[128] = {};
  const int length = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &moment, nullptr, text,
                                      static_cast<int>(std::size(text)));
  return length > 0 ? std::wstring(text) : std::wstring();
}

SYSTEMTIME Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return now;
}

namespace {

uint64_t WholeSeconds(const SYSTEMTIME& moment) {
  FILETIME file{};
  ::SystemTimeToFileTime(&moment, &file);
  const uint64_t ticks = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return ticks / 10000000u;
}

SYSTEMTIME FromWholeSeconds(uint64_t seconds) {
  const uint64_t ticks = seconds * 10000000u;
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME moment{};
  ::FileTimeToSystemTime(&file, &moment);
  return moment;
}

std::vector<std::wstring> TextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last,
                                       std::wstring (*format)(const SYSTEMTIME&)) {
  std::vector<std::wstring> texts;
  const uint64_t from = WholeSeconds(first);
  const uint64_t to = std::max(from, WholeSeconds(last));
  for (uint64_t s = from; s <= to; ++s) {
    std::wstring text = format(FromWholeSeconds(s));
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  return TextsBetween(first, last, TimeText);
}

std::vector<std::wstring> DateTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  return TextsBetween(first, last, DateText);
}

ExpectedBytes& ExpectedBytes::Fixed(const std::string& bytes) {
  pieces_.push_back({bytes});
  return *this;
}

ExpectedBytes& ExpectedBytes::OneOf(const std::vector<std::wstring>& texts) {
  std::vector<std::string> forms;
  for (const auto& text : texts) forms.push_back(Ansi(text));
  if (forms.empty()) forms.push_back({});
  pieces_.push_back(std::move(forms));
  return *this;
}

std::string ExpectedBytes::Resolve(const std::string& actual) const {
  std::string expected;
  for (const auto& forms : pieces_) {
    // The longest form that fits: "10:00:00 AM" must win over "1".
    const std::string* chosen = &forms.front();
    size_t best = 0;
    bool found = false;
    for (const auto& form : forms) {
      if (actual.compare(std::min(expected.size(), actual.size()), form.size(), form) == 0 &&
          (!found || form.size() > best)) {
        chosen = &form;
        best = form.size();
        found = true;
      }
    }
    expected += *chosen;
  }
  return expected;
}

}  // namespace quillmark::test
