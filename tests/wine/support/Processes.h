// Child processes of the Windows-side tests: a program started and waited
// for, and the test program started again as its own helper.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine/support/Files.h"

namespace quillmark::test {

// Starts a command line (the program found as CreateProcessW finds it).
// Returns the process handle, or an empty one (also for a Unix program,
// which Wine starts without a process to hand back).
UniqueHandle StartProcess(const std::wstring& commandLine);
// Starts this test program again with the given arguments (after the
// program's own name).
UniqueHandle StartSelf(const std::wstring& arguments);
// Waits for the process to end and returns its exit code. Without a limit
// CTest's own applies; past `milliseconds` the process is ended and the
// answer is WAIT_TIMEOUT.
DWORD WaitForExit(const UniqueHandle& process, DWORD milliseconds = INFINITE);
// Closes the handles of a process that CreateProcessW started. For a Unix
// program Wine answers TRUE with no process handle and whatever the stack
// held as the thread handle: closing that closed other handles of this
// process (the registry's HKLM among them). Those are left alone.
void ClosePair(const PROCESS_INFORMATION& process) noexcept;
// This process's command-line arguments after the program name.
std::vector<std::wstring> CommandLineArguments();

}  // namespace quillmark::test
