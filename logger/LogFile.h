// The log file as one call holds it: taken, written and closed within the
// call, never kept between calls.
#pragma once

#include <cstdint>
#include <limits>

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

  // A free number is taken newly for every open.
  void OpenForOutput(const Text& path) {
    const int number = host_.FreeFileNumber();
    host_.OpenForOutput(number, path);
    Hold(number);
  }
  void OpenForAppend(const Text& path) {
    const int number = host_.FreeFileNumber();
    host_.OpenForAppend(number, path);
    Hold(number);
  }
  // Opens the log for append only when it exists, measuring it on the way.
  bool OpenExistingForAppend(const Text& path, int64_t& length) {
    const int number = host_.FreeFileNumber();
    if (!host_.OpenExistingForAppend(number, path, length)) return false;
    Hold(number);
    return true;
  }
  void PrintLine(const Text& text) { host_.PrintLine(number_, text); }

  // The host releases the number even when the close fails, so a failed
  // close is not tried again.
  void Close() {
    open_ = false;
    host_.Close(number_);
  }

  // On the way to a failure report the error that led there is the one
  // reported; a second failure while closing is dropped.
  void CloseAfterFailure() noexcept {
    if (!open_) return;
    open_ = false;
    try {
      host_.Close(number_);
    } catch (...) {
    }
  }

 private:
  void Hold(int number) noexcept {
    number_ = number;
    open_ = true;
  }

  HostServices& host_;
  int number_ = 0;
  bool open_ = false;
};

}  // namespace quillmark
