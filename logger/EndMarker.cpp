// EndLogFileEvents: the closing line of a logging run, appended to an
// existing log only.
#include "host/Alerts.h"
#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

void Quill::EndLogFileEvents() { WriteEndMarker(); }

void Quill::WriteEndMarker() {
  if (!FileExists(LogFileName)) {
    StandardAlert(host_, u"Device I/O Error!", u"Unable to close " + VisibleName(LogFileName) + u", file not found!");
    return;
  }

  // The maximum is not defaulted here: while it is 0 no warning can show.
  if (FreeSpaceIsBelowMaximum()) {
    StandardAlert(host_, u"Warning!", u"Free drive space is low!");
  }

  LogFile log(host_);
  try {
    const Text title = host_.ComponentTitle();
    const Text time = host_.CurrentTimeText();
    const Text date = host_.CurrentDateText();
    const Text marker = u"\r\n" + title + u" Logfile ended " + time + u" " + date + u"\r\n";
    log.Open(LogFileName);
    log.TakeTurn();
    log.PrintLine(marker);
    log.Close();
  } catch (const RunTimeError& error) {
    log.CloseAfterFailure();
    ReportWriteFailure(error.Number());
  }
}

}  // namespace quillmark
