#include "host/win32/AlertRecord.h"

#include <windows.h>

#include <string>

#include "AlertMessages.h"  // generated from AlertMessages.mc
#include "host/win32/AnsiText.h"
#include "host/win32/User.h"

namespace quillmark {
namespace {

struct EntryKind {
  WORD type;
  DWORD messageId;
};

EntryKind KindOf(int32_t style) noexcept {
  switch (static_cast<UINT>(style) & MB_ICONMASK) {
    case MB_ICONHAND:
      return {EVENTLOG_ERROR_TYPE, QUILLMARK_ALERT_ERROR};
    case MB_ICONEXCLAMATION:
      return {EVENTLOG_WARNING_TYPE, QUILLMARK_ALERT_WARNING};
    default:
      return {EVENTLOG_INFORMATION_TYPE, QUILLMARK_ALERT_INFORMATION};
  }
}

}  // namespace

void RecordUnattendedAlert(const Text& caption, const Text& text, int32_t style) noexcept {
  TellDebugger(caption, text);
  // Registered afresh for each alert: alerts are rare, and a source kept
  // open would outlive the registration it was made under.
  HANDLE source = ::RegisterEventSourceW(nullptr, L"Quillmark");
  if (source == nullptr) return;
  try {
    const std::wstring wideCaption = ToWide(caption);
    const std::wstring wideText = ToWide(text);
    const wchar_t* strings[] = {wideCaption.c_str(), wideText.c_str()};
    const EntryKind kind = KindOf(style);
    ::ReportEventW(source, kind.type, 0, kind.messageId, nullptr, 2, 0, strings, nullptr);
  } catch (...) {
    // Out of memory: the debugger was told.
  }
  ::DeregisterEventSource(source);
}

}  // namespace quillmark
