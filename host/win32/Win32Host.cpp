#include "host/win32/Win32Host.h"

#include <string>

#include "alerts/win32/AlertRecord.h"
#include "platform/win32/AnsiText.h"
#include "platform/win32/Clock.h"
#include "collector/win32/CollectorSender.h"
#include "collector/win32/ExitHelper.h"
#include "host/win32/KeptFiles.h"
#include "platform/win32/ModuleFile.h"
#include "policy/win32/PolicyCache.h"
#include "host/win32/NamedFiles.h"
#include "host/win32/Profile.h"
#include "host/win32/Shell.h"
#include "host/win32/ThreadState.h"
#include "alerts/win32/User.h"
#include "platform/win32/VersionResource.h"

namespace quillmark {

void Win32Host::ThreadDetach() noexcept { FreeThreadState(); }
void Win32Host::ProcessDetach(bool processIsTerminating) noexcept {
  DisarmExitHelper();  // the helper calls nothing of a module that may be unloaded next
  if (processIsTerminating) DeliverCollectorBacklogAtExit();
  FreeAllThreadStates(processIsTerminating);
  if (!processIsTerminating) EndPolicyWatch();
}
void Win32Host::LastLoggerReleased() noexcept { FlushCollectorSenders(); }
void Win32Host::LastObjectReleased() noexcept { EndCollectorSenders(); }

Text Win32Host::ComponentTitle() { return u"Quillmark"; }

Text Win32Host::ComponentFolder() {
  std::wstring name = ModuleFileName(module_);
  const size_t slash = name.rfind(L'\\');
  if (slash != std::wstring::npos) name.resize(slash);
  if (name.size() == 2 && name[1] == L':') name += L'\\';  // "C:" is the current folder of C
  return FromWide(name.data(), name.size());
}

ComponentVersion Win32Host::ComponentVersionNumbers() { return ReadComponentVersion(module_); }
Text Win32Host::CurrentTimeText() { return LocalTimeText(); }
Text Win32Host::CurrentDateText() { return LocalDateText(); }
Text Win32Host::CurrentTimeStamp() { return LocalTimeStamp(); }
int64_t Win32Host::CurrentMoment() { return MomentNow(); }
std::optional<int64_t> Win32Host::LocalDayOf(int64_t moment) { return LocalDayOfMoment(moment); }
Policy Win32Host::ReadPolicy() { return CurrentAdministratorPolicy(); }

// One thread-state lookup per call: the table gives the file, whose verbs
// need none.
int Win32Host::FreeFileNumber() { return CurrentThreadState().files.FreeNumber(); }
SequentialFile& Win32Host::OpenLog(int fileNumber, const Text& path, const LogOptions& options) {
  return CurrentThreadState().files.Open(fileNumber, path, options);
}
SequentialFile* Win32Host::OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) {
  try {
    return CurrentThreadState().files.OpenExisting(path, options, fileNumber);
  } catch (const RunTimeError&) {
    return nullptr;  // the thread's table could not be made: OpenLog will say so
  }
}
void Win32Host::Close(int fileNumber) { CurrentThreadState().files.Close(fileNumber); }

int64_t Win32Host::FileLength(const Text& path) { return LengthOfFile(path); }
bool Win32Host::ProbeFileForReading(const Text& path) { return FileCanBeRead(path); }
bool Win32Host::RemoveFile(const Text& path) { return DeleteNamedFile(path); }
std::vector<Text> Win32Host::FileNamesStartingWith(const Text& pathPrefix) { return FileNamesWithPrefix(pathPrefix); }
std::vector<bool> Win32Host::ArePlainKeptFiles(const std::vector<Text>& paths) { return KeptFilesArePlain(paths); }
KeptRemoval Win32Host::RemoveKeptFile(const Text& path) { return RemoveKeptLogFile(path); }
bool Win32Host::QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) {
  return QueryVolumeFreeSpace(rootPath, figures);
}

Text Win32Host::ReadProfileValue(const Text* section, const Text* key, const Text& fileName) {
  return ReadProfile(section, key, fileName);
}
int32_t Win32Host::WriteProfileValue(const Text* section, const Text* key, const Text* value,
                                     const Text& fileName) {
  return WriteProfile(section, key, value, fileName);
}

int32_t Win32Host::RecycleFile(const Text& path) { return RecycleNamedFile(path); }

void Win32Host::ShowBox(const Text& caption, const Text& text, int32_t style) { ShowUserBox(caption, text, style); }
void Win32Host::PlayAlertSound(uint32_t type) { PlayUserSound(type); }
void Win32Host::RecordAlert(const Text& caption, const Text& text, int32_t style) {
  RecordUnattendedAlert(caption, text, style);
}

void Win32Host::SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept {
  quillmark::SendToCollector(collector, record);
}

ApartmentData& Win32Host::Apartment() { return CurrentThreadState().apartment; }

}  // namespace quillmark
