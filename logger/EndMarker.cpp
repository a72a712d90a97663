// EndLogFileEvents: the closing line of a logging run, appended to an
// existing log only.
#include "alerts/Alerts.h"
#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

void Quill::EndLogFileEvents() { WriteEndMarker(); }

void Quill::WriteEndMarker() {
  // A log that opens is there; only one that does not is probed.
  LogFile log(host_);
  if (!log.OpenExisting(LogFileName, Options()) && !FileExists(LogFileName)) {
    alerts_.StandardAlert(u"Device I/O Error!", u"Unable to close " + VisibleName(LogFileName) + u", file not found!");
    return;
  }

  // The maximum is not defaulted here: while it is 0 no warning can show.
  if (FreeSpaceIsBelowMaximum(log)) {
    log.CloseUnwritten();  // nothing held open behind the box
    alerts_.StandardAlert(u"Warning!", u"Free drive space is low!");
  }

  try {
    const Text marker = EndMarkerLine();
    if (!log.IsOpen()) log.Open(LogFileName, Options());
    log.TakeTurn();
    // The marker ends the file it is written to and never moves it into
    // another period: by the calendar the file keeps the time it had.
    const std::optional<int64_t> written =
        policy_.startNewLogEvery != LogPeriod::Never ? log.LastWritten() : std::nullopt;
    log.PrintLine(u"\r\n" + marker + u"\r\n");  // between empty lines
    if (written) log.MarkWritten(*written);
    central_.End(marker);
    log.Close();
  } catch (const RunTimeError& error) {
    log.CloseAfterFailure();
    ReportWriteFailure(error.Number());
  }
}

Text Quill::EndMarkerLine() {
  const Text title = host_.ComponentTitle();
  return title + u" Logfile ended " + TimeAndDate();
}

}  // namespace quillmark
