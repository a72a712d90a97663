// The log file as one call holds it: taken, written and closed within the
// call, never kept between calls.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "host/HostServices.h"

namespace quillmark {

// SizeOfCurrentLogFile is a signed 32-bit property; longer files read as its
// largest value rather than failing.
inline int32_t SaturatedFileSize(int64_t length) noexcept {
  constexpr int64_t largest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(length > largest ? largest : length);
}

// The file that one write opens. Whatever way the call ends, the file is
// closed before it returns: the failure path closes it before reporting (the
// host's handlers may write again), and an exception that no path catches
// (out of memory) closes it on the way out.
class LogFile {
 public:
  explicit LogFile(HostServices& host) noexcept : host_(host) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { CloseAfterFailure(); }

  // A free number is taken newly for every open. The file is created when
  // missing; nothing about how it begins is decided until the turn is held.
  void Open(const Text& path, const LogOptions& options) {
    const int number = host_.FreeFileNumber();
    file_ = &host_.OpenLog(number, path, options);
    number_ = number;
  }
  // The same for a log that is there now, without creating it; false (and
  // nothing open) where Open would create the file or fail.
  bool OpenExisting(const Text& path, const LogOptions& options) {
    file_ = host_.OpenExistingLog(path, options, number_);
    return file_ != nullptr;
  }
  bool IsOpen() const noexcept { return file_ != nullptr; }
  // The figures of the volume that holds the open file.
  bool QueryVolumeFreeSpace(FreeSpaceFigures& figures) { return file_->QueryVolumeFreeSpace(figures); }
  // From here until Close no other writer moves the end of the file: a
  // length measured now decides how this call writes.
  void TakeTurn() { file_->TakeTurn(); }
  int64_t Length() { return file_->Length(); }
  // Before a restart: false when the file held was renamed away and the
  // file of the name is held now (decide again from what it holds).
  bool FollowName() { return file_->FollowName(); }
  // On the file itself, never by name: others who wait for the turn then
  // print after the new beginning.
  void StartAfresh() { file_->Truncate(); }
  // The file into the history and a new one of the name, in the turn.
  bool KeepAsHistory() { return file_->KeepAsHistory(); }
  KeptAs KeepAs(const Text& keptPath) { return file_->KeepAs(keptPath); }
  std::optional<int64_t> LastWritten() { return file_->LastWritten(); }
  void MarkWritten(int64_t moment) { file_->MarkWritten(moment); }
  void PrintLine(const Text& text) { file_->PrintLine(text); }

  // Ends the turn. The host releases the number even when the close fails,
  // so a failed close is not tried again.
  void Close() {
    file_ = nullptr;
    host_.Close(number_);
  }

  // A file that nothing was printed to: what its close says tells nothing.
  void CloseUnwritten() noexcept { CloseAfterFailure(); }

  // On the way to a failure report the error that led there is the one
  // reported; a second failure while closing is dropped.
  void CloseAfterFailure() noexcept {
    if (!file_) return;
    file_ = nullptr;
    try {
      host_.Close(number_);
    } catch (...) {
    }
  }

 private:
  HostServices& host_;
  SequentialFile* file_ = nullptr;  // open while not null
  int number_ = 0;
};

}  // namespace quillmark
