// Records every message box shown on the current thread while the watcher
// lives, in order, and dismisses each with OK.
//
//   BoxWatcher watcher;
//   component.DoSomething();          // shows boxes
//   watcher.Boxes()                   // -> {{caption, text, icon}, ...}
//
// A WH_CBT hook on this thread notices the box; a zero-delay timer on the box
// reads it once its dialog has been initialised (for a modal box the hook
// fires before the controls exist) and then posts IDOK.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace quillmark::test {

struct ShownBox {
  std::wstring windowClass;  // "#32770" for a message box
  std::wstring caption;
  std::wstring text;         // of the Static with id 65535
  // The message-box style bit of the icon: 16 stop, 32 question,
  // 48 exclamation, 64 information, 0 none, -1 an icon not among them.
  int icon = 0;
};

class BoxWatcher {
 public:
  BoxWatcher();
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // The boxes seen so far, in the order they were shown.
  const std::vector<ShownBox>& Boxes() const noexcept { return boxes_; }
  // Forgets the boxes seen so far (a long run counts them and clears, so
  // that the records do not weigh in a memory count).
  void Clear() noexcept { boxes_.clear(); }

 private:
  static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
  static void CALLBACK ReadAndDismiss(HWND box, UINT message, UINT_PTR timer, DWORD time);

  HHOOK hook_ = nullptr;
  BoxWatcher* outer_ = nullptr;  // a watcher that was active before this one
  struct Tracked {
    HWND box;
    bool read;
  };
  std::vector<Tracked> live_;  // boxes caught by the hook and not yet destroyed
  std::vector<ShownBox> boxes_;
};

// Calls `onCreate` whenever a message box window is created on this thread,
// before its dialog runs: the moment at which the component has committed to
// the box but not yet continued past it. Installed after a BoxWatcher, it
// runs before the watcher's hook.
class BoxMomentHook {
 public:
  explicit BoxMomentHook(std::function<void()> onCreate);
  ~BoxMomentHook();
  BoxMomentHook(const BoxMomentHook&) = delete;
  BoxMomentHook& operator=(const BoxMomentHook&) = delete;

 private:
  static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
  HHOOK hook_ = nullptr;
  BoxMomentHook* outer_ = nullptr;
  std::function<void()> onCreate_;
};

}  // namespace quillmark::test
