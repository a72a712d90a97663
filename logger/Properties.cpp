// The logger object's properties and the routines the other members share.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "logger/LogFile.h"
#include "logger/Quill.h"

namespace quillmark {

namespace {

bool StartsWith(const Text& text, std::u16string_view start) {
  return text.compare(0, start.size(), start) == 0;
}

// "\\server\share\" from "server\share\rest".
Text ShareRoot(const Text& serverAndShare) {
  const auto server = serverAndShare.find(u'\\');
  const auto share = server == Text::npos ? Text::npos : serverAndShare.find(u'\\', server + 1);
  return u"\\\\" + serverAndShare.substr(0, share) + u"\\";
}

bool IsUncPrefix(const Text& rest) {
  return rest.size() >= 4 && (rest[0] == u'U' || rest[0] == u'u') && (rest[1] == u'N' || rest[1] == u'n') &&
         (rest[2] == u'C' || rest[2] == u'c') && rest[3] == u'\\';
}

// Every drive of today has more than 2 GiB free: the 32-bit figure is
// clamped instead of overflowing. The OS gives the figures unsigned, so none
// of them can turn the product negative.
int32_t ClampedFreeSpace(const FreeSpaceFigures& figures) {
  constexpr uint64_t largest = std::numeric_limits<int32_t>::max();
  const uint64_t bytesPerCluster = uint64_t{figures.SectorsPerCluster} * uint64_t{figures.BytesPerSector};
  const uint64_t freeClusters = figures.NumberOfFreeClusters;
  if (bytesPerCluster != 0 && freeClusters > largest / bytesPerCluster) {
    return static_cast<int32_t>(largest);
  }
  return static_cast<int32_t>(bytesPerCluster * freeClusters);
}

}  // namespace

void Quill::put_LogFileName(const Text& NameOfLogFile) { LogFileName = QualifyPath(NameOfLogFile); }

int32_t Quill::get_SizeOfCurrentLogFile() {
  RefreshLogFileSize();
  return SizeOfCurrentLogFile;
}

int16_t Quill::get_DoesLogFileExist() {
  return FileExists(LogFileName) ? AutomationTrue : AutomationFalse;
}

int32_t Quill::DiskFreeSpace() { return FreeSpaceOfLogVolume().value_or(0); }

bool Quill::FreeSpaceIsBelowMaximum(LogFile& log) {
  FreeSpaceFigures figures;
  // A query that fails says nothing about the space: no warning then.
  const std::optional<int32_t> free = log.IsOpen() && log.QueryVolumeFreeSpace(figures)
                                          ? std::optional<int32_t>(ClampedFreeSpace(figures))
                                          : FreeSpaceOfLogVolume();
  return free && *free < MaximumLogFileSize;
}

// The root of the volume that holds the log. After \\?\ or \\.\ comes a
// drive (C:), a share (UNC\server\share) or a volume (Volume{...}); a UNC
// name is on its share. For every other name the first character, trimmed,
// is taken as the drive letter ("C:\" while no name is assigned, ":\" alone
// for a blank).
Text Quill::LogVolumeRoot() const {
  if (StartsWith(LogFileName, u"\\\\?\\") || StartsWith(LogFileName, u"\\\\.\\")) {
    const Text rest = LogFileName.substr(4);
    if (IsUncPrefix(rest)) return ShareRoot(rest.substr(4));
    if (rest.size() >= 2 && rest[1] == u':') return rest.substr(0, 2) + u"\\";
    return LogFileName.substr(0, 4) + rest.substr(0, rest.find(u'\\')) + u"\\";
  }
  if (StartsWith(LogFileName, u"\\\\")) return ShareRoot(LogFileName.substr(2));

  Text taken = LogFileName.empty() ? Text(u"C:\\") : LogFileName.substr(0, 1);
  const auto first = taken.find_first_not_of(u' ');
  const auto last = taken.find_last_not_of(u' ');
  taken = first == Text::npos ? Text() : taken.substr(first, last - first + 1);
  return taken.substr(0, 1) + u":\\";
}

std::optional<int32_t> Quill::FreeSpaceOfLogVolume() {
  FreeSpaceFigures figures;
  if (!host_.QueryFreeSpace(LogVolumeRoot(), figures)) return std::nullopt;
  return ClampedFreeSpace(figures);
}

// Qualified means two backslashes first (\\server\share\..., \\?\..., \\.\...),
// or a ":" from the 2nd character on and a "\" from the 3rd on; anything else
// is placed under the component folder, read afresh each time.
Text Quill::QualifyPath(const Text& text) const {
  if (StartsWith(text, u"\\\\")) return text;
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
  } catch (const RunTimeError&) {
    SizeOfCurrentLogFile = 0;
  }
}

}  // namespace quillmark
