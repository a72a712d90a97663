#include "tests/wine/support/WriterLines.h"

#include <algorithm>

#include "tests/wine/support/Files.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {

LogFileLines SortLogFileLines(const std::string& bytes) {
  LogFileLines sorted;
  const std::vector<std::string> all = SplitLines(bytes);
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (line.rfind("Quillmark Logfile started ", 0) == 0) {
      ++sorted.headers;
      if (i == 0) sorted.beginsWithHeader = true;
    } else if (!(i == 1 && line.empty() && sorted.beginsWithHeader)) {
      sorted.others.push_back(line);
    }
  }
  return sorted;
}

std::wstring WriterLineText(int writer, int line) {
  std::wstring text = L"W" + std::to_wstring(writer) + L" L" + std::to_wstring(line) + L" ";
  for (int i = 0; i < 28; ++i) text += static_cast<wchar_t>(L'a' + (writer * 7 + line + i) % 26);
  return text;
}

WriterLines::WriterLines(int writers, int lines)
    : writers_(writers),
      lines_(lines),
      seen_(writers + 1, std::vector<int>(lines + 2, 0)),
      fileOf_(writers + 1, std::vector<int>(lines + 2, -1)),
      last_(writers + 1, 0) {
  for (int w = 1; w <= writers; ++w)
    for (int l = 1; l <= lines; ++l) known_[Ansi(WriterLineText(w, l))] = {w, l};
}

bool WriterLines::Count(const std::string& eventLine) {
  const size_t dash = eventLine.find(" - ");
  const auto it = dash == std::string::npos ? known_.end() : known_.find(eventLine.substr(dash + 3));
  if (it == known_.end()) return false;
  ++eventLines_;
  const auto [w, l] = it->second;
  if (++seen_[w][l] > 1) ++duplicated_;
  else fileOf_[w][l] = file_;
  if (l < last_[w]) ++outOfOrder_;
  last_[w] = std::max(last_[w], l);
  return true;
}

int WriterLines::WriterOf(const std::string& eventLine) const {
  const size_t dash = eventLine.find(" - ");
  const auto it = dash == std::string::npos ? known_.end() : known_.find(eventLine.substr(dash + 3));
  return it == known_.end() ? 0 : it->second.first;
}

int WriterLines::FirstSeen(int writer) const {
  int first = 1;
  while (first <= lines_ && seen_[writer][first] == 0) ++first;
  return first;
}

std::pair<int, int> WriterLines::MissingFrom(int writer, int from) const {
  std::pair<int, int> missing{0, 0};
  for (int l = std::max(from, 1); l <= lines_; ++l)
    if (seen_[writer][l] == 0) (last_[writer] > l ? missing.first : missing.second)++;
  return missing;
}

}  // namespace quillmark::test
