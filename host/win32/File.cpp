#include "host/win32/File.h"

#include <winternl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/LogHistory.h"
#include "host/Text.h"
#include "platform/win32/AnsiText.h"
#include "host/win32/KeptFiles.h"
#include "platform/win32/RunTimeErrors.h"

namespace quillmark {
namespace {

// The writers' turn: an exclusive lock on one byte far beyond any real end
// of file, which no reader ever touches. Under Wine concurrent appends
// interleave and lose bytes even with append-only handles, and a file begun
// by one writer while another appends loses lines, so everything that looks
// at or moves the end of the log happens in a turn. The byte is what every
// copy of the component, older ones included, agrees on: the Wine tests
// (tests/wine/support/Files.cpp, HeldTurn) write it themselves on purpose,
// as an outside writer would, so that moving it here fails them.
OVERLAPPED TurnByte() noexcept {
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  return turn;
}

// Any process that can open the log can take that byte and keep it, so the
// wait is bounded.
constexpr ULONGLONG kLongestTurnWaitMs = 5000;

// How a writer waits for the turn. Every try is a request to the OS (under
// Wine a wineserver round trip, which the holder's own requests queue
// behind), and a turn lasts from a few round trips to a few milliseconds (a
// rotation). A sleep of 1 ms after a few refusals left a waiter behind the
// writers that kept asking, and its line waited tens of milliseconds behind
// eight writers: so the pause after a refusal is short, and the shorter the
// longer this writer has waited already, which hands the turn to the oldest
// waiters more often than to the newest. Past 100 ms the turn is held for
// long (a rotation refused, another program holding the byte): 1 ms sleeps.
class WaitClock {
 public:
  WaitClock() noexcept {
    ::QueryPerformanceFrequency(&frequency_);
    ::QueryPerformanceCounter(&started_);
  }

  void PauseAfterRefusal() const noexcept {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const LONGLONG waited = Microseconds(now.QuadPart - started_.QuadPart);
    if (waited >= 100000) {
      ::Sleep(1);
      return;
    }
    const LONGLONG pause = waited >= 2800 ? 20 : 300 - waited / 10;
    const LONGLONG until = now.QuadPart + frequency_.QuadPart * pause / 1000000;
    do ::Sleep(0);  // gives the processor to whoever holds the turn
    while (::QueryPerformanceCounter(&now) && now.QuadPart < until);
  }

 private:
  LONGLONG Microseconds(LONGLONG ticks) const noexcept { return ticks * 1000000 / frequency_.QuadPart; }

  LARGE_INTEGER frequency_;
  LARGE_INTEGER started_;
};

// Read access too, for the length and the lock.
UniqueHFile OpenForWriting(const std::string& ansiPath) {
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) RaiseOsError(::GetLastError(), OsFailureContext::CreatingFile);
  if (!IsDiskFile(file.get())) throw RunTimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  return file;
}

// NtQueryInformationFile and NtQueryVolumeInformationFile, which share one
// form; nullptr where ntdll has no such export.
using NtQuery = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
NtQuery NtdllQuery(const char* name) noexcept {
  return reinterpret_cast<NtQuery>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

// The file index of an open file, from the handle alone (the native
// FileInternalInformation class). GetFileInformationByHandle gives it too,
// but asks the volume for its serial number as well, which costs about
// 0.35 ms a call under Wine: four times a whole line's write.
std::optional<LONGLONG> FileIndex(HANDLE file) noexcept {
  static const NtQuery query = NtdllQuery("NtQueryInformationFile");
  constexpr ULONG kFileInternalInformation = 6;
  if (query == nullptr) return std::nullopt;
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER index{};
  if (query(file, &status, &index, sizeof index, kFileInternalInformation) < 0) return std::nullopt;
  return index.QuadPart;
}

// Both handles are of one name, so of one volume: the index tells the files
// apart. Where the volume cannot tell (some network file systems give no
// file index), two handles count as one file: the log is then written as
// it always was.
bool SameFile(HANDLE a, HANDLE b) noexcept {
  const std::optional<LONGLONG> first = FileIndex(a);
  const std::optional<LONGLONG> second = FileIndex(b);
  if (first && second) return *first == *second;
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  if (!::GetFileInformationByHandle(a, &one) || !::GetFileInformationByHandle(b, &other)) return true;
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

// The free space of the volume that holds an open file, asked of the handle
// (the native FileFsFullSizeInformation class): GetDiskFreeSpaceA opens the
// volume's root, asks and closes it again, which costs more than the write
// of a whole line under Wine. The clusters are those free to the caller,
// as GetDiskFreeSpaceA counts them; a count beyond 32 bits saturates.
bool VolumeFreeSpace(HANDLE file, FreeSpaceFigures& figures) noexcept {
  struct FullSizeInformation {  // FILE_FS_FULL_SIZE_INFORMATION
    LARGE_INTEGER totalAllocationUnits;
    LARGE_INTEGER callerAvailableAllocationUnits;
    LARGE_INTEGER actualAvailableAllocationUnits;
    ULONG sectorsPerAllocationUnit;
    ULONG bytesPerSector;
  };
  static const NtQuery query = NtdllQuery("NtQueryVolumeInformationFile");
  constexpr ULONG kFileFsFullSizeInformation = 7;
  if (query == nullptr) return false;
  IO_STATUS_BLOCK status{};
  FullSizeInformation size{};
  if (query(file, &status, &size, sizeof size, kFileFsFullSizeInformation) < 0) return false;
  const auto dword = [](LONGLONG count) {
    return count < 0 ? 0u : count > MAXDWORD ? MAXDWORD : static_cast<uint32_t>(count);
  };
  figures = FreeSpaceFigures{size.sectorsPerAllocationUnit, size.bytesPerSector,
                             dword(size.callerAvailableAllocationUnits.QuadPart),
                             dword(size.totalAllocationUnits.QuadPart)};
  return true;
}

}  // namespace

void Win32File::Open(const Text& path, const LogOptions& options) {
  std::string ansiPath = FilePath(path);
  handle_ = OpenForWriting(ansiPath);
  path_ = path;
  ansiPath_ = std::move(ansiPath);
  options_ = options;
  turn_ = false;
}

bool Win32File::OpenExisting(const Text& path, const LogOptions& options) {
  std::optional<std::string> ansiPath = AnsiFileName(path);
  if (!ansiPath) return false;
  UniqueHFile file(::CreateFileA(ansiPath->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !IsDiskFile(file.get())) return false;
  handle_ = std::move(file);
  path_ = path;
  ansiPath_ = std::move(*ansiPath);
  options_ = options;
  turn_ = false;
  return true;
}

bool Win32File::QueryVolumeFreeSpace(FreeSpaceFigures& figures) { return VolumeFreeSpace(handle_.get(), figures); }

void Win32File::Close() {
  EndTurn();
  const bool closed = handle_.close();
  const DWORD error = ::GetLastError();
  nameChecked_.reset();
  if (!closed) RaiseOsError(error);
}

void Win32File::EndTurn() noexcept {
  if (std::exchange(turn_, false)) {
    OVERLAPPED turn = TurnByte();
    ::UnlockFileEx(handle_.get(), 0, 1, 0, &turn);
  }
}

void Win32File::LockTurn(ULONGLONG deadline) {
  const WaitClock clock;
  for (;;) {
    OVERLAPPED turn = TurnByte();
    if (::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) RaiseOsError(error);
    if (::GetTickCount64() >= deadline) throw RunTimeError(RunTimeErrorNumber::PermissionDenied);
    clock.PauseAfterRefusal();
  }
  turn_ = true;
}

void Win32File::TakeTurn() {
  if (turn_) return;
  const ULONGLONG deadline = ::GetTickCount64() + kLongestTurnWaitMs;
  LockTurn(deadline);
  // A log kept as NAME.N.EXT may have been renamed into NAME.1.EXT by the
  // writer whose turn this one waited for: the lines go to the file the name
  // has now, never to the earlier file. (By the calendar the writer's
  // decision finds that out, and FollowName acts on it before a restart.)
  if (options_.KeepsNumberedHistory()) FollowNameInTurn(deadline);
}

bool Win32File::FollowName() {
  TakeTurn();
  return FollowNameInTurn(::GetTickCount64() + kLongestTurnWaitMs);
}

bool Win32File::FollowNameInTurn(ULONGLONG deadline) {
  for (bool moved = false;; moved = true) {
    UniqueHFile current = OpenForWriting(ansiPath_);
    if (SameFile(handle_.get(), current.get())) {
      // Closed after the turn: the others wait for this one's turn alone.
      nameChecked_ = std::move(current);
      return !moved;
    }
    EndTurn();
    handle_ = std::move(current);
    LockTurn(deadline);
  }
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
  const std::string line = options_.encoding == LogEncoding::Utf8 ? Utf8Bytes(text) + "\r\n" : ToAnsi(text, "\r\n");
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

// In the turn, with the name checked to be this file, no other writer
// renames anything. Each earlier file is examined and renamed through its
// own handle (host/win32/KeptFiles.h): only plain files of the log's folder
// move, and none is renamed over another (Wine would move the file a link
// names, wherever it is, into the history). Other handles on the earlier
// files have delete sharing; a reader that holds one without it refuses.
bool Win32File::KeepAsHistory() {
  // NAME.N.EXT can name no file where NAME.EXT does (past 259 characters):
  // such a log is not rotated and goes on growing.
  const int kept = options_.keptFiles;
  std::vector<Text> history(static_cast<size_t>(kept) + 1);
  std::string first;
  try {
    for (int n = 1; n <= kept; ++n) {
      history[n] = HistoryName(path_, n);
      FilePath(history[n]);
    }
    first = FilePath(history[1]);
  } catch (const RunTimeError&) {
    return false;
  }
  const KeptFolder folder(path_);
  if (!folder.IsOpen()) return false;
  // The files shift up to the first missing name; with none missing the
  // oldest goes. A name that is no plain file of the folder ends the
  // history before it, and the file below it is then the oldest.
  std::vector<UniqueHFile> held(history.size());
  int top = 0;
  bool oldestGoes = false;
  for (int n = 1; n <= kept; ++n) {
    const KeptEntry entry = folder.Examine(LastPartOf(history[n]), KeptUse::Rename, held[n]);
    if (entry == KeptEntry::Refused) return false;
    if (entry == KeptEntry::Missing) {
      top = n;
      break;
    }
    if (entry == KeptEntry::LeftAlone) {
      top = n - 1;
      oldestGoes = true;
      break;
    }
    if (n == kept) {
      top = n;
      oldestGoes = true;
    }
  }
  if (top == 0) return false;  // the first name is left alone: nothing can be kept
  if (oldestGoes && (!folder.EntryIs(LastPartOf(history[top]), held[top].get()) || !DeleteThrough(held[top]))) {
    return false;
  }
  for (int n = top - 1; n >= 1; --n) {
    if (!RenameThrough(held[n].get(), history[n + 1])) return false;
  }
  held.clear();
  if (!::MoveFileExA(ansiPath_.c_str(), first.c_str(), 0)) return false;
  HoldTheNamesNewFile();
  return true;
}

// The earlier file's turn ends first: a writer that waited for it finds the
// new name's file and may begin it; the caller measures what it holds. The
// turn is that of the file the name has then, whatever history it keeps:
// another writer may have begun and moved the one opened here meanwhile.
void Win32File::HoldTheNamesNewFile() {
  UniqueHFile fresh = OpenForWriting(ansiPath_);
  EndTurn();
  handle_ = std::move(fresh);
  const ULONGLONG deadline = ::GetTickCount64() + kLongestTurnWaitMs;
  LockTurn(deadline);
  FollowNameInTurn(deadline);
}

// Without MOVEFILE_REPLACE_EXISTING the rename itself refuses a name that is
// taken, so that no check can come too late.
KeptAs Win32File::KeepAs(const Text& keptPath) {
  const std::optional<std::string> kept = AnsiFileName(keptPath);
  if (!kept) return KeptAs::Refused;  // longer than a name can be: the log is not rotated
  if (!::MoveFileExA(ansiPath_.c_str(), kept->c_str(), 0)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? KeptAs::NameTaken : KeptAs::Refused;
  }
  HoldTheNamesNewFile();
  return KeptAs::Kept;
}

std::optional<int64_t> Win32File::LastWritten() {
  FILETIME written{};
  if (!::GetFileTime(handle_.get(), nullptr, nullptr, &written)) return std::nullopt;
  const auto moment = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                                           written.dwLowDateTime);
  if (moment <= 0) return std::nullopt;  // none recorded
  return moment;
}

void Win32File::MarkWritten(int64_t moment) {
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(moment));
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(moment) >> 32);
  ::SetFileTime(handle_.get(), nullptr, nullptr, &written);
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

Win32File& FileTable::Open(int fileNumber, const Text& path, const LogOptions& options) {
  Win32File& file = Slot(fileNumber);
  if (file.IsOpen()) throw RunTimeError(RunTimeErrorNumber::FileAlreadyOpen);
  file.Open(path, options);
  return file;
}

Win32File* FileTable::OpenExisting(const Text& path, const LogOptions& options, int& fileNumber) {
  for (int number = 1; number <= kHighestFreeFileNumber; ++number) {
    Win32File& file = files_[number];
    if (file.IsOpen()) continue;
    if (!file.OpenExisting(path, options)) return nullptr;
    fileNumber = number;
    return &file;
  }
  return nullptr;
}

void FileTable::Close(int fileNumber) {
  Win32File& file = Slot(fileNumber);
  if (file.IsOpen()) file.Close();  // a number that is not open: nothing happens
}

}  // namespace quillmark
