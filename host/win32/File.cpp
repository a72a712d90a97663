#include "host/win32/File.h"

#include <string>
#include <utility>

#include "host/win32/AnsiText.h"
#include "host/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

// The writers' turn: an exclusive lock on one byte far beyond any real end
// of file, which no reader ever touches. Under Wine concurrent appends
// interleave and lose bytes even with append-only handles, and a file begun
// by one writer while another appends loses lines, so everything that looks
// at or moves the end of the log happens in a turn.
OVERLAPPED TurnByte() noexcept {
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  return turn;
}

// Any process that can open the log can take that byte and keep it, so the
// wait is bounded.
constexpr ULONGLONG kLongestTurnWaitMs = 5000;

}  // namespace

void Win32File::Open(const Text& path) {
  const std::string ansiPath = FilePath(path);
  // Read access too, for the length and the lock.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) RaiseOsError(::GetLastError(), OsFailureContext::CreatingFile);
  if (!IsDiskFile(file.get())) throw RunTimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  handle_ = std::move(file);
  turn_ = false;
}

void Win32File::Close() {
  if (std::exchange(turn_, false)) {
    OVERLAPPED turn = TurnByte();
    ::UnlockFileEx(handle_.get(), 0, 1, 0, &turn);
  }
  if (!::CloseHandle(handle_.release())) RaiseOsError(::GetLastError());
}

void Win32File::TakeTurn() {
  if (turn_) return;
  const ULONGLONG deadline = ::GetTickCount64() + kLongestTurnWaitMs;
  for (unsigned attempt = 0;; ++attempt) {
    OVERLAPPED turn = TurnByte();
    if (::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) RaiseOsError(error);
    if (::GetTickCount64() >= deadline) throw RunTimeError(RunTimeErrorNumber::PermissionDenied);
    // A turn lasts tens of microseconds: yield a few times, then sleep.
    ::Sleep(attempt < 8 ? 0 : 1);
  }
  turn_ = true;
}

int64_t Win32File::Length() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_.get(), &size)) RaiseOsError(::GetLastError());
  return size.QuadPart;
}

void Win32File::Truncate() {
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_.get())) {
    RaiseOsError(::GetLastError());
  }
}

void Win32File::PrintLine(const Text& text) {
  const std::string line = ToAnsi(text, "\r\n");
  if (line.size() > MAXDWORD) throw RunTimeError(RunTimeErrorNumber::OutOfMemory);
  const auto size = static_cast<DWORD>(line.size());
  // At the end as it is now: in a turn no other writer moves it.
  const LARGE_INTEGER none{};
  DWORD written = 0;
  if (!::SetFilePointerEx(handle_.get(), none, nullptr, FILE_END) ||
      !::WriteFile(handle_.get(), line.data(), size, &written, nullptr)) {
    RaiseOsError(::GetLastError());
  }
  // A full disk first shows as a short write reported as success.
  if (written != size) throw RunTimeError(RunTimeErrorNumber::DiskFull);
}

int FileTable::FreeNumber() const {
  for (int number = 1; number <= kHighestFreeFileNumber; ++number) {
    if (!files_[number].IsOpen()) return number;
  }
  throw RunTimeError(RunTimeErrorNumber::TooManyFiles);
}

Win32File& FileTable::Slot(int fileNumber) {
  if (fileNumber < 1 || fileNumber > kHighestFileNumber) {
    throw RunTimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  }
  return files_[fileNumber];
}

Win32File& FileTable::Open(int fileNumber, const Text& path) {
  Win32File& file = Slot(fileNumber);
  if (file.IsOpen()) throw RunTimeError(RunTimeErrorNumber::FileAlreadyOpen);
  file.Open(path);
  return file;
}

void FileTable::Close(int fileNumber) {
  Win32File& file = Slot(fileNumber);
  if (file.IsOpen()) file.Close();  // a number that is not open: nothing happens
}

}  // namespace quillmark
