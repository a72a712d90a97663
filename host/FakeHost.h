// An in-memory implementation of the seam for the native tests: files,
// folders, a settings store, a scripted clock and drive, and an ordered
// journal of everything the user, the host or the OS would see.
//
// Fault injection works as in a fault-injecting file layer: the Nth call of
// one kind of file operation fails with a chosen run-time error number, once
// or from then on, and a test loops N = 1, 2, 3 ... until no fault hits.
//
// Semantics worth knowing:
// - Paths are compared exactly (no case folding). The platform sees ANSI:
//   characters up to 0xFF are one byte each, any other character is "?".
// - A name names no file when it holds a NUL, is longer than 259
//   characters or holds a character beyond 0xFF (the platform's ANSI code
//   page could not hold it exactly): opening or measuring it fails with 52,
//   the probe and the deletion answer false, the profile calls 0.
// - Opening fails with 76 for an empty path or a path whose folder part was
//   registered as missing, 52 for a name ending in "\", 75 for a registered
//   folder or a read-only file; a file number already open gives 55. OpenLog
//   creates a missing file empty and changes nothing else.
// - The turn is always free here; TakeTurn only journals it (and can fail).
//   PrintLine writes at the end of the file.
// - PrintLine is all-or-nothing to the caller, as the Win32 host promises:
//   past the disk space left it throws 61. Like the real platform, the bytes
//   that fit are kept in the file (a partial line), and the space is then 0.
// - Close releases the number even when an injected fault makes it throw;
//   closing a number that is not open throws 52. FileLength of a missing
//   file or a folder throws 53.
// - The private-profile store keeps sections and keys in the order written
//   and renders them into the file's bytes, so the file exists for the probe.
//   A buffer of N gives at most N - 1 characters (returns N - 1 when cut); a
//   null section lists the sections, a null key the keys ("a\0b\0", returns
//   N - 2 when cut). Writing a null value deletes the key, a null key the
//   section; a path that cannot be opened makes the write return 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/HostServices.h"

namespace quillmark {

enum class FileOperation { OpenLog, TakeTurn, OpenFileLength, Truncate, PrintLine, Close, FileLength, Count };
enum class FaultMode { Once, FromThenOn };

struct BoxRecord {
  Text text;
  int32_t style = 0;
  Text caption;
};

// The platform's view of a text: one byte per character up to 0xFF, "?" for
// any other character (a surrogate pair is one character).
std::string AnsiBytes(const Text& text);

class FakeHost final : public HostServices, public EventRaiser {
 public:
  FakeHost() = default;

  // --- scripting ---
  void SetComponentFolder(Text folder) { componentFolder_ = std::move(folder); }
  void SetVersion(ComponentVersion version) { version_ = version; }
  int VersionReads() const { return versionReads_; }
  // The steady time/date text, and texts to give first, one per read.
  void SetTimeText(Text time) { timeText_ = std::move(time); }
  void QueueTimeTexts(std::initializer_list<Text> times);
  void SetDateText(Text date) { dateText_ = std::move(date); }
  void QueueDateTexts(std::initializer_list<Text> dates);
  void SetDiskFree(uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint32_t freeClusters);
  void SetDiskFreeQueryFails() { diskFree_.reset(); }
  void SetShellResult(int32_t result) { shellResult_ = result; }

  // --- files and folders ---
  void PutFile(const Text& path, std::string bytes);
  bool HasFile(const Text& path) const { return files_.count(path) != 0; }
  std::string FileBytes(const Text& path) const;  // "" when missing
  void RemoveFile(const Text& path);
  void AddFolder(const Text& path) { folders_.insert(path); }
  void AddMissingFolder(const Text& path) { missingFolders_.insert(path); }
  void SetReadOnly(const Text& path) { readOnly_.insert(path); }
  // A length to report instead of the bytes held (for files beyond 2 GiB);
  // forgotten when the file is truncated or deleted.
  void SetReportedLength(const Text& path, int64_t length) { reportedLengths_[path] = length; }
  std::size_t OpenFileCount() const { return openFiles_.size(); }

  // --- fault injection ---
  // Counts calls of that kind from now on; the Nth (from 1) fails.
  void InjectFault(FileOperation operation, int nth, int32_t number, FaultMode mode);
  // Prints may add this many bytes in all; the print that crosses it fails.
  void SetDiskSpaceLeft(std::size_t bytes) { diskSpaceLeft_ = bytes; }
  int FaultsHit() const { return faultsHit_; }
  void ClearFaults();

  // --- hooks: the host's code running inside a call ---
  void OnEvent(std::function<void(QuillEvent, int16_t*)> handler) { onEvent_ = std::move(handler); }
  void OnBox(std::function<void(const BoxRecord&)> handler) { onBox_ = std::move(handler); }

  // --- the journal ---
  const std::vector<std::string>& Journal() const { return journal_; }
  // The entries whose first word is one of `kinds`, in order.
  std::vector<std::string> JournalOf(std::initializer_list<std::string_view> kinds) const;
  void ClearJournal() { journal_.clear(); }
  const std::vector<BoxRecord>& Boxes() const { return boxes_; }
  const std::vector<ShellFileOperation>& ShellRequests() const { return shellRequests_; }

  // --- HostServices ---
  Text ComponentTitle() override { return u"Quillmark"; }
  Text ComponentFolder() override { return componentFolder_; }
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
  ApartmentData& Apartment() override { return apartment_; }
  bool ProbeFileForReading(const Text& path) override;
  bool GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) override;
  bool DeleteFileA(const Text& path) override;
  int32_t GetPrivateProfileStringA(const Text* section, const Text* key, const Text& defaultValue,
                                   Text& returned, int32_t size, const Text& fileName) override;
  int32_t WritePrivateProfileStringA(const Text* section, const Text* key, const Text* value,
                                     const Text& fileName) override;
  int32_t SHFileOperationA(const ShellFileOperation& request) override;
  void MessageBeep(uint32_t type) override;

  // --- EventRaiser ---
  void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) override;

 private:
  struct Fault {
    bool armed = false;
    int nth = 0;
    int32_t number = 0;
    FaultMode mode = FaultMode::Once;
    int calls = 0;
  };
  using Keys = std::vector<std::pair<Text, Text>>;
  using Profile = std::vector<std::pair<Text, Keys>>;

  const Text& OpenPath(int fileNumber);  // 52 when the number is not open
  void CountCall(FileOperation operation);
  [[noreturn]] void Fail(int32_t number);
  int32_t OpenRefusal(const Text& path) const;  // 0 when the path can be opened
  void RenderProfile(const Text& fileName);

  Text componentFolder_ = u"C:\\App";
  ComponentVersion version_{1, 1, 1};
  int versionReads_ = 0;
  Text timeText_ = u"10:15:02";
  std::deque<Text> queuedTimes_;
  Text dateText_ = u"12/21/1997";
  std::deque<Text> queuedDates_;
  // About 77 GB free, as on the test machines: more than a 32-bit figure holds.
  std::optional<DiskFreeSpaceFigures> diskFree_ = DiskFreeSpaceFigures{8, 512, 19000000, 30000000};
  int32_t shellResult_ = 0;

  std::map<Text, std::string> files_;
  std::set<Text> folders_;
  std::set<Text> missingFolders_;
  std::set<Text> readOnly_;
  std::map<Text, int64_t> reportedLengths_;
  std::map<int, Text> openFiles_;
  std::map<Text, Profile> profiles_;

  Fault faults_[static_cast<int>(FileOperation::Count)];
  std::optional<std::size_t> diskSpaceLeft_;
  int faultsHit_ = 0;

  std::function<void(QuillEvent, int16_t*)> onEvent_;
  std::function<void(const BoxRecord&)> onBox_;

  std::vector<std::string> journal_;
  std::vector<BoxRecord> boxes_;
  std::vector<ShellFileOperation> shellRequests_;
  ApartmentData apartment_;
};

}  // namespace quillmark
