#include "tests/wine/support/ResourceSampler.h"

#include <psapi.h>

namespace quillmark::test {
namespace {

// A handle value is open when GetHandleInformation accepts it; Wine hands
// out the lowest free values first, so the bound only has to lie far above
// what a test program or the benchmark keeps open.
constexpr uintptr_t kLastHandleValue = 0x40000;

DWORD ProbedHandles() {
  DWORD count = 0;
  for (uintptr_t value = 4; value < kLastHandleValue; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// What PrivateUsage means on Windows: the committed private memory.
uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  const char* at = nullptr;
  while (::VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

BOOL CALLBACK CountOwnWindow(HWND window, LPARAM context) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == ::GetCurrentProcessId()) ++*reinterpret_cast<DWORD*>(context);
  return TRUE;
}

}  // namespace

ResourceSample SampleResources() {
  ResourceSample s;
  const HANDLE self = ::GetCurrentProcess();
  if (!::GetProcessHandleCount(self, &s.handles) || s.handles == 0) {
    s.handles = ProbedHandles();
    s.handlesProbed = true;
  }
  s.gdiObjects = ::GetGuiResources(self, GR_GDIOBJECTS);
  s.userObjects = ::GetGuiResources(self, GR_USEROBJECTS);
  if (s.userObjects == 0) {
    ::EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&s.userObjects));
    s.userObjectsCounted = true;
  }
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    s.privateBytes = memory.PrivateUsage;
  }
  if (s.privateBytes == 0) {
    s.privateBytes = CommittedPrivateBytes();
    s.privateBytesWalked = true;
  }
  return s;
}

}  // namespace quillmark::test
