// The user: the alert's box and sound.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

namespace quillmark {

// A modal box. Where nobody could ever dismiss one (a process without a
// visible window station: a service, a web server's worker) the caption and
// text go to the debugger's output instead and it returns at once.
void ShowUserBox(const Text& caption, const Text& text, int32_t style);
void PlayUserSound(uint32_t type) noexcept;
// The caption and the text, each followed by CR LF, in the ANSI code page,
// to the debugger's output (OutputDebugStringA).
void TellDebugger(const Text& caption, const Text& text) noexcept;

// True when the process's window station can show windows to a user.
bool WindowStationIsVisible() noexcept;

}  // namespace quillmark
