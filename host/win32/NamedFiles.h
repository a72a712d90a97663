// What the host asks of the file system by name: a file's length, whether
// it exists, its deletion, and the free space of a volume. Names that name
// no file (see host/HostServices.h) are refused before any call.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

int64_t LengthOfFile(const Text& path);
bool FileCanBeRead(const Text& path);
bool DeleteNamedFile(const Text& path);
bool QueryVolumeFreeSpace(const Text& rootPath, FreeSpaceFigures& figures);

}  // namespace quillmark
