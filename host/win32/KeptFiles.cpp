/*
 * Examines, deletes and renames the earlier files of a log through open handles, so that what was
 * checked is also what is moved or removed. A KeptFolder holds its folder open; Examine opens a
 * name relative to that handle, sorts it into missing, left alone, refused or plain, and hands
 * over the handle of a plain file alone. The caller passes that handle to DeleteThrough or
 * RenameThrough, and before a deletion EntryIs compares it with the folder's own listing.
 * KeptFilesArePlain and RemoveKeptLogFile run these steps for full paths. The threads share one
 * set of names already told, behind a lock.
 */
#include "host/win32/KeptFiles.h"

#include <winternl.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/AnsiText.h"
#include "platform/win32/Locks.h"

namespace quillmark {
namespace {

// The native calls and their constants, from ntdll as the rest of the host
// takes them (no import library needed).
using OpenFileCall = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, ULONG, ULONG);
using QueryFileCall = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using QueryFolderCall = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG, ULONG, BOOLEAN,
                                      UNICODE_STRING*, BOOLEAN);

template <class Call>
Call Native(const char* name) noexcept {
  // The cast by way of void* keeps compilers from warning about unlike function types. An export
  // that ntdll lacks gives null, which callers must test before the call.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

// Opens a link as itself instead of its target, so that its reparse attribute can be seen.
constexpr ULONG kOpenReparsePoint = 0x00200000;    // FILE_OPEN_REPARSE_POINT
// Makes the open of a folder fail with kIsAFolder.
constexpr ULONG kNonDirectoryFile = 0x00000040;    // FILE_NON_DIRECTORY_FILE
// The system accepts this option only together with SYNCHRONIZE access.
constexpr ULONG kSynchronousIo = 0x00000020;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kCaseInsensitive = 0x00000040;     // OBJ_CASE_INSENSITIVE
constexpr ULONG kFileNameInformation = 9;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr LONG kNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kPathNotFound = static_cast<LONG>(0xC000003A);
constexpr LONG kIsAFolder = static_cast<LONG>(0xC00000BA);

// FILE_ID_BOTH_DIR_INFORMATION, up to the name.
struct IdBothEntry {
  ULONG nextEntryOffset;
  ULONG fileIndex;
  LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime, endOfFile, allocationSize;
  ULONG fileAttributes;
  // In bytes, not characters; the name has no terminator.
  ULONG fileNameLength;
  ULONG eaSize;
  CCHAR shortNameLength;
  WCHAR shortName[12];
  LARGE_INTEGER fileId;
  WCHAR fileName[1];
};

// The handle's name on its volume ("\logs\app.log"); none where the
// platform cannot tell, or the name is longer than any name of ours.
std::optional<std::wstring> NameOnVolume(HANDLE handle) noexcept {
  static const auto query = Native<QueryFileCall>("NtQueryInformationFile");
  if (query == nullptr) return std::nullopt;
  struct {
    ULONG length;
    WCHAR name[1024];
  } information{};
  IO_STATUS_BLOCK status{};
  // A name too long for the buffer comes back as a negative warning status, so a cut-off name is
  // never taken for a whole one.
  if (query(handle, &status, &information, sizeof information, kFileNameInformation) < 0) return std::nullopt;
  try {
    // The length is in bytes: "\logs\app.log" has 13 characters and a length of 26.
    return std::wstring(information.name, information.length / sizeof(WCHAR));
  } catch (...) {
    return std::nullopt;
  }
}

// The index is unique within one volume only, so it may be compared only with files of the same
// volume.
std::optional<LONGLONG> IndexOf(HANDLE handle) noexcept {
  static const auto query = Native<QueryFileCall>("NtQueryInformationFile");
  if (query == nullptr) return std::nullopt;
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER index{};
  if (query(handle, &status, &index, sizeof index, kFileInternalInformation) < 0) return std::nullopt;
  return index.QuadPart;
}

bool SameName(const std::wstring& a, const std::wstring& b) noexcept {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// "\??\C:\logs\x.log", "\??\UNC\server\share\x.log": the form a rename by
// handle takes for a full name.
std::wstring NativePath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// One entry per name told; the set is bounded, as a host may meet many.
constexpr size_t kMostNamesTold = 256;
SRWLOCK g_toldLock = SRWLOCK_INIT;
std::set<Text> g_told;

// True once per name. With 256 names in the set every further name gets false, so new ones are
// then no longer told either.
bool FirstTimeFor(const Text& path) noexcept {
  const ExclusiveLock told(g_toldLock);
  try {
    return g_told.size() < kMostNamesTold && g_told.insert(path).second;
  } catch (...) {
    return false;  // out of memory: not told
  }
}

}  // namespace

Text LastPartOf(const Text& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == Text::npos ? path : path.substr(slash + 1);
}

// On any failure folder_ stays empty, and Examine then answers Refused for every name.
KeptFolder::KeptFolder(const Text& path) {
  const size_t slash = path.find_last_of(u"\\/");
  if (slash == Text::npos) return;  // the host's names are full names
  folderPath_ = path.substr(0, slash + 1);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  folder_ = UniqueHFile(::CreateFileW(ToWide(folderPath_).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder_) return;
  std::optional<std::wstring> name = NameOnVolume(folder_.get());
  if (!name) {
    folder_.reset();
    return;
  }
  ownName_ = std::move(*name);
  // A volume's root is already "\", while another folder comes as "\logs"; both must end in a
  // backslash for Examine to append a file name.
  if (ownName_.empty() || ownName_.back() != L'\\') ownName_ += L'\\';
}

KeptEntry KeptFolder::Examine(const Text& name, KeptUse use, UniqueHFile& file) const {
  static const auto open = Native<OpenFileCall>("NtOpenFile");
  // The caller's earlier handle is closed first, so file is empty after every answer but
  // PlainFile.
  file.reset();
  if (!folder_ || open == nullptr || name.empty() || name.size() > 255) return KeptEntry::Refused;
  std::wstring wide = ToWide(name);
  UNICODE_STRING objectName{};
  // The native string only points into wide, which must therefore outlive the open.
  objectName.Buffer = wide.data();
  objectName.Length = objectName.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  // The name is resolved from the open folder, so a folder renamed meanwhile does not lead the
  // open elsewhere.
  attributes.RootDirectory = folder_.get();
  attributes.ObjectName = &objectName;
  attributes.Attributes = kCaseInsensitive;
  IO_STATUS_BLOCK status{};
  HANDLE opened = INVALID_HANDLE_VALUE;
  // Renaming and deleting by handle both need DELETE, which another program's handle without
  // delete sharing refuses. Counting does without it and so still works on such a file.
  const ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE | (use == KeptUse::Count ? 0 : DELETE);
  const LONG result = open(&opened, access, &attributes, &status, kShareAll,
                           kOpenReparsePoint | kNonDirectoryFile | kSynchronousIo);
  if (result == kNoSuchFile || result == kNameNotFound || result == kPathNotFound) return KeptEntry::Missing;
  if (result == kIsAFolder) {
    TellLeftAlone(folderPath_ + name);
    return KeptEntry::LeftAlone;
  }
  if (result < 0) return KeptEntry::Refused;
  UniqueHFile held(opened);

  // A link or junction itself (Windows), or a folder.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &tag, sizeof tag)) return KeptEntry::Refused;
  bool plain = (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  // The file Wine opened for a link is the target, under the target's name.
  if (plain) {
    // For "app.1.log" in "\logs\" the handle must be named "\logs\app.1.log". A name that cannot
    // be read counts as not plain.
    const std::optional<std::wstring> heldName = NameOnVolume(held.get());
    plain = heldName && SameName(*heldName, ownName_ + wide);
  }
  // Only KeptUse::Delete is checked here; a caller that examined for Rename and then deletes must
  // call EntryIs itself, as KeepAsHistory does for the oldest file.
  if (plain && use == KeptUse::Delete) plain = EntryIs(name, held.get());
  if (!plain) {
    TellLeftAlone(folderPath_ + name);
    return KeptEntry::LeftAlone;
  }
  file = std::move(held);
  return KeptEntry::PlainFile;
}

// A handle keeps the name of its first query as its mask, whatever a later
// one asks (Wine and Windows alike): each name is asked on a handle of its
// own.
bool KeptFolder::EntryIs(const Text& name, HANDLE file) const {
  // Asks the folder, not the file: the listing describes the entry itself, so a link shows here
  // even where opening it gave the target. Any failed query answers false.
  static const auto queryFolder = Native<QueryFolderCall>("NtQueryDirectoryFile");
  const std::optional<LONGLONG> index = IndexOf(file);
  if (queryFolder == nullptr || !index) return false;
  const UniqueHFile listing(::CreateFileW(ToWide(folderPath_).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!listing) return false;
  std::wstring wide = ToWide(name);
  UNICODE_STRING mask{};
  mask.Buffer = wide.data();
  mask.Length = mask.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
  // Room for one entry with a name of 256 characters, aligned for its 64-bit fields.
  alignas(LARGE_INTEGER) unsigned char buffer[sizeof(IdBothEntry) + 256 * sizeof(WCHAR)];
  IO_STATUS_BLOCK listed{};
  if (queryFolder(listing.get(), nullptr, nullptr, nullptr, &listed, buffer, sizeof buffer,
                  kFileIdBothDirectoryInformation, TRUE, &mask, TRUE) < 0) {
    return false;
  }
  const auto* entry = reinterpret_cast<const IdBothEntry*>(buffer);
  const std::wstring listedName(entry->fileName, entry->fileNameLength / sizeof(WCHAR));
  // A file system without file ids answers 0: the name's check stands.
  return SameName(listedName, wide) && (entry->fileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (entry->fileId.QuadPart == 0 || entry->fileId.QuadPart == *index);
}

bool DeleteThrough(UniqueHFile& file) noexcept {
  // A read-only file is refused, as the deletion by name refuses it (Wine
  // would delete it through the handle).
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  // The mark takes effect when the last handle closes, hence the reset: KeepAsHistory needs the
  // name free for the next file. True means marked; another open handle can still delay the
  // removal.
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool marked = ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
  file.reset();
  return marked;
}

bool RenameThrough(HANDLE file, const Text& newPath) noexcept {
  try {
    const std::wstring target = NativePath(ToWide(newPath));
    const size_t nameOffset = offsetof(FILE_RENAME_INFO, FileName);
    std::vector<LONGLONG> buffer((nameOffset + (target.size() + 1) * sizeof(WCHAR)) / sizeof(LONGLONG) + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // A taken name makes the rename fail, so no file is ever replaced.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    target.copy(rename->FileName, target.size());
    return ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))) != FALSE;
  } catch (...) {
    return false;  // out of memory: nothing moves
  }
}

void TellLeftAlone(const Text& path) noexcept {
  // The name is recorded before the message is built, so a message lost for want of memory is not
  // tried again.
  if (!FirstTimeFor(path)) return;
  try {
    const std::string message =
        "Quillmark: " + ToAnsi(path) +
        " is not a plain file of the log's folder (a link, a folder or a file elsewhere); the log's history leaves "
        "it alone.\r\n";
    ::OutputDebugStringA(message.c_str());
  } catch (...) {
    // Out of memory: not told.
  }
}

// Gives one answer per path, in the order of the paths. Neighbours in the same folder share one
// open KeptFolder, so paths grouped by folder cost the fewest opens.
std::vector<bool> KeptFilesArePlain(const std::vector<Text>& paths) {
  std::vector<bool> plain;
  plain.reserve(paths.size());
  std::optional<KeptFolder> folder;
  Text folderPath;
  for (const Text& path : paths) {
    const Text name = LastPartOf(path);
    // Equal sizes mean that the path has no folder part.
    if (!AnsiFileName(path) || name.size() == path.size()) {
      plain.push_back(false);
      continue;
    }
    const Text pathsFolder = path.substr(0, path.size() - name.size());
    if (!folder || pathsFolder != folderPath) {
      folder.emplace(path);
      folderPath = pathsFolder;
    }
    UniqueHFile file;
    plain.push_back(folder->Examine(name, KeptUse::Count, file) == KeptEntry::PlainFile);
  }
  return plain;
}

KeptRemoval RemoveKeptLogFile(const Text& path) {
  if (!AnsiFileName(path)) return KeptRemoval::Refused;
  const KeptFolder folder(path);
  UniqueHFile file;
  switch (folder.Examine(LastPartOf(path), KeptUse::Delete, file)) {
    case KeptEntry::PlainFile:
      return DeleteThrough(file) ? KeptRemoval::Removed : KeptRemoval::Refused;
    case KeptEntry::LeftAlone:
      return KeptRemoval::LeftAlone;
    // A file that is already gone is reported as Refused, not as Removed.
    case KeptEntry::Missing:
    case KeptEntry::Refused:
      break;
  }
  return KeptRemoval::Refused;
}

}  // namespace quillmark
