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

// Registered afresh for each entry: entries are rare, and a source kept
// open would outlive the registration it was made under.
void Report(EntryKind kind, const wchar_t* const* strings, WORD count) noexcept {
  HANDLE source = ::RegisterEventSourceW(nullptr, L"Quillmark");
  if (source == nullptr) return;
  ::ReportEventW(source, kind.type, 0, kind.messageId, nullptr, count, 0, const_cast<const wchar_t**>(strings),
                 nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace

void RecordUnattendedAlert(const Text& caption, const Text& text, int32_t style) noexcept {
  TellDebugger(caption, text);
  try {
    const std::wstring wideCaption = ToWide(caption);
    const std::wstring wideText = ToWide(text);
    const wchar_t* strings[] = {wideCaption.c_str(), wideText.c_str()};
    Report(KindOf(style), strings, 2);
  } catch (...) {
    // Out of memory: the debugger was told.
  }
}

void RecordCollectorProblem(const Text& text) noexcept {
  try {
    const std::wstring wide = ToWide(text);
    const wchar_t* strings[] = {wide.c_str()};
    Report({EVENTLOG_WARNING_TYPE, QUILLMARK_COLLECTOR_PROBLEM}, strings, 1);
  } catch (...) {
    // Out of memory: only the debugger was told.
  }
}

}  // namespace quillmark
