// What one thread owns in the host services: the apartment's module data
// (IniPath) and its table of file numbers. Reached through one TLS index of
// the module, so neither needs a lock: a file number belongs to the thread
// that opened it, just as the apartment's data does.
//
// Not a C++ thread_local: its destructors would be left pointing into code
// after COM unloads the DLL. The DLL's DllMain frees a thread's block on
// DLL_THREAD_DETACH and every block on DLL_PROCESS_DETACH; a program that
// uses the host directly frees its threads' blocks itself.
#pragma once

#include "host/HostServices.h"
#include "host/win32/File.h"

namespace quillmark {

struct ThreadState {
  ApartmentData apartment;
  FileTable files;
};

// The calling thread's block, made on its first use.
ThreadState& CurrentThreadState();

// Frees the calling thread's block, closing any file it left open.
void FreeThreadState() noexcept;
// Frees every thread's block and the TLS index. When the process is
// terminating, other threads are gone mid-flight: nothing is touched then.
void FreeAllThreadStates(bool processIsTerminating) noexcept;

}  // namespace quillmark
