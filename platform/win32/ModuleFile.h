// The full path of a loaded module's own file (the DLL's, not the host's
// exe). Its failure is the OS error's run-time error, as everywhere.
#pragma once

#include <windows.h>

#include <string>

namespace quillmark {

std::wstring ModuleFileName(HMODULE module);

}  // namespace quillmark
