// ReportWriteFailure: the one failure path of the writer and the end marker.
#include <cstdint>
#include <limits>

#include "alerts/Alerts.h"
#include "logger/Quill.h"

namespace quillmark {

void Quill::ReportWriteFailure(int32_t number) {
  if (number < std::numeric_limits<int16_t>::min() || number > std::numeric_limits<int16_t>::max()) {
    throw RunTimeError(RunTimeErrorNumber::Overflow);
  }
  LastErrorNumber = static_cast<int16_t>(number);

  alerts_.SoundAlert();

  // The row is chosen now. For the three numbers the user is told apart, the
  // handler gets a copy and cannot change what is recorded or shown; for any
  // other number it gets LastErrorNumber itself, and its store is shown.
  const char16_t* knownHeading = nullptr;
  switch (LastErrorNumber) {
    case RunTimeErrorNumber::DeviceIOError:
      knownHeading = u"Device I/O Error!";
      break;
    case RunTimeErrorNumber::DiskFull:
      knownHeading = u"Disk is Full!";
      break;
    case RunTimeErrorNumber::PathFileAccessError:
      knownHeading = u"Path/File Error!";
      break;
    default:
      break;
  }

  if (knownHeading != nullptr) {
    int16_t copy = LastErrorNumber;
    events_.RaiseEvent(QuillEvent::ErrorWritingToLogFile, &copy);
  } else {
    events_.RaiseEvent(QuillEvent::ErrorWritingToLogFile, &LastErrorNumber);
  }

  // Built after the handlers: a changed LogFileName or number is what shows.
  const Text heading = knownHeading != nullptr
                           ? Text(knownHeading)
                           : u"Run Time Error Number " + DecimalText(LastErrorNumber) + u" occurred.";
  const Text text = StandardAlertText(heading, u"Unable to open " + VisibleName(LogFileName) + u" on the local drive.");
  alerts_.ShowAlert(text, CriticalBox);
}

}  // namespace quillmark
