// What boxwatch.exe and boxhook.dll agree on (see boxhook.cpp).
#pragma once

#include <windows.h>

namespace quillmark::boxhook {

constexpr wchar_t kQueryMessage[] = L"Quillmark.BoxWatch.IconQuery";
constexpr wchar_t kAnswerProperty[] = L"Quillmark.BoxWatch.Icon";
constexpr char kHookProcName[] = "BoxIconHook";

// The property holds kAnswerBase + the MB_ICON* style bits of the icon, or
// one of the two values below; 0 means "not answered yet".
constexpr INT_PTR kAnswerBase = 0x1000;
constexpr INT_PTR kNoIcon = kAnswerBase;
constexpr INT_PTR kUnknownIcon = 0x2000;

}  // namespace quillmark::boxhook
