#include "host/win32/NamedFiles.h"

#include <windows.h>

#include <optional>
#include <string>

#include "host/win32/AnsiText.h"
#include "host/win32/Handles.h"
#include "host/win32/RunTimeErrors.h"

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
