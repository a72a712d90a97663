#include "host/Win32Host.h"

#include <shellapi.h>
#include <winver.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/RunTimeErrors.h"

namespace quillmark {
namespace {

// An owned file handle; INVALID_HANDLE_VALUE is "none".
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
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Classic file numbers: 1 to 511 can be opened, FreeFile hands out 1 to 255.
constexpr int kHighestFileNumber = 511;
constexpr int kHighestFreeFileNumber = 255;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One open file of a file number. Turn: the writers' turn is held (see
// TakeTurn); Close ends it.
struct FileSlot {
  UniqueHFile handle;
  bool turn = false;
  explicit operator bool() const noexcept { return static_cast<bool>(handle); }
};

// Everything one thread owns. Reached through the module's TLS slot, so the
// file table needs no lock: a file number belongs to the thread that opened
// it, just as the apartment's data does. The lock below only guards the list
// of all blocks, used to free them when the DLL unloads.
struct ThreadState {
  ApartmentData apartment;
  FileSlot files[kHighestFileNumber + 1];
  ThreadState* previous = nullptr;
  ThreadState* next = nullptr;
};

// Trivially destructible on purpose: nothing of ours may run after unload.
volatile LONG g_tlsIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);
SRWLOCK g_statesLock = SRWLOCK_INIT;
ThreadState* g_states = nullptr;

[[noreturn]] void RaiseOsError(DWORD osError,
                               OsFailureContext context = OsFailureContext::General) {
  throw RuntimeError(RunTimeErrorFromOsError(osError, context));
}

DWORD TlsIndexAllocated() {
  DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index != TLS_OUT_OF_INDEXES) return index;
  const DWORD fresh = ::TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) RaiseOsError(::GetLastError());
  const LONG before = InterlockedCompareExchange(&g_tlsIndex, static_cast<LONG>(fresh),
                                                 static_cast<LONG>(TLS_OUT_OF_INDEXES));
  if (before == static_cast<LONG>(TLS_OUT_OF_INDEXES)) return fresh;
  ::TlsFree(fresh);  // another thread was first
  return static_cast<DWORD>(before);
}

void Unlink(ThreadState* state) noexcept {
  if (state->previous) state->previous->next = state->next;
  else g_states = state->next;
  if (state->next) state->next->previous = state->previous;
}

ThreadState& CurrentThreadState() {
  const DWORD index = TlsIndexAllocated();
  if (auto* state = static_cast<ThreadState*>(::TlsGetValue(index))) return *state;
  auto* state = new (std::nothrow) ThreadState;
  if (!state) throw RuntimeError(RunTimeErrorNumber::OutOfMemory);
  if (!::TlsSetValue(index, state)) {
    const DWORD error = ::GetLastError();
    delete state;
    RaiseOsError(error);
  }
  ::AcquireSRWLockExclusive(&g_statesLock);
  state->next = g_states;
  if (g_states) g_states->previous = state;
  g_states = state;
  ::ReleaseSRWLockExclusive(&g_statesLock);
  return *state;
}

// --- texts: UTF-16 at the seam, ANSI (CP_ACP) at every A call ---

int CheckedLength(size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw RuntimeError(RunTimeErrorNumber::OutOfMemory);
  return static_cast<int>(length);
}

// How a text goes to an A call. Free text (a printed line, a box) keeps what
// the code page has and shows "?" for the rest; a name (of a file, a settings
// section or key) must convert exactly or it names something else: best-fit
// mapping turns a fullwidth "\uFF4B" into "k" and "\uFF0E\uFF0E\uFF3C" into "..\".
enum class Conversion { Text, Exact };

// Converts every character, embedded NULs included, in one call: no ANSI
// code page takes more than 3 bytes for a UTF-16 unit. `ending` is appended
// without another allocation (a print adds CR LF). False when an exact
// conversion is not possible.
bool ConvertToAnsi(const Text& text, Conversion conversion, std::string& ansi,
                   std::string_view ending = {}) {
  ansi.clear();
  if (!text.empty()) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int room = CheckedLength(text.size() * 3);
    ansi.resize(static_cast<size_t>(room) + ending.size());
    // A UTF-8 code page takes neither flag nor default character; there only
    // unpaired surrogates fail to convert.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const bool exact = conversion == Conversion::Exact;
    const DWORD flags = utf8 ? (exact ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    const int bytes = ::WideCharToMultiByte(CP_ACP, flags, wide, length, ansi.data(), room, nullptr,
                                            utf8 || !exact ? nullptr : &usedDefault);
    if (bytes <= 0) {
      const DWORD error = ::GetLastError();
      if (exact && error == ERROR_NO_UNICODE_TRANSLATION) return false;
      RaiseOsError(error);
    }
    if (usedDefault) return false;
    ansi.resize(static_cast<size_t>(bytes));
  }
  ansi.append(ending);
  return true;
}

std::string ToAnsi(const Text& text, std::string_view ending = {}) {
  std::string ansi;
  ConvertToAnsi(text, Conversion::Text, ansi, ending);
  return ansi;
}

Text FromAnsi(const char* ansi, size_t size) {
  if (size == 0) return {};
  const int length = CheckedLength(size);
  const int chars = ::MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
  if (chars <= 0) RaiseOsError(::GetLastError());
  Text text(static_cast<size_t>(chars), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi, length, reinterpret_cast<wchar_t*>(text.data()), chars);
  return text;
}

Text FromWide(const wchar_t* wide, size_t size) {
  return Text(reinterpret_cast<const char16_t*>(wide), size);
}

// A name that may be null: a null text stays a null pointer. Not valid when
// it does not convert exactly.
class AnsiName {
 public:
  explicit AnsiName(const Text* text) {
    if (text) {
      ansi_.emplace();
      valid_ = ConvertToAnsi(*text, Conversion::Exact, *ansi_);
    }
  }
  bool valid() const noexcept { return valid_; }
  const char* get() const noexcept { return ansi_ ? ansi_->c_str() : nullptr; }

 private:
  std::optional<std::string> ansi_;
  bool valid_ = true;
};

// The longest file name the A calls take: MAX_PATH with its NUL. Longer
// names are refused before a call, since some calls keep only the length
// modulo 65,536 of what they are given and would act on another name.
constexpr size_t kLongestFileName = MAX_PATH - 1;

// The ANSI form of a file name, or nothing when the text names no file: an
// embedded NUL would shorten the name the OS sees, and a look-alike or a
// name longer than the calls take would reach another file.
std::optional<std::string> AnsiFileName(const Text& path) {
  if (path.find(u'\0') != Text::npos || path.size() > kLongestFileName) return std::nullopt;
  std::string ansi;
  if (!ConvertToAnsi(path, Conversion::Exact, ansi)) return std::nullopt;
  return ansi;
}

// The same for an operation whose failure is a run-time error.
std::string FilePath(const Text& path) {
  std::optional<std::string> ansi = AnsiFileName(path);
  if (!ansi) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  return std::move(*ansi);
}

// A device (NUL, AUX, COM1) opens like a file but is none: it has no length,
// no end and takes no lock.
bool IsDiskFile(HANDLE file) noexcept { return ::GetFileType(file) == FILE_TYPE_DISK; }

FileSlot& SlotOf(int fileNumber) {
  if (fileNumber < 1 || fileNumber > kHighestFileNumber) {
    throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  }
  return CurrentThreadState().files[fileNumber];
}

FileSlot& OpenSlotOf(int fileNumber) {
  FileSlot& slot = SlotOf(fileNumber);
  if (!slot) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  return slot;
}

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

void WaitForTurn(HANDLE file) {
  const ULONGLONG deadline = ::GetTickCount64() + kLongestTurnWaitMs;
  for (unsigned attempt = 0;; ++attempt) {
    OVERLAPPED turn = TurnByte();
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION) RaiseOsError(error);
    if (::GetTickCount64() >= deadline) throw RuntimeError(RunTimeErrorNumber::PermissionDenied);
    // A turn lasts tens of microseconds: yield a few times, then sleep.
    ::Sleep(attempt < 8 ? 0 : 1);
  }
}

void EndTurn(HANDLE file) noexcept {
  OVERLAPPED turn = TurnByte();
  ::UnlockFileEx(file, 0, 1, 0, &turn);
}

// The fixed part of a VS_VERSIONINFO resource: after the three WORDs and the
// key "VS_VERSION_INFO" comes VS_FIXEDFILEINFO, aligned to 32 bits.
const VS_FIXEDFILEINFO* FixedFileInfo(const BYTE* block, DWORD size) noexcept {
  constexpr DWORD kHeader = 3 * sizeof(WORD);
  if (size < kHeader) return nullptr;
  WORD valueLength = 0;
  std::memcpy(&valueLength, block + sizeof(WORD), sizeof valueLength);
  DWORD offset = kHeader;
  for (;;) {
    if (offset + sizeof(WCHAR) > size) return nullptr;
    WCHAR c = 0;
    std::memcpy(&c, block + offset, sizeof c);
    offset += sizeof(WCHAR);
    if (c == 0) break;
  }
  offset = (offset + 3) & ~DWORD{3};
  if (valueLength < sizeof(VS_FIXEDFILEINFO) || offset + sizeof(VS_FIXEDFILEINFO) > size) {
    return nullptr;
  }
  const auto* info = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + offset);
  return info->dwSignature == 0xFEEF04BD ? info : nullptr;
}

}  // namespace

// --- per-thread state ---

void Win32Host::ThreadDetach() noexcept {
  const DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index == TLS_OUT_OF_INDEXES) return;
  auto* state = static_cast<ThreadState*>(::TlsGetValue(index));
  if (!state) return;
  ::TlsSetValue(index, nullptr);
  ::AcquireSRWLockExclusive(&g_statesLock);
  Unlink(state);
  ::ReleaseSRWLockExclusive(&g_statesLock);
  delete state;
}

void Win32Host::ProcessDetach(bool processIsTerminating) noexcept {
  if (processIsTerminating) return;
  const DWORD index = static_cast<DWORD>(g_tlsIndex);
  if (index == TLS_OUT_OF_INDEXES) return;
  ::AcquireSRWLockExclusive(&g_statesLock);
  while (g_states) {
    ThreadState* state = g_states;
    Unlink(state);
    delete state;
  }
  ::ReleaseSRWLockExclusive(&g_statesLock);
  // A fresh index starts NULL on every thread, so no thread keeps a pointer
  // to a freed block.
  ::TlsFree(index);
  g_tlsIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);
}

ApartmentData& Win32Host::Apartment() { return CurrentThreadState().apartment; }

// --- automation runtime services ---

Text Win32Host::ComponentTitle() { return u"Quillmark"; }

Text Win32Host::ComponentFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module_, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) RaiseOsError(::GetLastError());
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // cut short: a long path
  }
  const size_t slash = name.rfind(L'\\');
  if (slash != std::wstring::npos) name.resize(slash);
  if (name.size() == 2 && name[1] == L':') name += L'\\';  // "C:" is the current folder of C
  return FromWide(name.data(), name.size());
}

ComponentVersion Win32Host::ComponentVersionNumbers() {
  // Read from the module's own resource at every call; a module without a
  // version block shows 0.0.0.
  ComponentVersion version;
  HRSRC resource = ::FindResourceW(module_, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  if (!resource) return version;
  HGLOBAL loaded = ::LoadResource(module_, resource);
  const void* block = loaded ? ::LockResource(loaded) : nullptr;
  if (!block) return version;
  const VS_FIXEDFILEINFO* info =
      FixedFileInfo(static_cast<const BYTE*>(block), ::SizeofResource(module_, resource));
  if (!info) return version;
  version.Major = static_cast<int16_t>(HIWORD(info->dwFileVersionMS));
  version.Minor = static_cast<int16_t>(LOWORD(info->dwFileVersionMS));
  version.Revision = static_cast<int16_t>(LOWORD(info->dwFileVersionLS));
  return version;
}

// Formatted directly from the local time: VarBstrFromDate with
// VAR_TIMEVALUEONLY gives an empty text at midnight under Wine.
Text Win32Host::CurrentTimeText() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const int size = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, nullptr, 0);
  if (size <= 0) RaiseOsError(::GetLastError());
  std::wstring text(static_cast<size_t>(size), L'\0');
  const int written = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, text.data(), size);
  if (written <= 0) RaiseOsError(::GetLastError());
  return FromWide(text.data(), static_cast<size_t>(written - 1));
}

Text Win32Host::CurrentDateText() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const int size = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, nullptr, 0);
  if (size <= 0) RaiseOsError(::GetLastError());
  std::wstring text(static_cast<size_t>(size), L'\0');
  const int written =
      ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, text.data(), size);
  if (written <= 0) RaiseOsError(::GetLastError());
  return FromWide(text.data(), static_cast<size_t>(written - 1));
}

// --- sequential text files ---

int Win32Host::FreeFileNumber() {
  ThreadState& state = CurrentThreadState();
  for (int number = 1; number <= kHighestFreeFileNumber; ++number) {
    if (!state.files[number]) return number;
  }
  throw RuntimeError(RunTimeErrorNumber::TooManyFiles);
}

void Win32Host::OpenLog(int fileNumber, const Text& path) {
  FileSlot& slot = SlotOf(fileNumber);
  if (slot) throw RuntimeError(RunTimeErrorNumber::FileAlreadyOpen);
  const std::string ansiPath = FilePath(path);
  // Full sharing: a reader such as a tail program, or another process that
  // logs to the same file, is never locked out. Read access too, for the
  // length and the lock.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) RaiseOsError(::GetLastError(), OsFailureContext::CreatingFile);
  if (!IsDiskFile(file.get())) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  slot.handle = std::move(file);
  slot.turn = false;
}

void Win32Host::TakeTurn(int fileNumber) {
  FileSlot& slot = OpenSlotOf(fileNumber);
  if (slot.turn) return;
  WaitForTurn(slot.handle.get());
  slot.turn = true;
}

int64_t Win32Host::OpenFileLength(int fileNumber) {
  FileSlot& slot = OpenSlotOf(fileNumber);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(slot.handle.get(), &size)) RaiseOsError(::GetLastError());
  return size.QuadPart;
}

void Win32Host::Truncate(int fileNumber) {
  FileSlot& slot = OpenSlotOf(fileNumber);
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(slot.handle.get(), start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(slot.handle.get())) {
    RaiseOsError(::GetLastError());
  }
}

void Win32Host::PrintLine(int fileNumber, const Text& text) {
  FileSlot& slot = OpenSlotOf(fileNumber);
  const std::string line = ToAnsi(text, "\r\n");
  if (line.size() > MAXDWORD) throw RuntimeError(RunTimeErrorNumber::OutOfMemory);
  const auto size = static_cast<DWORD>(line.size());
  // At the end as it is now: in a turn no other writer moves it.
  const LARGE_INTEGER none{};
  DWORD written = 0;
  if (!::SetFilePointerEx(slot.handle.get(), none, nullptr, FILE_END) ||
      !::WriteFile(slot.handle.get(), line.data(), size, &written, nullptr)) {
    RaiseOsError(::GetLastError());
  }
  // A full disk first shows as a short write reported as success.
  if (written != size) throw RuntimeError(RunTimeErrorNumber::DiskFull);
}

void Win32Host::Close(int fileNumber) {
  FileSlot& slot = SlotOf(fileNumber);
  if (!slot) return;  // closing a number that is not open does nothing
  if (std::exchange(slot.turn, false)) EndTurn(slot.handle.get());
  if (!::CloseHandle(slot.handle.release())) RaiseOsError(::GetLastError());
}

int64_t Win32Host::FileLength(const Text& path) {
  const std::string ansiPath = FilePath(path);
  // Attributes-only access opens even a file that a writer holds.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!file) RaiseOsError(::GetLastError());
  if (!IsDiskFile(file.get())) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) RaiseOsError(::GetLastError());
  return size.QuadPart;
}

// --- the user ---

bool Win32Host::WindowStationIsVisible() noexcept {
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // When the flags cannot be read, behave as the component always has: show
  // the box.
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void Win32Host::MessageBoxA(const Text& text, int32_t style, const Text& caption) {
  if (!WindowStationIsVisible()) {
    // Nobody could ever dismiss a box here and the host's call would hang:
    // leave the alert where a debugger or DebugView sees it, then go on as if
    // the box had been dismissed.
    const std::string message = ToAnsi(caption) + "\r\n" + ToAnsi(text) + "\r\n";
    ::OutputDebugStringA(message.c_str());
    return;
  }
  // The box shows the text as it is: a name the code page cannot hold is
  // shown as the user wrote it, not as question marks.
  const std::wstring wideText(reinterpret_cast<const wchar_t*>(text.data()), text.size());
  const std::wstring wideCaption(reinterpret_cast<const wchar_t*>(caption.data()), caption.size());
  ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), static_cast<UINT>(style));
}

void Win32Host::MessageBeep(uint32_t type) { ::MessageBeep(type); }

// --- Win32 calls ---

bool Win32Host::ProbeFileForReading(const Text& path) {
  if (path.empty()) return false;
  const std::optional<std::string> ansiPath = AnsiFileName(path);
  if (!ansiPath) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: not a file.
  UniqueHFile file(::CreateFileA(ansiPath->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && IsDiskFile(file.get());
}

bool Win32Host::GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) {
  const std::optional<std::string> root = AnsiFileName(rootPath);
  if (!root) return false;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!::GetDiskFreeSpaceA(root->c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
    return false;
  }
  figures.SectorsPerCluster = sectorsPerCluster;
  figures.BytesPerSector = bytesPerSector;
  figures.NumberOfFreeClusters = freeClusters;
  figures.TotalNumberOfClusters = totalClusters;
  return true;
}

bool Win32Host::DeleteFileA(const Text& path) {
  const std::optional<std::string> ansiPath = AnsiFileName(path);
  return ansiPath && ::DeleteFileA(ansiPath->c_str()) != FALSE;
}

namespace {

// A settings file that is a device takes every write and keeps nothing.
bool IsDevice(const std::string& ansiPath) {
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return file && !IsDiskFile(file.get());
}

}  // namespace

int32_t Win32Host::GetPrivateProfileStringA(const Text* section, const Text* key,
                                            const Text& defaultValue, Text& returned,
                                            int32_t size, const Text& fileName) {
  returned.clear();
  const AnsiName ansiSection(section);
  const AnsiName ansiKey(key);
  const std::optional<std::string> ansiFile = AnsiFileName(fileName);
  if (!ansiSection.valid() || !ansiKey.valid() || !ansiFile) return 0;
  const std::string ansiDefault = ToAnsi(defaultValue);
  const DWORD capacity = static_cast<DWORD>(std::max<int32_t>(size, 0));
  std::string buffer(static_cast<size_t>(capacity) + 1, '\0');  // room for the NUL at any size
  DWORD count = ::GetPrivateProfileStringA(ansiSection.get(), ansiKey.get(), ansiDefault.c_str(),
                                           buffer.data(), capacity, ansiFile->c_str());
  count = std::min(count, capacity);
  // The count runs over the inner NULs of a list, which are kept.
  returned = FromAnsi(buffer.data(), count);
  return static_cast<int32_t>(count);
}

int32_t Win32Host::WritePrivateProfileStringA(const Text* section, const Text* key,
                                              const Text* value, const Text& fileName) {
  const AnsiName ansiSection(section);
  const AnsiName ansiKey(key);
  // A value the file cannot hold exactly is not stored as something else.
  const AnsiName ansiValue(value);
  const std::optional<std::string> ansiFile = AnsiFileName(fileName);
  if (!ansiSection.valid() || !ansiKey.valid() || !ansiValue.valid() || !ansiFile) return 0;
  if (IsDevice(*ansiFile)) return 0;
  return ::WritePrivateProfileStringA(ansiSection.get(), ansiKey.get(), ansiValue.get(),
                                      ansiFile->c_str());
}

namespace {

// The shell deletes a file for good where it cannot recycle it (no usable
// recycle bin, a file too big for the bin) and still answers 0. A second
// name for the file, made before the request, tells afterwards what became
// of it: recycled, the file lives on in the bin beside the second name,
// which is then dropped; destroyed, the second name is all that is left,
// and it becomes the file's own name again.
class RecycleGuard {
 public:
  explicit RecycleGuard(const Text& name) : name_(Wide(name)) {
    static LONG counter = 0;
    const size_t slash = name_.find_last_of(L"\\/");
    wchar_t tag[40];
    std::swprintf(tag, 40, L"~qmkeep%lx-%lx.tmp", ::GetCurrentProcessId(),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter)));
    guard_ = (slash == std::wstring::npos ? std::wstring() : name_.substr(0, slash + 1)) + tag;
    made_ = ::CreateHardLinkW(guard_.c_str(), name_.c_str(), nullptr) != FALSE;
  }
  RecycleGuard(const RecycleGuard&) = delete;
  RecycleGuard& operator=(const RecycleGuard&) = delete;
  ~RecycleGuard() {
    if (made_) Drop();
  }

  // Without a second name the outcome could not be told: nothing is asked.
  bool Made() const noexcept { return made_; }

  // After the shell answered 0: whether the file went to the bin. When it
  // was destroyed, it is back under its own name.
  bool Recycled() {
    made_ = false;
    if (::GetFileAttributesW(name_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Drop();  // the shell left it where it was
      return true;
    }
    if (Links() > 1) {
      Drop();
      return true;
    }
    ::MoveFileExW(guard_.c_str(), name_.c_str(), 0);
    return false;
  }

 private:
  static std::wstring Wide(const Text& text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
  }

  DWORD Links() const {
    UniqueHFile file(::CreateFileW(guard_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info)) return 0;
    return info.nNumberOfLinks;
  }

  // Removes the second name only. The attributes are the file's, shared
  // with its name in the bin: a read-only file is made deletable for the
  // moment on this handle and read-only again before it closes.
  void Drop() noexcept {
    made_ = false;
    UniqueHFile file(::CreateFileW(guard_.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) return;
    const DWORD attributes = basic.FileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      basic.FileAttributes = attributes;
      ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
  }

  std::wstring name_;
  std::wstring guard_;
  bool made_ = false;
};

}  // namespace

int32_t Win32Host::SHFileOperationA(const ShellFileOperation& request) {
  // pFrom already ends its one name with an extra NUL; the terminating NUL
  // added here closes the double-NUL list the shell reads.
  const Text name = request.pFrom.substr(0, request.pFrom.find(u'\0'));
  const std::optional<std::string> ansiName = AnsiFileName(name);
  if (!ansiName) return ERROR_INVALID_NAME;
  std::string from = *ansiName + '\0';
  std::optional<std::string> to;
  if (request.pTo) {
    to = ToAnsi(*request.pTo);
    to->push_back('\0');
  }
  const std::optional<std::string> title =
      request.lpszProgressTitle ? std::optional<std::string>(ToAnsi(*request.lpszProgressTitle))
                                : std::nullopt;

  SHFILEOPSTRUCTA operation{};
  operation.hwnd = reinterpret_cast<HWND>(request.hwnd);
  operation.wFunc = request.wFunc;
  operation.pFrom = from.c_str();
  operation.pTo = to ? to->c_str() : nullptr;
  operation.fFlags = request.fFlags;
  operation.fAnyOperationsAborted = request.fAnyOperationsAborted;
  operation.hNameMappings = const_cast<void*>(request.hNameMappings);
  operation.lpszProgressTitle = title ? title->c_str() : nullptr;

  const bool recycles = request.wFunc == FO_DELETE && (request.fFlags & FOF_ALLOWUNDO);
  if (!recycles) return ::SHFileOperationA(&operation);
  RecycleGuard guard(name);
  if (!guard.Made()) return ERROR_NOT_SUPPORTED;
  const int result = ::SHFileOperationA(&operation);
  if (result != 0) return result;
  return guard.Recycled() ? 0 : ERROR_NOT_SUPPORTED;
}

}  // namespace quillmark
