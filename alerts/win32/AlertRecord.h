// alerts/win32/: the alerts on Windows. AlertRecord.* (here) writes a
// silent alert to the Application event log through the calls of
// EventLogCalls.h, formatted by the message table AlertMessages.mc; User.*
// shows the box and plays the sound.
//
// The record of an alert that no one is to see (Alerts = Silent).
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

// To the Application event log under the source "Quillmark" (an error, a
// warning or an information by the style's icon; a text longer than the
// event log takes is cut, alerts/EventLogText.h), and to the debugger's
// output. Never fails: where the log cannot be written, only the debugger
// is told, with the reason once per process.
void RecordUnattendedAlert(const Text& caption, const Text& text, int32_t style) noexcept;

// Why a collector gets no line (collector/win32/CollectorProblems.h), as a
// warning of its own (event 4) whose text is `text` alone.
void RecordCollectorProblem(const Text& text) noexcept;

}  // namespace quillmark
