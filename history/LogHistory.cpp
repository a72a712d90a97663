#include "history/LogHistory.h"

#include <string>

namespace quillmark {

size_t ExtensionStart(const Text& path) noexcept {
  const auto slash = path.find_last_of(u"\\/");
  const auto nameStart = slash == Text::npos ? 0 : slash + 1;
  const auto dot = path.rfind(u'.');
  return dot != Text::npos && dot > nameStart ? dot : path.size();
}

Text InsertBeforeExtension(const Text& path, const Text& insert) {
  const size_t at = ExtensionStart(path);
  return path.substr(0, at) + insert + path.substr(at);
}

Text HistoryName(const Text& path, int n) {
  Text number = u".";
  for (const char digit : std::to_string(n)) number += static_cast<char16_t>(digit);
  return InsertBeforeExtension(path, number);
}

}  // namespace quillmark
