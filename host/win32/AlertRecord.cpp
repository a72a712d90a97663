#include "host/win32/AlertRecord.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "AlertMessages.h"  // generated from AlertMessages.mc
#include "host/EventLogText.h"
#include "host/win32/AnsiText.h"
#include "host/win32/EventLogCalls.h"
#include "host/win32/User.h"

namespace quillmark {
namespace {

EventLogCalls g_calls{&::RegisterEventSourceW, &::ReportEventW, &::DeregisterEventSource};

// Told once per process: an event log that refuses one alert likely refuses
// them all, and each alert is in the debugger's output anyway.
std::atomic<bool> g_toldNotRecorded{false};

void TellNotRecorded(DWORD error) noexcept {
  if (g_toldNotRecorded.exchange(true)) return;
  try {
    const std::string message = "Quillmark: the Application event log did not take the alert above (error " +
                                std::to_string(error) + ").\r\n";
    ::OutputDebugStringA(message.c_str());
  } catch (...) {
    // Out of memory: not told.
  }
}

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

EventLogCalls& CurrentEventLogCalls() noexcept { return g_calls; }

void RecordUnattendedAlert(const Text& caption, const Text& text, int32_t style) noexcept {
  TellDebugger(caption, text);
  const EventLogCalls& calls = g_calls;
  // Registered afresh for each alert: alerts are rare, and a source kept
  // open would outlive the registration it was made under.
  HANDLE source = calls.registerSource(nullptr, L"Quillmark");
  if (source == nullptr) {
    TellNotRecorded(::GetLastError());
    return;
  }
  bool refused = false;
  DWORD error = 0;
  try {
    // Windows refuses the whole entry when one string is longer than it takes.
    const std::wstring wideCaption = ToWide(EventLogInsertion(caption));
    const std::wstring wideText = ToWide(EventLogInsertion(text));
    const wchar_t* strings[] = {wideCaption.c_str(), wideText.c_str()};
    const EntryKind kind = KindOf(style);
    if (!calls.report(source, kind.type, 0, kind.messageId, nullptr, 2, 0, strings, nullptr)) {
      refused = true;
      error = ::GetLastError();
    }
  } catch (...) {
    // Out of memory: the debugger was told.
  }
  calls.deregister(source);
  if (refused) TellNotRecorded(error);
}

}  // namespace quillmark
