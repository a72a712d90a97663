// The logger object's properties and the routines the other members share.
#include <cstdint>
#include <limits>

#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

void Quill::put_LogFileName(const Text& NameOfLogFile) { LogFileName = QualifyPath(NameOfLogFile); }

int32_t Quill::get_SizeOfCurrentLogFile() {
  RefreshLogFileSize();
  return SizeOfCurrentLogFile;
}

int16_t Quill::get_DoesLogFileExist() {
  return FileExists(LogFileName) ? AutomationTrue : AutomationFalse;
}

int32_t Quill::DiskFreeSpace() {
  Text taken = LogFileName.empty() ? Text(u"C:\\") : LogFileName.substr(0, 1);
  const auto first = taken.find_first_not_of(u' ');
  const auto last = taken.find_last_not_of(u' ');
  taken = first == Text::npos ? Text() : taken.substr(first, last - first + 1);
  const Text rootPath = taken.substr(0, 1) + u":\\";

  DiskFreeSpaceFigures figures;
  if (!host_.GetDiskFreeSpaceA(rootPath, figures)) return 0;

  // Every drive of today has more than 2 GiB free: the 32-bit figure is
  // clamped instead of overflowing. The OS gives the figures unsigned, so
  // none of them can turn the product negative.
  constexpr uint64_t largest = std::numeric_limits<int32_t>::max();
  const uint64_t bytesPerCluster =
      uint64_t{figures.SectorsPerCluster} * uint64_t{figures.BytesPerSector};
  const uint64_t freeClusters = figures.NumberOfFreeClusters;
  if (bytesPerCluster != 0 && freeClusters > largest / bytesPerCluster) {
    return static_cast<int32_t>(largest);
  }
  return static_cast<int32_t>(bytesPerCluster * freeClusters);
}

// Qualified means a ":" from the 2nd character on and a "\" from the 3rd on;
// anything else is placed under the component folder, read afresh each time.
Text Quill::QualifyPath(const Text& text) const {
  const bool hasColon = text.find(u':', 1) != Text::npos;
  const bool hasBackslash = text.find(u'\\', 2) != Text::npos;
  if (hasColon && hasBackslash) return text;
  return host_.ComponentFolder() + u"\\" + text;
}

bool Quill::FileExists(const Text& path) const {
  if (path.empty()) return false;
  return host_.ProbeFileForReading(path);
}

void Quill::RefreshLogFileSize() {
  try {
    SizeOfCurrentLogFile = SaturatedFileSize(host_.FileLength(LogFileName));
  } catch (const RuntimeError&) {
    SizeOfCurrentLogFile = 0;
  }
}

}  // namespace quillmark
