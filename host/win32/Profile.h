// The settings file, through the platform's private-profile calls, with the
// texts in the ANSI code page.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

Text ReadProfile(const Text* section, const Text* key, const Text& fileName);
int32_t WriteProfile(const Text* section, const Text* key, const Text* value, const Text& fileName);

}  // namespace quillmark
