#include "collector/win32/BacklogFolder.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdio>

namespace quillmark {
namespace {

constexpr DWORD kChangesByte = 0;
constexpr DWORD kSendingByte = 1;
constexpr ULONGLONG kChangesWait = 2000;  // ms
constexpr DWORD kLongestPause = 16;       // ms between two tries of the turn
constexpr size_t kLongestName = 128;
constexpr size_t kLongestHost = 200;     // of a folder's name, which takes 255 at most
constexpr DWORD kWriteChunk = 1 << 20;
constexpr wchar_t kLockName[] = L"lock";
// The state: written after every delivery, not worth a flush (see the header).
constexpr char kStateTemporary[] = "state.tmp";

const char* SchemeOf(CollectorTransport transport) noexcept {
  switch (transport) {
    case CollectorTransport::Udp:
      return "udp";
    case CollectorTransport::Tcp:
      return "tcp";
    case CollectorTransport::Tls:
      return "tls";
    case CollectorTransport::Relp:
      return "relp";
    case CollectorTransport::RelpTls:
      return "relps";
    case CollectorTransport::None:
      break;
  }
  return "none";
}

bool FullPath(const std::wstring& path) noexcept {
  const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  return drive || (path.size() > 2 && path.compare(0, 2, L"\\\\") == 0);
}

// The name the W calls take for a full path: past MAX_PATH, the form that
// has no such limit.
std::wstring Win32Name(const std::wstring& path) {
  if (path.size() < MAX_PATH - 12 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// A name inside the folder: printable ASCII that no Win32 call reads as a
// path or changes (no trailing dot or space), and no "..".
bool PlainName(const std::string& name) noexcept {
  if (name.empty() || name.size() > kLongestName || name.find("..") != std::string::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7E) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Our own file, read-only, in the way of a removal or a replacement: the
// attribute goes. Never a folder, never a link.
bool ClearReadOnly(const std::wstring& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return ::SetFileAttributesW(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool LockByte(HANDLE file, DWORD offset) noexcept {
  OVERLAPPED at{};
  at.Offset = offset;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

void UnlockByte(HANDLE file, DWORD offset) noexcept {
  OVERLAPPED at{};
  at.Offset = offset;
  ::UnlockFileEx(file, 0, 1, 0, &at);
}

// A protected DACL that lets the current user and SYSTEM do everything,
// inherited by every file and folder below, and nobody else anything.
class UserOnly {
 public:
  UserOnly() noexcept {
    try {
      made_ = Make();
    } catch (...) {
      made_ = false;  // out of memory: no folder made
    }
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  SECURITY_ATTRIBUTES* Attributes() noexcept { return made_ ? &attributes_ : nullptr; }
  // The descriptor in one block, for the files made later.
  std::vector<unsigned char> SelfRelative() {
    std::vector<unsigned char> block;
    DWORD size = 0;
    if (!made_) return block;
    ::MakeSelfRelativeSD(&descriptor_, nullptr, &size);
    block.resize(size);
    if (size == 0 || !::MakeSelfRelativeSD(&descriptor_, block.data(), &size)) block.clear();
    return block;
  }

 private:
  bool Make() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    const UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    user_.resize(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    system_.resize(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &systemSize)) return false;
    PSID system = system_.data();
    const DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + ::GetLengthSid(user) +
                          ::GetLengthSid(system);
    acl_.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    constexpr DWORD kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_ALL_ACCESS, user) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_ALL_ACCESS, system) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }

  std::vector<unsigned char> user_;
  std::vector<unsigned char> system_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool made_ = false;
};

// The handle's name on its volume ("\users\me\...\0000000000000001.seg"):
// for a link that Wine followed, the name of the file it leads to. Empty
// where the file system cannot tell.
std::wstring NameOnVolume(HANDLE handle) {
  // Room for the longest name a path takes.
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR));
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size()))) {
    return std::wstring();
  }
  return std::wstring(name->FileName, name->FileNameLength / sizeof(WCHAR));
}

bool SameName(const std::wstring& a, const std::wstring& b) noexcept {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool IsFolder(const std::wstring& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(Win32Name(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the folders of `path` that are missing, the last one with `security`.
bool MakeFolders(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  if (IsFolder(path)) return true;
  // The root ("C:\", "\\server\share\") is there or nothing is.
  size_t at = 3;
  if (path[1] != L':') {
    at = path.find(L'\\', 2);
    if (at == std::wstring::npos) return false;
    at = path.find(L'\\', at + 1);
    if (at == std::wstring::npos) return false;
    ++at;
  }
  while (at <= path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(0, end);
    const bool last = end == path.size();
    if (!IsFolder(part)) {
      if (!::CreateDirectoryW(Win32Name(part).c_str(), last ? security : nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
      // Made by another process meanwhile, or a file in its place.
      if (!IsFolder(part)) return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string BacklogFolderName(const Collector& to) {
  std::string host;
  for (const char c : to.host) {
    if (c >= 'A' && c <= 'Z') {
      host.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      host.push_back(c);
    } else {
      host.push_back(c == ':' ? '-' : '_');
    }
  }
  if (host.size() > kLongestHost) {
    std::string lower = to.host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "-%08lx", static_cast<unsigned long>(backlog::Crc32(lower)));
    host.resize(kLongestHost - 9);
    host += checksum;
  }
  return std::string(SchemeOf(to.transport)) + "_" + host + "_" + std::to_string(to.port);
}

namespace {

// A full path with its separators as Windows writes them and no trailing
// one; empty for anything else.
std::wstring NormalFolder(std::wstring folder) {
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (!FullPath(folder) || folder.size() <= 3) return std::wstring();
  return folder;
}

std::wstring LocalFolderOf(const Collector& to) {
  const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring local(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), size);
  if (length == 0 || length >= size) return std::wstring();
  local.resize(length);
  while (!local.empty() && (local.back() == L'\\' || local.back() == L'/')) local.pop_back();
  if (!FullPath(local + L"\\")) return std::wstring();
  const std::string name = BacklogFolderName(to);
  return local + L"\\Quillmark\\Backlog\\" + std::wstring(name.begin(), name.end());
}

}  // namespace

BacklogFolder::BacklogFolder(const Collector& to) {
  try {
    folder_ = NormalFolder(LocalFolderOf(to));
  } catch (...) {
    folder_.clear();  // out of memory: no backlog
  }
}

BacklogFolder::BacklogFolder(std::wstring folder) {
  try {
    folder_ = NormalFolder(std::move(folder));
  } catch (...) {
    folder_.clear();
  }
}

BacklogFolder::~BacklogFolder() {
  UnlockSending();
  UnlockChanges();
}

bool BacklogFolder::Ready() noexcept {
  if (lock_) return true;
  if (folder_.empty()) return false;
  try {
    UserOnly userOnly;
    std::vector<unsigned char> security = userOnly.SelfRelative();
    if (security.empty() || !MakeFolders(folder_, userOnly.Attributes())) return false;
    // Read access is all a byte-range lock needs: a read-only lock file
    // serves as well.
    UniqueHFile lock(::CreateFileW(Win32Name(folder_ + L"\\" + kLockName).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, userOnly.Attributes(), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock || !IsDiskFile(lock.get())) return false;
    // Its name as the system gives names of files in it back.
    const UniqueHFile self(::CreateFileW(Win32Name(folder_).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (self) folderName_ = NameOnVolume(self.get());
    security_ = std::move(security);
    lock_ = std::move(lock);
    return true;
  } catch (...) {
    return false;
  }
}

std::wstring BacklogFolder::PathOf(const std::string& name) const {
  if (!lock_ || !PlainName(name)) return std::wstring();
  return Win32Name(folder_ + L"\\" + std::wstring(name.begin(), name.end()));
}

BacklogFolder::What BacklogFolder::Examine(HANDLE file, const std::string& name) const {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || !IsDiskFile(file)) {
    return What::Foreign;
  }
  if (folderName_.empty()) return What::Ours;  // the file system tells no names: its attributes must do
  return SameName(NameOnVolume(file), folderName_ + L"\\" + std::wstring(name.begin(), name.end())) ? What::Ours
                                                                                                   : What::Foreign;
}

BacklogFolder::What BacklogFolder::Look(const std::wstring& path, const std::string& name) const {
  const UniqueHFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? What::Missing : What::Foreign;
  }
  return Examine(file.get(), name);
}

bool BacklogFolder::List(std::vector<Entry>& entries) noexcept {
  try {
    entries.clear();
    if (!lock_) return false;
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileExW(Win32Name(folder_ + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0));
    if (!find) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      // No name of ours is other than ASCII.
      if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c == 0 || c > 0x7E; })) continue;
      Entry entry;
      entry.name.assign(name.begin(), name.end());
      entry.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(find.get(), &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
  } catch (...) {
    entries.clear();
    return false;
  }
}

bool BacklogFolder::Read(const std::string& name, std::string& bytes) noexcept {
  try {
    bytes.clear();
    const std::wstring path = PathOf(name);
    if (path.empty()) return false;
    UniqueHFile file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || Examine(file.get(), name) != What::Ours) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > kLongestBacklogSegment) {
      return false;
    }
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t got = 0;
    while (got < bytes.size()) {
      DWORD read = 0;
      if (!::ReadFile(file.get(), &bytes[got], static_cast<DWORD>(bytes.size() - got), &read, nullptr)) {
        bytes.clear();
        return false;
      }
      if (read == 0) break;  // shorter now than when asked
      got += read;
    }
    bytes.resize(got);
    return true;
  } catch (...) {
    bytes.clear();
    return false;
  }
}

bool BacklogFolder::Write(const std::string& name, std::string_view bytes) noexcept {
  try {
    const std::wstring path = PathOf(name);
    if (path.empty() || Look(path, name) == What::Foreign) return false;
    // Given its DACL itself: where the file system does not pass the
    // folder's on (Wine keeps a new file's Unix mode), it is user-only too.
    SECURITY_ATTRIBUTES security{sizeof security, security_.data(), FALSE};
    const auto create = [&] {
      return UniqueHFile(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &security,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueHFile file = create();
    if (!file && ::GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(path)) file = create();
    if (!file) return false;
    bool written = IsDiskFile(file.get());
    for (size_t at = 0; written && at < bytes.size();) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, kWriteChunk));
      DWORD count = 0;
      // A full disk: a short count first, then a failure.
      written = ::WriteFile(file.get(), bytes.data() + at, chunk, &count, nullptr) != FALSE && count != 0;
      at += count;
    }
    if (written && name != kStateTemporary) written = ::FlushFileBuffers(file.get()) != FALSE;
    if (file.close() && written) return true;
    file.reset();
    ::DeleteFileW(path.c_str());  // no half file left under any name of ours
    return false;
  } catch (...) {
    return false;
  }
}

bool BacklogFolder::Rename(const std::string& from, const std::string& to, bool replace) noexcept {
  try {
    const std::wstring source = PathOf(from);
    const std::wstring target = PathOf(to);
    if (source.empty() || target.empty()) return false;
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return true;
    return replace && ::GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(target) &&
           ::MoveFileExW(source.c_str(), target.c_str(), flags);
  } catch (...) {
    return false;
  }
}

bool BacklogFolder::Remove(const std::string& name) noexcept {
  try {
    const std::wstring path = PathOf(name);
    // Wine deletes the file a link leads to, wherever it is.
    if (path.empty() || Look(path, name) != What::Ours) return false;
    if (::DeleteFileW(path.c_str())) return true;
    return ::GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnly(path) && ::DeleteFileW(path.c_str());
  } catch (...) {
    return false;
  }
}

bool BacklogFolder::LockChanges() noexcept {
  if (!lock_) return false;
  // Polled: a wait on an overlapped lock could not be given up cleanly.
  // Turns are short (a few segments written), so a short pause is enough.
  const ULONGLONG start = ::GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    if (LockByte(lock_.get(), kChangesByte)) {
      changesHeld_ = true;
      return true;
    }
    if (::GetTickCount64() - start >= kChangesWait) return false;
    ::Sleep(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

void BacklogFolder::UnlockChanges() noexcept {
  if (changesHeld_.exchange(false)) UnlockByte(lock_.get(), kChangesByte);
}

bool BacklogFolder::TryLockSending() noexcept {
  if (!lock_ || sendingHeld_) return false;
  if (!LockByte(lock_.get(), kSendingByte)) return false;
  sendingHeld_ = true;
  return true;
}

void BacklogFolder::UnlockSending() noexcept {
  if (sendingHeld_.exchange(false)) UnlockByte(lock_.get(), kSendingByte);
}

}  // namespace quillmark
