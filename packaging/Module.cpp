#include "Module.h"

#include <new>

#include "ClassFactory.h"
#include "Barrier.h"
#include "TypeLibrary.h"
#include "platform/win32/ModuleFile.h"
#include "host/win32/Win32Host.h"

namespace quillmark::com {
namespace {
HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
LONG g_loggers = 0;
}  // namespace

HMODULE ModuleHandle() noexcept { return g_module; }

std::wstring ModulePath() { return ModuleFileName(g_module); }

HostServices& Host() noexcept {
  static Win32Host host(g_module);
  return host;
}

void ObjectCreated() noexcept { InterlockedIncrement(&g_objects); }
// The last object gone: nothing of the module's background work outlives it.
void ObjectDestroyed() noexcept {
  if (InterlockedDecrement(&g_objects) == 0) quillmark::Win32Host::LastObjectReleased();
}

void LoggerCreated() noexcept { InterlockedIncrement(&g_loggers); }
// A host that ends after its last logger is gone (a script's end) finds its
// lines sent to the collector by then, whoever still holds the class object.
void LoggerDestroyed() noexcept {
  if (InterlockedDecrement(&g_loggers) == 0) quillmark::Win32Host::LastLoggerReleased();
}

// An unlock without its lock (a host's bug) must not leave a count below
// zero, which would keep the DLL from ever unloading, or let a later lock
// count for nothing.
void LockModule(bool lock) noexcept {
  if (lock) {
    InterlockedIncrement(&g_locks);
    return;
  }
  for (LONG held = g_locks; held > 0;) {
    const LONG before = InterlockedCompareExchange(&g_locks, held - 1, held);
    if (before == held) return;
    held = before;
  }
}

}  // namespace quillmark::com

using namespace quillmark::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_module = instance;
      break;
    case DLL_THREAD_DETACH:
      quillmark::Win32Host::ThreadDetach();
      break;
    case DLL_PROCESS_DETACH:
      quillmark::Win32Host::ProcessDetach(reserved != nullptr);
      break;
    default:
      break;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return Barrier([&] { return GetQuillClassObject(clsid, iid, out); });
}

STDAPI DllCanUnloadNow() {
  return Barrier([&]() -> HRESULT {
    if (InterlockedCompareExchange(&g_objects, 0, 0) != 0 ||
        InterlockedCompareExchange(&g_locks, 0, 0) != 0)
      return S_FALSE;
    // Nothing of ours is alive: let go of the type library before unloading
    // (the collectors' senders were ended at the last release; this finds
    // none, or one a later object started and the host never released).
    quillmark::Win32Host::LastObjectReleased();
    ReleaseTypeLibrary();
    return S_OK;
  });
}
