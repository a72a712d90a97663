// Module-wide state of Quillmark.dll: its handle and path, the host services,
// and the counts that decide DllCanUnloadNow.
#pragma once

#include <windows.h>

#include <string>

#include "host/HostServices.h"

namespace quillmark::com {

HMODULE ModuleHandle() noexcept;
// Full path of the DLL's own file (not the host's).
std::wstring ModulePath();
// The host services all objects of the module share (their per-thread data
// lives in the host's TLS block).
HostServices& Host() noexcept;

// Every object whose code lives in the DLL counts while it is alive.
void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;
// Every Quill object counts as a logger too.
void LoggerCreated() noexcept;
void LoggerDestroyed() noexcept;
void LockModule(bool lock) noexcept;

}  // namespace quillmark::com
