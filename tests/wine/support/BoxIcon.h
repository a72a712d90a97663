// The icon of a message box as its MB_ICON* style bits. An icon handle means
// something only in the process that loaded it, so this runs where the box
// is: in the tests' own process (BoxWatcher) or inside another through
// boxhook.dll.
#pragma once

#include <windows.h>

namespace quillmark::test {

namespace box_icon {
// The icon's control id differs (Wine 1088, Windows 20): find it by style.
inline BOOL CALLBACK FindIconStatic(HWND child, LPARAM context) {
  wchar_t name[16] = {};
  ::GetClassNameW(child, name, 16);
  const auto style = DWORD(::GetWindowLongW(child, GWL_STYLE));
  if (::lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(context) = child;
    return FALSE;
  }
  return TRUE;
}
}  // namespace box_icon

// 0 when the box shows no icon, -1 for one that is none of the system's.
inline int BoxIconStyle(HWND box) {
  HWND found = nullptr;
  ::EnumChildWindows(box, box_icon::FindIconStatic, reinterpret_cast<LPARAM>(&found));
  const auto icon = found ? reinterpret_cast<HICON>(::SendMessageW(found, STM_GETICON, 0, 0)) : nullptr;
  if (!icon) return 0;
  const struct {
    LPCWSTR id;
    int style;
  } known[] = {{IDI_HAND, MB_ICONHAND},
               {IDI_QUESTION, MB_ICONQUESTION},
               {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
               {IDI_ASTERISK, MB_ICONASTERISK}};
  for (const auto& k : known) {
    if (icon == ::LoadIconW(nullptr, k.id)) return k.style;
  }
  return -1;
}

}  // namespace quillmark::test
