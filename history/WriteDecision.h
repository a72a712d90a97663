// What one write does to the log before its line: go on in the file, begin
// it, cut it, or keep it (by number or under its period's name), whether a
// header opens it, and the moment it is marked with. A pure rule from what
// the writer read in its turn; the writer (logger/EventWriter.cpp) reads the
// facts, asks, and carries the answer out.
#pragma once

#include <cstdint>
#include <optional>

#include "history/LogCalendar.h"
#include "host/HostServices.h"

namespace quillmark {

// What the writer knows in its turn, on the file it holds.
struct WriteFacts {
  bool overwrite = false;          // OverwriteLogFile is True itself
  std::optional<int64_t> length;   // the file's real length; none when not measured
  int64_t maximum = 0;             // MaximumLogFileSize
  int keptLogFiles = 0;            // KeepLogFiles: more than 0 keeps NAME.N.EXT
  LogPeriod rule = LogPeriod::Never;  // StartNewLogEvery
  // By the calendar: the moment of the line, the file's last write as the
  // file records it, and their periods (none where the platform cannot tell).
  int64_t now = 0;
  std::optional<int64_t> lastWritten;
  std::optional<Period> filePeriod;
  std::optional<Period> linePeriod;
  // The platform refused the keep just asked for (or no name was free).
  bool keepRefused = false;
};

enum class LogStart {
  Continue,        // the line goes after what the file holds
  Begin,           // an empty file of a log with history: a header, nothing cut
  RestartInPlace,  // the file is cut to nothing (no history kept)
  KeepByNumber,    // the file becomes NAME.1.EXT, a new one is begun
  KeepByPeriod,    // the file is kept under `period`'s name, a new one is begun
};

struct WriteDecision {
  LogStart start = LogStart::Continue;
  // The file is to be begun again: first make sure the name still names the
  // file held (FollowName), and decide again on the name's file when not.
  bool followName = false;
  // A header opens the file (after a keep: unless another writer has begun
  // the new file meanwhile).
  bool header = false;
  // KeepByPeriod: the period the file is kept under, and whether that
  // period has ended (its first kept name then carries no number).
  Period period;
  bool periodEnds = false;
  // By the calendar: the moment the file is marked with once written.
  std::optional<int64_t> mark;
  // The overwrite request was not carried out: it waits for the next write.
  bool requestStays = false;
};

WriteDecision DecideWrite(const WriteFacts& facts) noexcept;

}  // namespace quillmark
