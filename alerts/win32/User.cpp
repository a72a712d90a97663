#include "alerts/win32/User.h"

#include <windows.h>

#include <string>

#include "platform/win32/AnsiText.h"

namespace quillmark {

bool WindowStationIsVisible() noexcept {
  HWINSTA station = ::GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // When the flags cannot be read, behave as the component always has: show
  // the box.
  if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void TellDebugger(const Text& caption, const Text& text) noexcept {
  try {
    const std::string message = ToAnsi(caption) + "\r\n" + ToAnsi(text) + "\r\n";
    ::OutputDebugStringA(message.c_str());
  } catch (...) {
    // Out of memory: the alert is not told.
  }
}

void ShowUserBox(const Text& caption, const Text& text, int32_t style) {
  if (!WindowStationIsVisible()) {
    // The host's call would hang: leave the alert where a debugger or
    // DebugView sees it, then go on as if the box had been dismissed.
    TellDebugger(caption, text);
    return;
  }
  // The box shows the text as it is: a name the code page cannot hold is
  // shown as the user wrote it, not as question marks.
  ::MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(caption).c_str(), static_cast<UINT>(style));
}

void PlayUserSound(uint32_t type) noexcept { ::MessageBeep(type); }

}  // namespace quillmark
