// QuillmarkExit.dll: the detach from which a process's end sends what
// Quillmark.dll left for its collectors.
//
// Why a module of its own: at a process's end modules are detached in the
// reverse of the order they were initialised in. On Windows schannel.dll
// (the TLS provider itself) and what it loads as it needs it, and
// mswsock.dll, are loaded at the first connection and handshake, after
// Quillmark.dll: they are detached before it, so Quillmark.dll's own detach
// may find them gone. Quillmark.dll loads this module after its first
// handshake: it is detached before all of them, and the send it makes then
// finds them attached.
//
// Who may call whom, and why it is safe:
// - Quillmark.dll gives a function pointer (QuillmarkExitArm) rather than
//   its module handle: looking up an export at the end would be a call into
//   the loader under the loader lock, and a handle kept here could name a
//   module that was unloaded and replaced.
// - Quillmark.dll may be unloaded (CoFreeUnusedLibraries): every detach of
//   it, the FreeLibrary one included, calls QuillmarkExitArm(nullptr) first,
//   so this module never calls into an unloaded Quillmark.dll. Holding a
//   reference on Quillmark.dll instead would keep it loaded for ever.
// - This module is pinned by Quillmark.dll and never unloaded: that call
//   always finds it. A Quillmark.dll loaded again arms it again.
// - Only at a process's end (lpReserved != NULL) does its detach call out;
//   it runs no C runtime (none is linked), allocates, loads and waits for
//   nothing itself.
#include <windows.h>

namespace {

using ExitFlush = void(WINAPI*)();

// Written by Quillmark.dll's threads, read at the end by the exiting one.
void* volatile g_flush = nullptr;

}  // namespace

extern "C" void WINAPI QuillmarkExitArm(ExitFlush flush) {
  ::InterlockedExchangePointer(&g_flush, reinterpret_cast<void*>(flush));
}

extern "C" BOOL WINAPI QuillmarkExitMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ::DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    void* const flush = ::InterlockedCompareExchangePointer(&g_flush, nullptr, nullptr);
    if (flush != nullptr) reinterpret_cast<ExitFlush>(flush)();
  }
  return TRUE;
}
