// The settings file: one INI file per apartment, read and written only
// through the platform's private-profile calls.
#pragma once

#include "host/HostServices.h"

namespace quillmark {

// One value (or, for a null section or key, the platform's list) read whole
// from the settings file at `path`; "" when the file lacks it. The platform
// fills a buffer and cuts what does not fit: the host grows it until the
// value fits, so what was written is what is read.
Text ReadIniValue(HostServices& host, const Text* SectionName, const Text* keyname, const Text& path);

}  // namespace quillmark
