// What the host asks of the file system by name: a file's length, whether
// it exists, its deletion, the files of a folder by the beginning of their
// names, and the free space of a volume. Names that name
// no file (see host/HostServices.h) are refused before any call.
#pragma once

#include <cstdint>
#include <vector>

#include "host/HostServices.h"

namespace quillmark {

int64_t LengthOfFile(const Text& path);
bool FileCanBeRead(const Text& path);
bool DeleteNamedFile(const Text& path);
std::vector<Text> FileNamesWithPrefix(const Text& pathPrefix);
bool QueryVolumeFreeSpace(const Text& rootPath, FreeSpaceFigures& figures);

}  // namespace quillmark
