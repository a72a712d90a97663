// WriteEventToLogFile: one time-stamped line per call, from the host's call
// to the bytes in the file.
#include <cstdint>

#include "host/Alerts.h"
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

  // Not yet on the failure path: whatever the free-space query raises is the
  // call's own error. The user is warned and the write goes on.
  if (DiskFreeSpace() < MaximumLogFileSize) {
    StandardAlert(host_, u"Warning!", u"Free drive space is getting low!");
  }

  // From here on every run-time error ends in ReportWriteFailure.
  LogFile log(host_);
  try {
    // Only True itself is a request; the file is then neither probed nor
    // measured. Otherwise the probe, the length and the open for append are
    // one visit to the file system, after the box: a write made from behind
    // the box may have created the log, which this call must then continue
    // rather than truncate.
    bool present = false;
    if (OverwriteLogFile != AutomationTrue) {
      int64_t length = 0;
      present = log.OpenExistingForAppend(LogFileName, length);
      if (present) {
        // The property keeps the clamped figure, but the real length decides:
        // a file beyond 2 GiB is longer than any maximum.
        SizeOfCurrentLogFile = SaturatedFileSize(length);
        if (length > MaximumLogFileSize) {
          present = false;
          log.Close();
        }
      }
    }

    if (present) {
      log.PrintLine(EventLine(eventText));
      log.Close();
    } else {
      const Text title = host_.ComponentTitle();
      const Text time = host_.CurrentTimeText();
      const Text date = host_.CurrentDateText();
      const Text header = title + u" Logfile started " + time + u" " + date + u"\r\n";
      log.OpenForOutput(LogFileName);
      log.PrintLine(header);
      log.PrintLine(EventLine(eventText));
      log.Close();
    }
  } catch (const RuntimeError& error) {
    log.CloseAfterFailure();
    ReportWriteFailure(error.Number());
    return;
  }

  // The request is consumed only once the handlers have returned: an inner
  // write made from a handler still starts afresh.
  events_.RaiseEvent(QuillEvent::SuccessfulWriteToLogFile, nullptr);
  OverwriteLogFile = AutomationFalse;
}

// The time is read when the line is built, so it can differ from the header's.
Text Quill::EventLine(const Text& eventText) {
  const Text time = host_.CurrentTimeText();
  Text line;
  line.reserve(time.size() + 3 + eventText.size());  // one allocation per line
  line.append(time).append(u" - ").append(eventText);
  return line;
}

}  // namespace quillmark
