// ExitProbe.dll, for the central log's endings: a host loads it right after
// Quillmark.dll, so that at the process's end it is detached after every
// module loaded later (QuillmarkExit.dll among them) and before
// Quillmark.dll. Its detach ends the process there: Quillmark.dll's own
// detach never runs, and whatever reaches the collector was sent from a
// detach that came before this one.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) ::TerminateProcess(::GetCurrentProcess(), 0);
  return TRUE;
}
