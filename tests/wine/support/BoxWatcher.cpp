#include "tests/wine/support/BoxWatcher.h"

#include <algorithm>
#include <stdexcept>

#include "tests/wine/support/BoxIcon.h"

namespace quillmark::test {
namespace {

// The watcher and the moment hook of this thread; a hook procedure has no
// context argument.
thread_local BoxWatcher* t_current = nullptr;
thread_local BoxMomentHook* t_boxMomentHook = nullptr;

constexpr UINT_PTR kReadTimer = 0x5157;  // any id; the timer lives on the box
constexpr int kTextControlId = 65535;

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return std::wstring(name, static_cast<size_t>(std::max(length, 0)));
}

// A null window, as when the box has no such control, gives an empty text. The extra character
// holds the terminator: for "Error!" the length is 6, the buffer 7, and the final resize brings it
// back to the 6 copied.
std::wstring TextOf(HWND window) {
  if (!window) return {};
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return text;
}

}  // namespace

BoxWatcher::BoxWatcher() : outer_(t_current) {
  // The shared icons are made on first use; boxes on two threads at once
  // could otherwise each get their own handle, unequal to ours.
  for (LPCWSTR id : {IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK}) ::LoadIconW(nullptr, id);
  hook_ = ::SetWindowsHookExW(WH_CBT, HookProc, nullptr, ::GetCurrentThreadId());
  if (!hook_) throw std::runtime_error("BoxWatcher: SetWindowsHookExW failed");
  // Set only once the hook is in place: if the constructor throws, no destructor runs to restore
  // the outer watcher.
  t_current = this;
}

BoxWatcher::~BoxWatcher() {
  ::UnhookWindowsHookEx(hook_);
  t_current = outer_;
}

// Creation and activation both lead here, and nested watchers run this once per hook for the same
// event. The lookup in live_ keeps that to one entry and one timer per box.
LRESULT CALLBACK BoxWatcher::HookProc(int code, WPARAM wParam, LPARAM lParam) {
  BoxWatcher* self = t_current;
  const auto window = reinterpret_cast<HWND>(wParam);
  if (self && (code == HCBT_CREATEWND || code == HCBT_ACTIVATE || code == HCBT_DESTROYWND)) {
    auto& live = self->live_;
    const auto it = std::find_if(live.begin(), live.end(),
                                 [window](const Tracked& t) { return t.box == window; });
    if (code == HCBT_DESTROYWND) {
      // A window handle can be reused by a later box.
      if (it != live.end()) live.erase(it);
    } else if (it == live.end() && ClassOf(window) == L"#32770") {
      live.push_back({window, false});
      // Runs from the box's own modal loop, after WM_INITDIALOG.
      ::SetTimer(window, kReadTimer, 0, ReadAndDismiss);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK BoxWatcher::ReadAndDismiss(HWND box, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(box, timer);
  BoxWatcher* self = t_current;
  if (!self) return;
  auto& live = self->live_;
  const auto it = std::find_if(live.begin(), live.end(),
                               [box](const Tracked& t) { return t.box == box; });
  if (it == live.end() || it->read) return;
  it->read = true;

  ShownBox shown;
  shown.windowClass = ClassOf(box);
  shown.caption = TextOf(box);
  shown.text = TextOf(::GetDlgItem(box, kTextControlId));
  shown.icon = BoxIconStyle(box);
  self->boxes_.push_back(std::move(shown));
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
}

BoxMomentHook::BoxMomentHook(std::function<void()> onCreate)
    : outer_(t_boxMomentHook), onCreate_(std::move(onCreate)) {
  hook_ = ::SetWindowsHookExW(WH_CBT, HookProc, nullptr, ::GetCurrentThreadId());
  if (!hook_) throw std::runtime_error("BoxMomentHook: SetWindowsHookExW failed");
  t_boxMomentHook = this;
}

BoxMomentHook::~BoxMomentHook() {
  ::UnhookWindowsHookEx(hook_);
  t_boxMomentHook = outer_;
}

// Calls the function synchronously, while the window is still being created, so the box has no
// controls to read yet.
LRESULT CALLBACK BoxMomentHook::HookProc(int code, WPARAM wParam, LPARAM lParam) {
  BoxMomentHook* self = t_boxMomentHook;
  if (self && code == HCBT_CREATEWND && ClassOf(reinterpret_cast<HWND>(wParam)) == L"#32770") {
    self->onCreate_();
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace quillmark::test
