// Conversions of the core's texts that every part uses the same way: the
// UTF-8 bytes a log line or a collector's message is written in, and a
// number as the user reads it.
#pragma once

#include <string>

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

}  // namespace quillmark
