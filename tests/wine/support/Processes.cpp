#include "tests/wine/support/Processes.h"

#include <shellapi.h>

namespace quillmark::test {
namespace {

UniqueHandle Start(const wchar_t* program, std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return UniqueHandle();
  }
  if (process.hProcess == nullptr) return UniqueHandle();  // a Unix program: see ClosePair
  ::CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

}  // namespace

void ClosePair(const PROCESS_INFORMATION& process) noexcept {
  if (process.hProcess == nullptr) return;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

UniqueHandle StartProcess(const std::wstring& commandLine) { return Start(nullptr, commandLine); }

UniqueHandle StartSelf(const std::wstring& arguments) {
  wchar_t self[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  return Start(self, L"\"" + std::wstring(self) + L"\" " + arguments);
}

DWORD WaitForExit(const UniqueHandle& process, DWORD milliseconds) {
  if (::WaitForSingleObject(process.get(), milliseconds) == WAIT_TIMEOUT) {
    ::TerminateProcess(process.get(), WAIT_TIMEOUT);
    ::WaitForSingleObject(process.get(), INFINITE);
    return WAIT_TIMEOUT;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return static_cast<DWORD>(-1);
  return code;
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> result;
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(arguments[i]);
  ::LocalFree(arguments);
  return result;
}

}  // namespace quillmark::test
