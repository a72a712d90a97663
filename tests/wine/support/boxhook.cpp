// boxhook.dll: the part of boxwatch.exe that runs inside the process whose
// box is being watched. An icon handle means something only in the process
// that loaded it, so the box's icon can be compared with the system icons
// there and nowhere else. boxwatch hooks the box's thread (WH_GETMESSAGE),
// posts it the query message, and reads the answer from a window property,
// which every process can read.
#include <windows.h>

#include "boxhook.h"

namespace {

BOOL CALLBACK FindIconStatic(HWND child, LPARAM context) {
  wchar_t name[16] = {};
  ::GetClassNameW(child, name, 16);
  const auto style = DWORD(::GetWindowLongW(child, GWL_STYLE));
  // The icon's control id differs (Wine 1088, Windows 20): find it by style.
  if (::lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(context) = child;
    return FALSE;
  }
  return TRUE;
}

INT_PTR IconAnswer(HWND box) {
  HWND found = nullptr;
  ::EnumChildWindows(box, FindIconStatic, reinterpret_cast<LPARAM>(&found));
  const auto icon = found ? reinterpret_cast<HICON>(::SendMessageW(found, STM_GETICON, 0, 0)) : nullptr;
  if (!icon) return quillmark::boxhook::kNoIcon;
  const struct {
    LPCWSTR id;
    INT_PTR style;
  } known[] = {{IDI_HAND, MB_ICONHAND},
               {IDI_QUESTION, MB_ICONQUESTION},
               {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
               {IDI_ASTERISK, MB_ICONASTERISK}};
  for (const auto& k : known) {
    if (icon == ::LoadIconW(nullptr, k.id)) return quillmark::boxhook::kAnswerBase + k.style;
  }
  return quillmark::boxhook::kUnknownIcon;
}

}  // namespace

extern "C" LRESULT CALLBACK BoxIconHook(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT query = ::RegisterWindowMessageW(quillmark::boxhook::kQueryMessage);
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg->message == query && msg->hwnd) {
      ::SetPropW(msg->hwnd, quillmark::boxhook::kAnswerProperty, reinterpret_cast<HANDLE>(IconAnswer(msg->hwnd)));
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
