#include "host/Win32Host.h"

#include <shellapi.h>
#include <winver.h>

#include <algorithm>
#include <climits>
#include <cstring>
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

// Everything one thread owns. Reached through the module's TLS slot, so the
// file table needs no lock: a file number belongs to the thread that opened
// it, just as the apartment's data does. The lock below only guards the list
// of all blocks, used to free them when the DLL unloads.
struct OpenFile {
  UniqueHFile handle;
  bool append = false;  // every print goes to the end of the file as it is then
  explicit operator bool() const noexcept { return static_cast<bool>(handle); }
};

struct ThreadState {
  ApartmentData apartment;
  OpenFile files[kHighestFileNumber + 1];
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

// Converts every character, embedded NULs included, in one call: no ANSI
// code page takes more than 3 bytes for a UTF-16 unit. `ending` is appended
// without another allocation (a print adds CR LF).
std::string ToAnsi(const Text& text, std::string_view ending = {}) {
  std::string ansi;
  if (!text.empty()) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = CheckedLength(text.size());
    const int room = CheckedLength(text.size() * 3);
    ansi.resize(static_cast<size_t>(room) + ending.size());
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, length, ansi.data(), room, nullptr, nullptr);
    if (bytes <= 0) RaiseOsError(::GetLastError());
    ansi.resize(static_cast<size_t>(bytes));
  }
  ansi.append(ending);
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

// A text argument that may be null: a null text stays a null pointer.
class AnsiArgument {
 public:
  explicit AnsiArgument(const Text* text) {
    if (text) ansi_ = ToAnsi(*text);
  }
  const char* get() const noexcept { return ansi_ ? ansi_->c_str() : nullptr; }

 private:
  std::optional<std::string> ansi_;
};

// The path of a file operation. An embedded NUL would silently shorten the
// name the OS sees, so it is a bad file name instead.
std::string FilePath(const Text& path) {
  if (path.find(u'\0') != Text::npos) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  return ToAnsi(path);
}

OpenFile& OpenFileSlot(int fileNumber) {
  if (fileNumber < 1 || fileNumber > kHighestFileNumber) {
    throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  }
  return CurrentThreadState().files[fileNumber];
}

// Appends one line whole at the end of the file, also with other threads
// and processes appending to it: an append-only handle alone does not make
// that so everywhere (under Wine concurrent appends interleave and lose
// bytes). Writers take turns by an exclusive lock on one byte far beyond any
// real end of file, which no reader ever touches, and write at the end as
// it is while they hold it.
void AppendLocked(HANDLE file, const char* data, DWORD size, DWORD& written) {
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) RaiseOsError(::GetLastError());
  const LARGE_INTEGER none{};
  BOOL wrote = ::SetFilePointerEx(file, none, nullptr, FILE_END);
  if (wrote) wrote = ::WriteFile(file, data, size, &written, nullptr);
  const DWORD error = wrote ? ERROR_SUCCESS : ::GetLastError();
  OVERLAPPED sameTurn{};
  sameTurn.Offset = turn.Offset;
  sameTurn.OffsetHigh = turn.OffsetHigh;
  ::UnlockFileEx(file, 0, 1, 0, &sameTurn);
  if (!wrote) RaiseOsError(error);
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

void Win32Host::Open(int fileNumber, const Text& path, DWORD access, DWORD disposition,
                     bool append) {
  OpenFile& slot = OpenFileSlot(fileNumber);
  if (slot) throw RuntimeError(RunTimeErrorNumber::FileAlreadyOpen);
  const std::string ansiPath = FilePath(path);
  // Full sharing: a reader such as a tail program, or another process that
  // logs to the same file, is never locked out.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), access, kShareAll, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) RaiseOsError(::GetLastError(), OsFailureContext::CreatingFile);
  slot.handle = std::move(file);
  slot.append = append;
}

void Win32Host::OpenForOutput(int fileNumber, const Text& path) {
  Open(fileNumber, path, GENERIC_WRITE, CREATE_ALWAYS, false);
}

void Win32Host::OpenForAppend(int fileNumber, const Text& path) {
  // GENERIC_WRITE rather than append-only access: the print takes a lock on
  // the file, which append-only handles cannot.
  Open(fileNumber, path, GENERIC_WRITE, OPEN_ALWAYS, true);
}

bool Win32Host::OpenExistingForAppend(int fileNumber, const Text& path, int64_t& length) {
  OpenFile& slot = OpenFileSlot(fileNumber);
  if (slot) throw RuntimeError(RunTimeErrorNumber::FileAlreadyOpen);
  if (path.empty() || path.find(u'\0') != Text::npos) return false;  // as the probe answers
  const std::string ansiPath = ToAnsi(path);
  // Read access as well, so that success means what the probe's success
  // means; the same handle then gives the length and takes the line.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    // The probe would not find it either.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    // A folder, a file that can be read but not written, one locked by
    // another program: the three steps one by one give the exact outcome.
    if (!ProbeFileForReading(path)) return false;
    length = FileLength(path);
    OpenForAppend(fileNumber, path);
    return true;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) RaiseOsError(::GetLastError());
  length = size.QuadPart;
  slot.handle = std::move(file);
  slot.append = true;
  return true;
}

void Win32Host::PrintLine(int fileNumber, const Text& text) {
  OpenFile& slot = OpenFileSlot(fileNumber);
  if (!slot) throw RuntimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  const std::string line = ToAnsi(text, "\r\n");
  if (line.size() > MAXDWORD) throw RuntimeError(RunTimeErrorNumber::OutOfMemory);
  const auto size = static_cast<DWORD>(line.size());
  DWORD written = 0;
  if (slot.append) {
    AppendLocked(slot.handle.get(), line.data(), size, written);
  } else if (!::WriteFile(slot.handle.get(), line.data(), size, &written, nullptr)) {
    RaiseOsError(::GetLastError());
  }
  // A full disk first shows as a short write reported as success.
  if (written != size) throw RuntimeError(RunTimeErrorNumber::DiskFull);
}

void Win32Host::Close(int fileNumber) {
  OpenFile& slot = OpenFileSlot(fileNumber);
  if (!slot) return;  // closing a number that is not open does nothing
  slot.append = false;
  if (!::CloseHandle(slot.handle.release())) RaiseOsError(::GetLastError());
}

int64_t Win32Host::FileLength(const Text& path) {
  const std::string ansiPath = FilePath(path);
  // Attributes-only access opens even a file that a writer holds.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!file) RaiseOsError(::GetLastError());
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
  const std::string ansiText = ToAnsi(text);
  const std::string ansiCaption = ToAnsi(caption);
  if (!WindowStationIsVisible()) {
    // Nobody could ever dismiss a box here and the host's call would hang:
    // leave the alert where a debugger or DebugView sees it, then go on as if
    // the box had been dismissed.
    const std::string message = ansiCaption + "\r\n" + ansiText + "\r\n";
    ::OutputDebugStringA(message.c_str());
    return;
  }
  ::MessageBoxA(nullptr, ansiText.c_str(), ansiCaption.c_str(), static_cast<UINT>(style));
}

void Win32Host::MessageBeep(uint32_t type) { ::MessageBeep(type); }

// --- Win32 calls ---

bool Win32Host::ProbeFileForReading(const Text& path) {
  if (path.empty() || path.find(u'\0') != Text::npos) return false;
  const std::string ansiPath = ToAnsi(path);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: not a file.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

bool Win32Host::GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) {
  const std::string root = ToAnsi(rootPath);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!::GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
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
  const std::string ansiPath = ToAnsi(path);
  return ::DeleteFileA(ansiPath.c_str()) != FALSE;
}

int32_t Win32Host::GetPrivateProfileStringA(const Text* section, const Text* key,
                                            const Text& defaultValue, Text& returned,
                                            int32_t size, const Text& fileName) {
  const AnsiArgument ansiSection(section);
  const AnsiArgument ansiKey(key);
  const std::string ansiDefault = ToAnsi(defaultValue);
  const std::string ansiFile = ToAnsi(fileName);
  const DWORD capacity = static_cast<DWORD>(std::max<int32_t>(size, 0));
  std::string buffer(static_cast<size_t>(capacity) + 1, '\0');  // room for the NUL at any size
  DWORD count = ::GetPrivateProfileStringA(ansiSection.get(), ansiKey.get(), ansiDefault.c_str(),
                                           buffer.data(), capacity, ansiFile.c_str());
  count = std::min(count, capacity);
  // The count runs over the inner NULs of a list, which are kept.
  returned = FromAnsi(buffer.data(), count);
  return static_cast<int32_t>(count);
}

int32_t Win32Host::WritePrivateProfileStringA(const Text* section, const Text* key,
                                              const Text* value, const Text& fileName) {
  const AnsiArgument ansiSection(section);
  const AnsiArgument ansiKey(key);
  const AnsiArgument ansiValue(value);
  const std::string ansiFile = ToAnsi(fileName);
  return ::WritePrivateProfileStringA(ansiSection.get(), ansiKey.get(), ansiValue.get(),
                                      ansiFile.c_str());
}

int32_t Win32Host::SHFileOperationA(const ShellFileOperation& request) {
  // pFrom already ends its one name with an extra NUL; the terminating NUL
  // added here closes the double-NUL list the shell reads.
  std::string from = ToAnsi(request.pFrom);
  from.push_back('\0');
  std::optional<std::string> to;
  if (request.pTo) {
    to = ToAnsi(*request.pTo);
    to->push_back('\0');
  }
  const AnsiArgument title(request.lpszProgressTitle);

  SHFILEOPSTRUCTA operation{};
  operation.hwnd = reinterpret_cast<HWND>(request.hwnd);
  operation.wFunc = request.wFunc;
  operation.pFrom = from.c_str();
  operation.pTo = to ? to->c_str() : nullptr;
  operation.fFlags = request.fFlags;
  operation.fAnyOperationsAborted = request.fAnyOperationsAborted;
  operation.hNameMappings = const_cast<void*>(request.hNameMappings);
  operation.lpszProgressTitle = title.get();
  return ::SHFileOperationA(&operation);
}

}  // namespace quillmark
