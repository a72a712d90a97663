// platform/win32/: the Win32 basics every part uses. Handles.h (here),
// Socket.h and Locks.h own handles, sockets and locks; AnsiText.* converts
// texts; Clock.* gives the time texts, the moment and local days;
// ModuleFile.* and VersionResource.* the module's name and version block;
// RunTimeErrors.* maps OS errors to run-time error numbers.
//
// The owned Win32 handles, one type per kind (files, kernel objects, folder
// searches, registry keys); sockets are in Socket.h, locks in Locks.h.
#pragma once

#include <windows.h>

#include <utility>

namespace quillmark {

// One owner per kind of handle, each with its own "none" value and its own
// close, so that no error path can leave one open and nothing else closes
// one by hand. Closing keeps the caller's last-error value: the error that
// led to the close is the one the caller reports. Each kind's Close says
// whether it worked and leaves its error in GetLastError.
template <typename Kind>
class Unique {
 public:
  using Value = typename Kind::Value;

  Unique() noexcept = default;
  explicit Unique(Value value) noexcept : value_(value) {}
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  Value get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Kind::None(); }
  Value release() noexcept { return std::exchange(value_, Kind::None()); }
  // The owner lets go before the close: a thread ended in between (a
  // process's end ends every other thread) leaves a handle unclosed, never
  // an owner that names a closed one, which the system may hand out again.
  void reset(Value value = Kind::None()) noexcept {
    const Value old = std::exchange(value_, value);
    if (old != Kind::None()) {
      const DWORD error = ::GetLastError();
      Kind::Close(old);
      ::SetLastError(error);
    }
  }
  // Closes now and says whether the close worked, its error in
  // GetLastError, for the caller to whom a failed close matters (a file
  // whose last bytes the close may still write). Nothing owned: true.
  bool close() noexcept {
    if (!*this) return true;
    return Kind::Close(release());
  }
  // For the calls that hand a new handle back through a pointer.
  Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Kind::None();
};

// A file handle: INVALID_HANDLE_VALUE is "none".
struct FileHandleKind {
  using Value = HANDLE;
  static Value None() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(Value handle) noexcept { return ::CloseHandle(handle) != FALSE; }
};
// An event, a thread or any other kernel object whose "none" is NULL.
struct KernelHandleKind {
  using Value = HANDLE;
  static Value None() noexcept { return nullptr; }
  static bool Close(Value handle) noexcept { return ::CloseHandle(handle) != FALSE; }
};
// A search of a folder, ended with FindClose.
struct FindHandleKind {
  using Value = HANDLE;
  static Value None() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(Value handle) noexcept { return ::FindClose(handle) != FALSE; }
};
// An open registry key. The predefined roots (HKEY_LOCAL_MACHINE and the
// like) are never put in one.
struct RegistryKeyKind {
  using Value = HKEY;
  static Value None() noexcept { return nullptr; }
  static bool Close(Value key) noexcept {
    const LSTATUS status = ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) ::SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
  }
};

using UniqueHFile = Unique<FileHandleKind>;
using UniqueHandle = Unique<KernelHandleKind>;
using UniqueFind = Unique<FindHandleKind>;
using UniqueHKey = Unique<RegistryKeyKind>;

// Readers, writers and renamers are never locked out of a file the host
// opens.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A device (NUL, AUX, COM1) opens like a file but is none: it has no length,
// no end and takes no lock.
inline bool IsDiskFile(HANDLE file) noexcept { return ::GetFileType(file) == FILE_TYPE_DISK; }

}  // namespace quillmark
