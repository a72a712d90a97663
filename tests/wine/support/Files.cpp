#include "tests/wine/support/Files.h"

#include <stdexcept>

#include "tests/wine/support/Processes.h"

namespace quillmark::test {

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::wstring root(base, length);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  // Process id and a counter: parallel test programs share the temp folder.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = root + L"\\quillmark-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(::InterlockedIncrement(&counter));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("TempFolder: no folder could be made");
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void EmptyFolder(const std::wstring& folder, const std::wstring& keep) {
  // A drive's root ends in "\" already.
  const std::wstring prefix = !folder.empty() && folder.back() == L'\\' ? folder : folder + L"\\";
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || (!keep.empty() && name == keep)) continue;
    const std::wstring child = prefix + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(child);
    } else {
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(child.c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

void RemoveTree(const std::wstring& folder) {
  EmptyFolder(folder);
  ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(folder.c_str());
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path, bool* ok) {
  if (ok) *ok = false;
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  if (ok) *ok = true;
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return bytes.empty() || (::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                       &written, nullptr) &&
                           written == bytes.size());
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::wstring DosPath(const std::wstring& unixPath) {
  std::wstring path = L"Z:" + unixPath;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring DosPath(const std::string& unixPath) {
  std::wstring wide(unixPath.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, unixPath.data(), static_cast<int>(unixPath.size()),
                                      wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  return DosPath(wide);
}

std::string UnixPath(const std::wstring& dosPath) {
  // Exported by Wine's kernel32 alone; the answer is on the process heap.
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* name = toUnix(dosPath.c_str());
  if (name == nullptr) return {};
  std::string unixPath(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return unixPath;
}

namespace {

// Runs unix-link.sh with the arguments and DONE, and gives back what it left
// in DONE (none when it did not finish in ten seconds).
bool RunLinkScript(const std::wstring& arguments, std::string& answer) {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
  if (length == 0 || length > MAX_PATH) return false;
  static LONG counter = 0;
  const std::wstring done = std::wstring(base, length) + L"quillmark-link-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::InterlockedIncrement(&counter)) + L".done";
  ::DeleteFileW(done.c_str());
  const std::string unixDone = UnixPath(done);
  if (unixDone.empty()) return false;
  const std::string script = QUILLMARK_UNIX_LINK_SCRIPT;
  // A Unix program: Wine hands back no process to wait for.
  StartProcess(L"/bin/bash \"" + std::wstring(script.begin(), script.end()) + L"\" " + arguments + L" \"" +
               std::wstring(unixDone.begin(), unixDone.end()) + L"\"");
  for (int waited = 0; waited < 10000; waited += 10) {
    bool read = false;
    answer = ReadFileBytes(done, &read);
    if (read) {
      ::DeleteFileW(done.c_str());
      while (!answer.empty() && answer.back() == '\n') answer.pop_back();
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

std::wstring Quoted(const std::string& text) { return L"\"" + std::wstring(text.begin(), text.end()) + L"\""; }

}  // namespace

bool MakeUnixLink(const std::string& target, const std::wstring& link) {
  const std::string unixLink = UnixPath(link);
  std::string status;
  return !unixLink.empty() && RunLinkScript(L"make " + Quoted(target) + L" " + Quoted(unixLink), status) &&
         status == "0";
}

std::string UnixLinkText(const std::wstring& link) {
  const std::string unixLink = UnixPath(link);
  std::string text;
  if (unixLink.empty() || !RunLinkScript(L"read " + Quoted(unixLink), text)) return {};
  return text;
}

std::wstring TinyDriveRoot() {
  wchar_t letter[8] = {};
  if (!::GetEnvironmentVariableW(L"QUILLMARK_TINY_DRIVE", letter, 8)) return {};
  const std::wstring root = std::wstring(letter) + L"\\";
  ULARGE_INTEGER available{}, total{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr)) return {};
  if (total.QuadPart > 1024 * 1024) return {};  // a real disk, not the tiny drive
  return root;
}

namespace {
// The writers' turn byte, written here again on purpose rather than taken
// from host/win32/File.cpp: HeldTurn plays a writer outside the component
// (another copy, an older one), and the byte is what all of them agree on,
// so a change to the product's byte must fail the tests that wait on it.
OVERLAPPED TurnByte() noexcept {
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  return turn;
}
}  // namespace

HeldTurn::HeldTurn(const std::wstring& path)
    : file_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr)) {
  OVERLAPPED turn = TurnByte();
  held_ = file_ && ::LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
}

void HeldTurn::Release() noexcept {
  if (!std::exchange(held_, false)) return;
  OVERLAPPED turn = TurnByte();
  ::UnlockFileEx(file_.get(), 0, 1, 0, &turn);
}

}  // namespace quillmark::test
