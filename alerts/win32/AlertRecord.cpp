#include "alerts/win32/AlertRecord.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "AlertMessages.h"  // generated from AlertMessages.mc
#include "alerts/EventLogText.h"
#include "platform/win32/AnsiText.h"
#include "alerts/win32/EventLogCalls.h"
#include "alerts/win32/User.h"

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

// Registered afresh for each entry: entries are rare, and a source kept
// open would outlive the registration it was made under.
void Report(EntryKind kind, const wchar_t** strings, WORD count) noexcept {
  const EventLogCalls& calls = g_calls;
  HANDLE source = calls.registerSource(nullptr, L"Quillmark");
  if (source == nullptr) {
    TellNotRecorded(::GetLastError());
    return;
  }
  const bool refused = !calls.report(source, kind.type, 0, kind.messageId, nullptr, count, 0, strings, nullptr);
  const DWORD error = refused ? ::GetLastError() : 0;
  calls.deregister(source);
  if (refused) TellNotRecorded(error);
}

}  // namespace

EventLogCalls& CurrentEventLogCalls() noexcept { return g_calls; }

void RecordUnattendedAlert(const Text& caption, const Text& text, int32_t style) noexcept {
  TellDebugger(caption, text);
  try {
    // Windows refuses the whole entry when one string is longer than it takes.
    const std::wstring wideCaption = ToWide(EventLogInsertion(caption));
    const std::wstring wideText = ToWide(EventLogInsertion(text));
    const wchar_t* strings[] = {wideCaption.c_str(), wideText.c_str()};
    Report(KindOf(style), strings, 2);
  } catch (...) {
    // Out of memory: the debugger was told.
  }
}

void RecordCollectorProblem(const Text& text) noexcept {
  try {
    const std::wstring wide = ToWide(EventLogInsertion(text));
    const wchar_t* strings[] = {wide.c_str()};
    Report({EVENTLOG_WARNING_TYPE, QUILLMARK_COLLECTOR_PROBLEM}, strings, 1);
  } catch (...) {
    // Out of memory: only the debugger was told.
  }
}

}  // namespace quillmark
