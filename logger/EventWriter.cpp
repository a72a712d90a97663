// WriteEventToLogFile: one time-stamped line per call, from the host's call
// to the bytes in the file.
#include <cstdint>

#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

namespace {
constexpr int32_t kDefaultMaximumLogFileSize = 2000000;
}  // namespace

void Quill::WriteEventToLogFile(const Text& Data) {
  PendingEventText = Data;
  WriteLogEntry();
}

void Quill::WriteLogEntry() {
  // This call's own text: a write that the host makes from behind the
  // low-space box replaces PendingEventText, and must not make this call
  // write the other text in place of its own.
  const Text eventText = PendingEventText;

  if (MaximumLogFileSize == 0) MaximumLogFileSize = kDefaultMaximumLogFileSize;

  // A log that is there is opened first: the handle the write needs anyway
  // tells the free space of the volume the log is on, far cheaper than
  // opening the drive's root. A missing one is not created before the
  // warning, and whatever that open meets is left to the open below.
  LogFile log(host_);
  log.OpenExisting(LogFileName, Options());

  // Not yet on the failure path: whatever the free-space query raises is the
  // call's own error. The user is warned and the write goes on.
  if (FreeSpaceIsBelowMaximum(log)) {
    // Behind the box the host may write again, and other programs may
    // rename, delete or create the log: nothing is held open meanwhile.
    log.CloseUnwritten();
    alerts_.StandardAlert(u"Warning!", u"Free drive space is getting low!");
  }

  // From here on every run-time error ends in ReportWriteFailure.
  // An overwrite request that could not keep the old file waits for the next write.
  bool requestStays = false;
  try {
    // Opened after a box: a write made from behind it may have created the
    // log, which this call must then continue rather than start again. How
    // the file begins is decided only in the turn, from what it holds then:
    // other writers, processes or threads, may have created, started or
    // continued it meanwhile.
    if (!log.IsOpen()) log.Open(LogFileName, Options());
    log.TakeTurn();
    // Only True itself is a request.
    WriteFacts facts = FactsInTurn(log, OverwriteLogFile == AutomationTrue);
    WriteDecision decision = DecideWrite(facts);
    // A restart cuts or moves what the file holds: only the file the name
    // has now, never one that another writer or another program renamed
    // away since this call opened it (a writer that waited for the turn on
    // yesterday's file, kept meanwhile, finds it of an ended period). Then
    // the decision is taken again on the name's file, with the moment read
    // again after that wait.
    while (decision.followName && !log.FollowName()) {
      facts = FactsInTurn(log, facts.overwrite);
      decision = DecideWrite(facts);
    }
    if (decision.start == LogStart::RestartInPlace) log.StartAfresh();
    if (decision.start == LogStart::KeepByNumber || decision.start == LogStart::KeepByPeriod) {
      if (Keep(log, decision, facts.now)) {
        decision.header = log.Length() == 0;  // another writer may have begun the new file
      } else {
        facts.keepRefused = true;
        decision = DecideWrite(facts);
      }
    }
    requestStays = decision.requestStays;
    // Each line goes to the collector once it is on disk.
    if (decision.header) {
      const Text headerLine = Header();
      log.PrintLine(headerLine + u"\r\n");  // and the empty line after it
      central_.Header(headerLine);
    }
    const Text line = EventLine(eventText);
    log.PrintLine(line);
    central_.Event(line);
    if (decision.mark) log.MarkWritten(*decision.mark);
    log.Close();
  } catch (const RunTimeError& error) {
    log.CloseAfterFailure();
    ReportWriteFailure(error.Number());
    return;
  }

  // The request is consumed only once the handlers have returned: an inner
  // write made from a handler still starts afresh.
  events_.RaiseEvent(QuillEvent::SuccessfulWriteToLogFile, nullptr);
  if (!requestStays) OverwriteLogFile = AutomationFalse;
}

// The length is read unless a request without history needs it not (but
// for the history: an empty file leaves nothing to keep). By the calendar
// the file belongs to the period of its last write, as the file records it,
// whatever any writer remembers, and the line to the period of now.
WriteFacts Quill::FactsInTurn(LogFile& log, bool overwrite) {
  WriteFacts facts;
  facts.overwrite = overwrite;
  facts.maximum = MaximumLogFileSize;
  facts.keptLogFiles = policy_.keptLogFiles;
  facts.rule = policy_.startNewLogEvery;
  const bool byCalendar = facts.rule != LogPeriod::Never;
  if (!overwrite || facts.keptLogFiles > 0 || byCalendar) facts.length = log.Length();
  // The property keeps the clamped figure.
  if (!overwrite) SizeOfCurrentLogFile = SaturatedFileSize(*facts.length);
  if (byCalendar) {
    facts.now = host_.CurrentMoment();
    if (*facts.length > 0) facts.lastWritten = log.LastWritten();
    facts.filePeriod = PeriodOfMoment(facts.lastWritten);
    facts.linePeriod = PeriodOfMoment(facts.now);
  }
  return facts;
}

// The old file is kept (NAME.1.EXT, or by the calendar under its period's
// name). Where the platform refuses, the line goes to the file as it is,
// and the next write tries again.
bool Quill::Keep(LogFile& log, const WriteDecision& decision, int64_t now) {
  if (decision.start == LogStart::KeepByNumber) return log.KeepAsHistory();
  return KeepForPeriod(log, decision.period, decision.periodEnds, host_.LocalDayOf(now));
}

LogOptions Quill::Options() const noexcept {
  return LogOptions{policy_.encoding, policy_.keptLogFiles, policy_.startNewLogEvery};
}

// With ISO 8601 stamps every line carries the whole moment, so that a line
// can be read alone across midnight and a change of daylight saving time;
// the header and the end marker carry the same stamp for their time and date.
Text Quill::LineTime() {
  return policy_.timeStamps == TimeStampStyle::Iso8601 ? host_.CurrentTimeStamp() : host_.CurrentTimeText();
}

Text Quill::TimeAndDate() {
  if (policy_.timeStamps == TimeStampStyle::Iso8601) return host_.CurrentTimeStamp();
  const Text time = host_.CurrentTimeText();
  const Text date = host_.CurrentDateText();
  return time + u" " + date;
}

Text Quill::Header() {
  const Text title = host_.ComponentTitle();
  return title + u" Logfile started " + TimeAndDate();
}

// The time is read when the line is built, so it can differ from the header's.
Text Quill::EventLine(const Text& eventText) {
  const Text time = LineTime();
  Text line;
  line.reserve(time.size() + 3 + eventText.size());  // one allocation per line
  line.append(time).append(u" - ").append(eventText);
  return line;
}

}  // namespace quillmark
