// The real host services: the automation runtime's services and the Win32
// calls, on Windows. Every text goes to the OS as a NUL-terminated copy in the
// ANSI code page (CP_ACP) and the A functions are called, as the component has
// always talked to Win32; the caller's texts are never replaced by that copy.
//
// Per-thread state (the apartment's module data and the table of open file
// numbers) lives in a block reached through one TLS index of the module. The
// DLL's DllMain must call ThreadDetach() on DLL_THREAD_DETACH and
// ProcessDetach() on DLL_PROCESS_DETACH; a program that uses Win32Host
// directly calls ThreadDetach() at the end of each thread that used it.
#pragma once

#include <windows.h>

#include "host/HostServices.h"

namespace quillmark {

class Win32Host final : public HostServices {
 public:
  // `module` is the component's own module (the DLL, not the host's exe): its
  // file gives the component folder and its version block the version.
  explicit Win32Host(HMODULE module) noexcept : module_(module) {}

  // Frees the calling thread's state, closing any file it left open.
  static void ThreadDetach() noexcept;
  // Frees the state of every thread and the TLS index. When the process is
  // terminating, other threads are gone mid-flight: nothing is touched then.
  static void ProcessDetach(bool processIsTerminating) noexcept;

  Text ComponentTitle() override;
  Text ComponentFolder() override;
  ComponentVersion ComponentVersionNumbers() override;
  Text CurrentTimeText() override;
  Text CurrentDateText() override;

  int FreeFileNumber() override;
  void OpenLog(int fileNumber, const Text& path) override;
  void TakeTurn(int fileNumber) override;
  int64_t OpenFileLength(int fileNumber) override;
  void Truncate(int fileNumber) override;
  void PrintLine(int fileNumber, const Text& text) override;
  void Close(int fileNumber) override;
  int64_t FileLength(const Text& path) override;

  void MessageBoxA(const Text& text, int32_t style, const Text& caption) override;
  ApartmentData& Apartment() override;

  bool ProbeFileForReading(const Text& path) override;
  bool GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) override;
  bool DeleteFileA(const Text& path) override;
  int32_t GetPrivateProfileStringA(const Text* section, const Text* key,
                                   const Text& defaultValue, Text& returned, int32_t size,
                                   const Text& fileName) override;
  int32_t WritePrivateProfileStringA(const Text* section, const Text* key, const Text* value,
                                     const Text& fileName) override;
  int32_t SHFileOperationA(const ShellFileOperation& request) override;
  void MessageBeep(uint32_t type) override;

  // True when the process's window station can show windows to a user; a
  // service or a web server's worker has none, and a box there never returns.
  static bool WindowStationIsVisible() noexcept;

 private:
  HMODULE module_;
};

}  // namespace quillmark
