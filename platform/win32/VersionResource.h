// The component's version, from the version block of its own module.
#pragma once

#include <windows.h>

#include "host/HostServices.h"

namespace quillmark {

// Major, minor and revision of the block's fixed file version (the build
// number is not shown); 0.0.0 for a module without one.
ComponentVersion ReadComponentVersion(HMODULE module) noexcept;

}  // namespace quillmark
