// Files, folders and handles of the Windows-side tests and the benchmark:
// a handle that closes itself, a scratch folder that goes with everything
// in it, whole-file reads and writes, the Windows name of a Unix path, and
// the tiny drive that tiny-drive.sh links into the prefix.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmark::test {

// A Win32 handle closed with CloseHandle; both null and INVALID_HANDLE_VALUE
// count as empty, since the calls that make handles use either.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) noexcept {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The writers' turn on a log, the lock on its far byte as Quillmark takes
// it, held by the test as another writer (or any process that can open the
// log) would hold it: a writer waits for it, five seconds at most. The
// handle shares everything, deletion too: the log can be renamed meanwhile.
class HeldTurn {
 public:
  explicit HeldTurn(const std::wstring& path);
  ~HeldTurn() { Release(); }
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  bool Held() const noexcept { return held_; }
  void Release() noexcept;

 private:
  UniqueHandle file_;
  bool held_ = false;
};

// A new, empty folder under the Windows temporary folder, removed with all
// its content (read-only files too) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const noexcept { return path_; }  // no trailing "\"
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Removes everything in a folder (or a drive's root), read-only files too,
// but the entry named `keep`. Errors are ignored: it is clean-up.
void EmptyFolder(const std::wstring& folder, const std::wstring& keep = {});
// Removes a folder and everything in it.
void RemoveTree(const std::wstring& folder);

bool FileExists(const std::wstring& path);  // an existing file, not a folder
// The whole content; `ok` (if given) says whether the file could be read.
std::string ReadFileBytes(const std::wstring& path, bool* ok = nullptr);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Splits at CR LF; a trailing CR LF yields no empty last element.
std::vector<std::string> SplitLines(const std::string& bytes);

// The Windows name of a Unix path: Wine maps the root to drive Z:. The
// narrow form takes UTF-8, as the build hands paths over.
std::wstring DosPath(const std::wstring& unixPath);
std::wstring DosPath(const std::string& unixPath);
// The other way, by Wine's own mapping (UTF-8); empty where Wine gives none.
std::string UnixPath(const std::wstring& dosPath);

// Symbolic links made from Linux (support/unix-link.sh), as an administrator
// makes them in a prefix's drive: Windows programs see only what Wine shows
// of them. `target` is the link's text, a Unix path or relative to the
// link's folder; true when the link was made.
bool MakeUnixLink(const std::string& target, const std::wstring& link);
// The text of the link at `link`; empty when the name is no link (a file,
// a folder, nothing), or Linux could not be asked.
std::string UnixLinkText(const std::wstring& link);

// The root ("v:\") of the 64 KiB tmpfs that tiny-drive.sh links into the
// prefix under the letter in QUILLMARK_TINY_DRIVE; empty when there is none
// (mounting was refused) or the letter names a real disk.
std::wstring TinyDriveRoot();

}  // namespace quillmark::test
