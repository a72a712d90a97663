// The three event log calls that the record of a silent alert makes, reached
// through one table so that a test can fail them: Wine's event log calls
// never fail.
#pragma once

#include <windows.h>

namespace quillmark {

struct EventLogCalls {
  decltype(&::RegisterEventSourceW) registerSource;
  decltype(&::ReportEventW) report;
  decltype(&::DeregisterEventSource) deregister;
};

// The table in use: the system's calls, unless a test put others in.
EventLogCalls& CurrentEventLogCalls() noexcept;

}  // namespace quillmark
