#include "collector/CentralLog.h"

#include "collector/SyslogMessage.h"

namespace quillmark {

void CentralLog::Alert(const Text& caption, const Text& text, int32_t style) noexcept {
  if (!On()) return;
  try {
    Send(CollectorKind::Alert, caption + u"\r\n\r\n" + text, style);
  } catch (...) {
    // Out of memory: the copy is best effort, the alert went its own way.
  }
}

// Every caller has asked On() already.
void CentralLog::Send(CollectorKind kind, const Text& text, int32_t style) noexcept {
  try {
    CollectorRecord record;
    record.kind = kind;
    record.facility = facility_;
    record.severity = syslog::SeverityOf(kind, style);
    record.text = text;
    record.logFile = logFileName_;
    host_.SendToCollector(collector_, record);
  } catch (...) {
    // Out of memory: the line is in the file, which is the record.
  }
}

}  // namespace quillmark
