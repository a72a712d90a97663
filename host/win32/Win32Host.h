// host/win32/: the real host services on Windows. Win32Host.* (here) is the
// table that hands each call of the seam to the part that does that job: in
// this folder the thread's file table and apartment data (ThreadState.*),
// the open log (File.*), the named-file calls (NamedFiles.*), a log's kept
// files (KeptFiles.*), the settings file (Profile.*) and the shell
// (Shell.*); elsewhere the user and the record of unseen alerts
// (alerts/win32/), the policy (policy/win32/), the collector
// (collector/win32/), the clock and the version block (platform/win32/).
//
// Every text goes to the OS as a NUL-terminated copy in the ANSI code page
// (CP_ACP) and the A functions are called, as the component has always
// talked to Win32; the caller's texts are never replaced by that copy.
//
// The DLL's DllMain calls ThreadDetach() on DLL_THREAD_DETACH and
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
  // Frees the state of every thread. When the process is terminating, other
  // threads are gone mid-flight: nothing of theirs is freed then, and what
  // the collectors' senders left queued is sent on their open connections.
  static void ProcessDetach(bool processIsTerminating) noexcept;
  // When the last logger is gone: waits, briefly, until what is queued for
  // the collectors went.
  static void LastLoggerReleased() noexcept;
  // When the module's last object is gone: the collectors' senders get one
  // short chance to send what is queued, then their threads end.
  static void LastObjectReleased() noexcept;

  Text ComponentTitle() override;
  Text ComponentFolder() override;
  ComponentVersion ComponentVersionNumbers() override;
  Text CurrentTimeText() override;
  Text CurrentDateText() override;
  Text CurrentTimeStamp() override;
  int64_t CurrentMoment() override;
  std::optional<int64_t> LocalDayOf(int64_t moment) override;
  Policy ReadPolicy() override;
  int FreeFileNumber() override;
  SequentialFile& OpenLog(int fileNumber, const Text& path, const LogOptions& options) override;
  SequentialFile* OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) override;
  void Close(int fileNumber) override;
  int64_t FileLength(const Text& path) override;
  bool ProbeFileForReading(const Text& path) override;
  bool RemoveFile(const Text& path) override;
  std::vector<Text> FileNamesStartingWith(const Text& pathPrefix) override;
  std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) override;
  KeptRemoval RemoveKeptFile(const Text& path) override;
  bool QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) override;
  Text ReadProfileValue(const Text* section, const Text* key, const Text& fileName) override;
  int32_t WriteProfileValue(const Text* section, const Text* key, const Text* value,
                            const Text& fileName) override;
  int32_t RecycleFile(const Text& path) override;
  void ShowBox(const Text& caption, const Text& text, int32_t style) override;
  void PlayAlertSound(uint32_t type) override;
  void RecordAlert(const Text& caption, const Text& text, int32_t style) override;
  void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept override;
  ApartmentData& Apartment() override;

 private:
  HMODULE module_;
};

}  // namespace quillmark
