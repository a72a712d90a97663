#include "alerts/EventLogText.h"

#include <string>

namespace quillmark {
namespace {

bool HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Characters, a surrogate pair counting once.
size_t Characters(const Text& text, size_t from) {
  size_t count = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (!(LowSurrogate(text[i]) && i > from && HighSurrogate(text[i - 1]))) ++count;
  }
  return count;
}

Text Mark(size_t cut) {
  const std::string digits = std::to_string(cut);
  return u"... (" + Text(digits.begin(), digits.end()) + u" characters cut)";
}

}  // namespace

Text EventLogInsertion(const Text& text, size_t limit) {
  const size_t room = limit > 0 ? limit - 1 : 0;  // the NUL takes one
  if (text.size() <= room) return text;
  // The mark's longest form: no more characters can be cut than there are.
  const size_t markRoom = Mark(text.size()).size();
  size_t keep = room > markRoom ? room - markRoom : 0;
  if (keep > 0 && HighSurrogate(text[keep - 1]) && LowSurrogate(text[keep])) --keep;
  return text.substr(0, keep) + Mark(Characters(text, keep));
}

}  // namespace quillmark
