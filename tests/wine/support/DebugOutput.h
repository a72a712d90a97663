// What programs of the session send to the debugger's output
// (OutputDebugString), received as DebugView receives it: through the
// DBWIN_BUFFER section and its two events. One listener at a time per
// session; the tests that use it run alone (RUN_SERIAL).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmark::test {

struct DebugMessage {
  DWORD processId = 0;
  std::string text;
};

class DebugOutputListener {
 public:
  DebugOutputListener();  // listening from here on
  ~DebugOutputListener();
  DebugOutputListener(const DebugOutputListener&) = delete;
  DebugOutputListener& operator=(const DebugOutputListener&) = delete;

  bool Listening() const noexcept { return listening_; }
  // The messages of this process so far, in order.
  std::vector<std::string> OwnMessages() const;
  // Every process's messages so far, in order.
  std::vector<std::string> AllMessages() const;
  void Clear();

 private:
  void Listen();
  void Sync() const;

  HANDLE bufferReady_ = nullptr;
  HANDLE dataReady_ = nullptr;
  HANDLE section_ = nullptr;
  const void* view_ = nullptr;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::vector<DebugMessage> messages_;
  std::thread thread_;
};

}  // namespace quillmark::test
