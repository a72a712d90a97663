// boxhook.dll: the part of boxwatch.exe that runs inside the process whose
// box is being watched. An icon handle means something only in the process
// that loaded it, so the box's icon can be compared with the system icons
// there and nowhere else. boxwatch hooks the box's thread (WH_GETMESSAGE),
// posts it the query message, and reads the answer from a window property,
// which every process can read.
#include <windows.h>

#include "BoxIcon.h"
#include "boxhook.h"

namespace {

INT_PTR IconAnswer(HWND box) {
  const int style = quillmark::test::BoxIconStyle(box);
  if (style == 0) return quillmark::boxhook::kNoIcon;
  if (style < 0) return quillmark::boxhook::kUnknownIcon;
  return quillmark::boxhook::kAnswerBase + style;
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
