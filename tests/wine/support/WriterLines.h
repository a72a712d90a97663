// Lines that several writers append to one log, each distinct, and the
// bookkeeping that judges what the files hold afterwards: which writer's
// line each event line is, which came twice or out of a writer's order, and
// which of a writer's lines are missing.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::test {

// One log file's lines: its headers ("Quillmark Logfile started ..."), and
// every other line in order, the empty line that follows a header at the top
// left out. Each test judges the rest its own way.
struct LogFileLines {
  int headers = 0;  // anywhere in the file
  bool beginsWithHeader = false;
  std::vector<std::string> others;

  // The file begins with its one header.
  bool OneHeaderFirst() const { return headers == 1 && beginsWithHeader; }
};
LogFileLines SortLogFileLines(const std::string& bytes);

// Distinct for every writer and line, so that a torn or merged line cannot
// pass for a whole one.
std::wstring WriterLineText(int writer, int line);

class WriterLines {
 public:
  WriterLines(int writers, int lines);

  // The lines counted from now on are in file `file` (0 for the first).
  void EnterFile(int file) { file_ = file; }
  // Counts an event line ("TIME - TEXT"); false when it is none a writer wrote.
  bool Count(const std::string& eventLine);
  // Which writer's line an event line is (0: none's).
  int WriterOf(const std::string& eventLine) const;
  // The file a line was first seen in; -1 when it was not seen.
  int FileOf(int writer, int line) const { return fileOf_[writer][line]; }

  // The first of a writer's lines that was seen (lines + 1 when none was).
  int FirstSeen(int writer) const;
  // How many of a writer's lines from `from` on were not seen, split into
  // those before its last seen line and those after it.
  std::pair<int, int> MissingFrom(int writer, int from) const;

  int EventLines() const { return eventLines_; }
  int Duplicated() const { return duplicated_; }
  int OutOfOrder() const { return outOfOrder_; }

 private:
  int writers_;
  int lines_;
  std::map<std::string, std::pair<int, int>> known_;
  std::vector<std::vector<int>> seen_;
  std::vector<std::vector<int>> fileOf_;
  int file_ = 0;
  std::vector<int> last_;
  int eventLines_ = 0;
  int duplicated_ = 0;
  int outOfOrder_ = 0;
};

}  // namespace quillmark::test
