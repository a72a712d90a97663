// The open files of the host services: one Win32File owns the handle of one
// file number with its turn, and the FileTable of a thread maps the classic
// file numbers to them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/HostServices.h"
#include "host/win32/Handles.h"

namespace quillmark {

class Win32File final : public SequentialFile {
 public:
  bool IsOpen() const noexcept { return static_cast<bool>(handle_); }
  // For reading and writing, created when missing, with full sharing.
  void Open(const Text& path, const LogOptions& options);
  // Ends the turn and closes; the file is closed even when the close reports
  // a failure, which is then thrown.
  void Close();

  void TakeTurn() override;
  int64_t Length() override;
  void Truncate() override;
  void PrintLine(const Text& text) override;
  bool KeepAsHistory() override;
  KeptAs KeepAs(const Text& keptPath) override;
  std::optional<int64_t> LastWritten() override;
  void MarkWritten(int64_t moment) override;

 private:
  void LockTurn(ULONGLONG deadline);
  void EndTurn() noexcept;
  // After the rename of the log: a file of the name anew, with the turn.
  void HoldTheNamesNewFile();

  Text path_;
  std::string ansiPath_;
  LogOptions options_;
  UniqueHFile handle_;
  bool turn_ = false;
};

// Classic file numbers: 1 to 511 can be opened, FreeFile hands out 1 to 255.
// A table belongs to one thread (see ThreadState), so it needs no lock.
class FileTable {
 public:
  int FreeNumber() const;
  Win32File& Open(int fileNumber, const Text& path, const LogOptions& options);
  void Close(int fileNumber);

 private:
  static constexpr int kHighestFileNumber = 511;
  static constexpr int kHighestFreeFileNumber = 255;

  Win32File& Slot(int fileNumber);
  Win32File files_[kHighestFileNumber + 1];
};

}  // namespace quillmark
