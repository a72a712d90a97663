// The logs the rows write: the line they write, the sizes they start from,
// and the checks that a batch continued its log as the row means it to.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace quillmark::bench {

// The message of every row, and the line rows 5 and 6 write by hand: a time
// text of the longest usual form, " - ", the message, CR LF.
constexpr char kMessage[] = "bench line: the quick brown fox jumps";
inline const std::string kLine = std::string("12:34:56 PM - ") + kMessage + "\r\n";
constexpr LONG kMaximumLogFileSize = 2000000;
constexpr int64_t kSmallLog = 1024;
constexpr int64_t kLargeLog = 1900000;

// ANSI, as the component and the hand-made rows name files; -1 when absent.
int64_t FileLength(const std::string& path);

// Brings a log to `length` bytes of plain lines before a batch (outside the
// timing): cut back when it grew, written afresh otherwise.
void ResetLog(const std::string& path, int64_t length);

// A batch measures the continued case only if the log grew by every line and
// was never started afresh (which would leave it shorter than before).
void CheckContinued(const char* row, const std::string& path, int64_t before, int lines);

}  // namespace quillmark::bench
