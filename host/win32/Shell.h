// The shell's delete with undo: a file into the recycle bin.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

// The file to the recycle bin, no confirmation, no progress, no owner
// window; 0 on success. A file the shell would destroy instead stays.
int32_t RecycleNamedFile(const Text& path);

}  // namespace quillmark
