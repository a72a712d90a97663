// The texts of a silent alert's entry in the Application event log. The
// event log takes at most 31,839 characters in one insertion string
// (ReportEvent's limit on Windows); a longer one loses the whole entry there.
#pragma once

#include <cstddef>

#include "host/HostServices.h"

namespace quillmark {

// The most UTF-16 units of one insertion string, its terminating NUL counted
// (the limit is stated in characters; counting the NUL keeps either reading).
inline constexpr size_t kEventLogInsertionLimit = 31839;

// `text` as the event log takes it: whole when it fits the limit, otherwise
// cut at a character boundary (never between the halves of a surrogate pair)
// and ended by "... (N characters cut)", N counting the characters left off,
// the whole with its NUL within `limit` (which leaves room for the mark).
Text EventLogInsertion(const Text& text, size_t limit = kEventLogInsertionLimit);

}  // namespace quillmark
