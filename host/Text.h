// What every part does with the core's texts the same way: the UTF-8 bytes
// a log line or a collector's message is written in, a number as the user
// reads it, and a comparison of names and words that ignores ASCII case.
#pragma once

#include <string>
#include <string_view>

#include "host/HostServices.h"

namespace quillmark {

// The UTF-8 bytes of a text; a half of a surrogate pair on its own is
// U+FFFD, as the platform converts it.
std::string Utf8Bytes(const Text& text);

// A number as the user reads it: decimal, "-" when negative, no grouping.
template <typename Number>
Text DecimalText(Number number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

// The same text but for the case of ASCII letters (a name or a word the
// administrator wrote in any case; other letters must match exactly).
bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace quillmark
