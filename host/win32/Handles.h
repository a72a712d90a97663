// The owned Win32 handles of the host services, one type per kind and empty
// value, so that no error path can leave one open.
#pragma once

#include <windows.h>

#include <utility>

namespace quillmark {

// A file handle, closed with CloseHandle; INVALID_HANDLE_VALUE is "none".
class UniqueHFile {
 public:
  UniqueHFile() noexcept = default;
  explicit UniqueHFile(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHFile(UniqueHFile&& other) noexcept : handle_(other.release()) {}
  UniqueHFile& operator=(UniqueHFile&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHFile(const UniqueHFile&) = delete;
  UniqueHFile& operator=(const UniqueHFile&) = delete;
  ~UniqueHFile() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closing keeps the caller's last-error value: the error that led here is
  // the one the caller reports.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (*this) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle_);
      ::SetLastError(error);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A search of a folder, ended with FindClose; INVALID_HANDLE_VALUE is "none".
class UniqueFind {
 public:
  explicit UniqueFind(HANDLE handle) noexcept : handle_(handle) {}
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  ~UniqueFind() {
    if (*this) ::FindClose(handle_);
  }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Readers, writers and renamers are never locked out of a file the host
// opens.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A device (NUL, AUX, COM1) opens like a file but is none: it has no length,
// no end and takes no lock.
inline bool IsDiskFile(HANDLE file) noexcept { return ::GetFileType(file) == FILE_TYPE_DISK; }

}  // namespace quillmark
