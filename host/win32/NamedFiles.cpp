#include "host/win32/NamedFiles.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/win32/AnsiText.h"
#include "platform/win32/Handles.h"
#include "platform/win32/RunTimeErrors.h"

namespace quillmark {

int64_t LengthOfFile(const Text& path) {
  const std::string ansiPath = FilePath(path);
  // Attributes-only access opens even a file that a writer holds.
  UniqueHFile file(::CreateFileA(ansiPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!file) RaiseOsError(::GetLastError());
  if (!IsDiskFile(file.get())) throw RunTimeError(RunTimeErrorNumber::BadFileNameOrNumber);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) RaiseOsError(::GetLastError());
  return size.QuadPart;
}

bool FileCanBeRead(const Text& path) {
  if (path.empty()) return false;
  const std::optional<std::string> ansiPath = AnsiFileName(path);
  if (!ansiPath) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened: not a file.
  UniqueHFile file(::CreateFileA(ansiPath->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && IsDiskFile(file.get());
}

bool DeleteNamedFile(const Text& path) {
  const std::optional<std::string> ansiPath = AnsiFileName(path);
  return ansiPath && ::DeleteFileA(ansiPath->c_str()) != FALSE;
}

// The wide calls: the names come back as the folder holds them, never
// best-fitted into the ANSI code page, where a name of other characters
// could turn into a look-alike of the log's. The pattern also matches short
// (8.3) names; only long names that begin with the prefix are listed. A
// folder is no file; a link to one (a reparse point) is listed, for the
// caller to leave alone and say so.
std::vector<Text> FileNamesWithPrefix(const Text& pathPrefix) {
  std::vector<Text> names;
  if (pathPrefix.find(u'\0') != Text::npos || pathPrefix.size() > MAX_PATH - 1) return names;
  const size_t slash = pathPrefix.find_last_of(u"\\/");
  const std::wstring start = ToWide(slash == Text::npos ? pathPrefix : pathPrefix.substr(slash + 1));
  const std::wstring pattern = ToWide(pathPrefix) + L"*";
  WIN32_FIND_DATAW found{};
  const UniqueFind search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!search) return names;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        FILE_ATTRIBUTE_DIRECTORY) {
      continue;
    }
    const size_t length = ::wcslen(found.cFileName);
    if (length < start.size() ||
        ::CompareStringOrdinal(found.cFileName, static_cast<int>(start.size()), start.data(),
                               static_cast<int>(start.size()), TRUE) != CSTR_EQUAL) {
      continue;
    }
    names.push_back(FromWide(found.cFileName, length));
  } while (::FindNextFileW(search.get(), &found));
  return names;
}

bool QueryVolumeFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) {
  const std::optional<std::string> root = AnsiFileName(rootPath);
  if (!root) return false;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!::GetDiskFreeSpaceA(root->c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
    return false;
  }
  figures = FreeSpaceFigures{sectorsPerCluster, bytesPerSector, freeClusters, totalClusters};
  return true;
}

}  // namespace quillmark
