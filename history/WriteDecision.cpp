#include "history/WriteDecision.h"

namespace quillmark {

WriteDecision DecideWrite(const WriteFacts& facts) noexcept {
  const bool byCalendar = facts.rule != LogPeriod::Never;
  const bool keepsHistory = facts.keptLogFiles > 0 || byCalendar;
  const int64_t length = facts.length.value_or(-1);
  // The real length decides: a file beyond 2 GiB is longer than any maximum.
  // A file of no bytes is a new one, whoever made it (a writer killed while
  // it started the file leaves one). A file of another period than the
  // line's (older, or newer after the clock was set back) is kept and a new
  // one begun.
  const bool periodEnds =
      byCalendar && facts.filePeriod && facts.linePeriod && *facts.filePeriod != *facts.linePeriod;
  const bool restart = facts.overwrite || length == 0 || length > facts.maximum || periodEnds;

  WriteDecision decision;
  if (byCalendar) decision.mark = facts.now;
  if (!restart) return decision;
  // An empty file loses nothing when another writer's file takes its name.
  decision.followName = length != 0 && !facts.keepRefused;
  decision.header = true;
  if (!keepsHistory) {
    decision.start = LogStart::RestartInPlace;
    return decision;
  }
  if (length <= 0) {
    decision.start = LogStart::Begin;
    return decision;
  }
  // By the calendar the file is kept under its own period, or the line's
  // where the file's is unknown.
  const std::optional<Period> period = facts.filePeriod ? facts.filePeriod : facts.linePeriod;
  if (!facts.keepRefused && (!byCalendar || period)) {
    decision.start = byCalendar ? LogStart::KeepByPeriod : LogStart::KeepByNumber;
    if (period) decision.period = *period;
    decision.periodEnds = periodEnds;
    return decision;
  }
  // Nothing kept: the line goes to the file as it is, which keeps the
  // period it had, and the next write tries again.
  decision.header = false;
  decision.requestStays = facts.overwrite;
  if (periodEnds) decision.mark = facts.lastWritten.value_or(facts.now);
  return decision;
}

}  // namespace quillmark
