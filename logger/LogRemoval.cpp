// DeleteLogFile: removes the log at once (not through the recycle bin).
#include "alerts/Alerts.h"
#include "logger/Quill.h"

namespace quillmark {

void Quill::DeleteLogFile() {
  // Only a never-assigned name is empty; an assigned one is always qualified.
  if (LogFileName.empty()) {
    alerts_.StandardAlert(u"Device I/O Error!", u"Can't delete logfile, no logfile name specified!");
    return;
  }
  if (host_.RemoveFile(LogFileName)) return;

  // The OS alone decides; whatever it refused, the user reads the same
  // one-line notice, without sound.
  alerts_.ShowAlert(u"Unable to delete file " + VisibleName(LogFileName) + u" or file not found!", InformationBox);
}

}  // namespace quillmark
