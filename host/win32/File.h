// The open files of the host services: one Win32File owns the handle of one
// file number with its turn, and the FileTable of a thread maps the classic
// file numbers to them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/HostServices.h"
#include "platform/win32/Handles.h"

namespace quillmark {

class Win32File final : public SequentialFile {
 public:
  bool IsOpen() const noexcept { return static_cast<bool>(handle_); }
  // For reading and writing, created when missing, with full sharing.
  void Open(const Text& path, const LogOptions& options);
  // The same for a file that is there: false, with nothing open, where Open
  // would create the file or fail.
  bool OpenExisting(const Text& path, const LogOptions& options);
  // Ends the turn and closes; the file is closed even when the close reports
  // a failure, which is then thrown.
  void Close();

  void TakeTurn() override;
  bool FollowName() override;
  int64_t Length() override;
  void Truncate() override;
  void PrintLine(const Text& text) override;
  bool KeepAsHistory() override;
  KeptAs KeepAs(const Text& keptPath) override;
  std::optional<int64_t> LastWritten() override;
  void MarkWritten(int64_t moment) override;
  bool QueryVolumeFreeSpace(FreeSpaceFigures& figures) override;

 private:
  void LockTurn(ULONGLONG deadline);
  void EndTurn() noexcept;
  // After the rename of the log: a file of the name anew, with the turn.
  void HoldTheNamesNewFile();
  // In the turn: moves to the file of the name, turn and all, until the
  // name's file is the one held; false when it had to move.
  bool FollowNameInTurn(ULONGLONG deadline);

  Text path_;
  std::string ansiPath_;
  LogOptions options_;
  UniqueHFile handle_;
  // The name's file opened again for a log that keeps history, found to be
  // this one: held until Close, so that its close is not part of the turn.
  UniqueHFile nameChecked_;
  bool turn_ = false;
};

// Classic file numbers: 1 to 511 can be opened, FreeFile hands out 1 to 255.
// A table belongs to one thread (see ThreadState), so it needs no lock.
class FileTable {
 public:
  int FreeNumber() const;
  Win32File& Open(int fileNumber, const Text& path, const LogOptions& options);
  // Under the lowest free number; null where FreeNumber or Open would fail
  // or Open would create the file.
  Win32File* OpenExisting(const Text& path, const LogOptions& options, int& fileNumber);
  void Close(int fileNumber);

 private:
  static constexpr int kHighestFileNumber = 511;
  static constexpr int kHighestFreeFileNumber = 255;

  Win32File& Slot(int fileNumber);
  Win32File files_[kHighestFileNumber + 1];
};

}  // namespace quillmark
