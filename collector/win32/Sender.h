// One sender per collector and process, seen by its three sides, each in a
// file of its own:
// - the caller's (CollectorSender.cpp): starts it, queues messages, asks for
//   a flush and waits for the answer, asks it to stop;
// - its thread's (SenderThread.cpp): take, send, answer;
// - a process's end (ExitFlush.cpp): the thread was ended by the system, the
//   exiting thread sends what it left, reading the queue only.
// Data and control go in one queue (collector/CollectorQueue.h), so the
// thread only asks it what is next.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "collector/CollectorQueue.h"
#include "collector/Relp.h"
#include "collector/SyslogMessage.h"
#include "collector/win32/CollectorChannel.h"
#include "collector/win32/SenderBacklog.h"
#include "host/HostServices.h"
#include "platform/win32/Handles.h"

namespace quillmark {
namespace sender {

// The bounds of "never in the way" (docs/central-logging.md).
constexpr size_t kBatchBytes = 64 * 1024;       // taken from the queue at once
constexpr ULONGLONG kRetryAfterFailure = 5000;  // one attempt per 5 s after a failure
constexpr ULONGLONG kLastChance = 500;          // at a host's end, for all collectors
constexpr DWORD kGather = 10;                   // a message waits this long at most for company
constexpr ULONGLONG kNoDeadline = ~0ULL;
// With a backlog, what a host's end leaves is written to it within the last
// chance: sending ends this long before it.
constexpr ULONGLONG kSaving = 100;
constexpr size_t kSpillChunk = 256 * 1024;  // what the queue spills is written this much at a time
// RELP: the collector's answer to `open`, and to a frame in flight.
constexpr DWORD kRelpOpen = 2000;
constexpr ULONGLONG kRelpReply = 10000;
constexpr DWORD kRelpLook = 20;  // one look for replies, between looks at the queue

inline ULONGLONG Now() noexcept { return ::GetTickCount64(); }

inline DWORD Until(ULONGLONG deadline) noexcept {
  const ULONGLONG now = Now();
  if (deadline == kNoDeadline) return INFINITE;
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Marks a change in progress, for a process's end: a lock that an ended
// thread held is no reason to leave a collector alone unless that thread
// was changing what the lock guards.
class Changing {
 public:
  explicit Changing(std::atomic<bool>& flag) noexcept : flag_(flag) { flag_.store(true); }
  ~Changing() { flag_.store(false); }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Read once per process: the computer's name, the process and its program.
// Never destroyed: a process's end frees nothing of it.
const SyslogOrigin& Origin();

class Sender {
 public:
  explicit Sender(const Collector& to);
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  const Collector& To() const noexcept { return to_; }

  // The caller's side (CollectorSender.cpp).
  static bool Start(const std::shared_ptr<Sender>& sender) noexcept;
  void Push(std::string message, int facility);
  // Queues a flush and gives its number; 0 when there is nothing to wait
  // for: nothing queued or out, the collector was unreachable at the last
  // attempt and none is due, or the thread is gone (a host that releases
  // its last logger while its process ends: the process's end sends what
  // is left).
  uint64_t RequestFlush() noexcept;
  void WaitFlushed(uint64_t flush, ULONGLONG deadline) noexcept;
  // Brings the deadline of every call forward, then queues the stop.
  void Stop(ULONGLONG deadline) noexcept;
  void WaitEnded(ULONGLONG deadline) noexcept;

  // A process's end (ExitFlush.cpp).
  void DeliverAtExit(const std::atomic<ULONGLONG>& deadline) noexcept;

 private:
  // The thread's side (SenderThread.cpp).
  static DWORD WINAPI ThreadMain(void* parameter);
  void Run();
  void SendBatch();
  void Wait(DWORD milliseconds) noexcept;
  bool Gathering() noexcept;
  void Answer(uint64_t flush) noexcept;
  void AnswerAll() noexcept;
  std::string Notice(uint64_t count) const;
  // Sends bytes[from, end) of `bytes` whose messages end at `ends`; false
  // when the channel failed or the deadline passed.
  bool SendRange(const char* bytes, size_t from, const std::vector<size_t>& ends, SendProgress& progress,
                 const std::atomic<ULONGLONG>& deadline) noexcept;
  bool Stopping() const noexcept { return deadline_.load() != kNoDeadline; }
  // Waits for the next attempt when one is not due yet: false then (the
  // caller looks at its queue again).
  bool AttemptDue() noexcept;

  // The backlog's side (SenderThread.cpp): what the queue spilled, a
  // broken batch's rest and what a host's end leaves go to it.
  //
  // `all`: whatever was spilled; else only once a chunk of it is there, so
  // that a long outage makes segments of a useful size.
  void SaveSpilled(bool all) noexcept;
  void SaveLeftovers() noexcept;
  // A process's end (ExitFlush.cpp): what the ended thread left, sent on a
  // stream that is open, the rest to the backlog.
  void SaveAtExit(const std::atomic<ULONGLONG>& deadline) noexcept;
  bool SendBacklogBatch();

  // RELP (RelpDelivery.cpp).
  void RunRelp();
  bool OpenRelpSession();
  void FillWindow();
  void CopyWindow(std::vector<std::string>& to);
  void SettleWindow() noexcept;
  void EndRelpSession(relp::Client::Event event) noexcept;

  const Collector to_;
  const std::unique_ptr<CollectorChannel> channel_;  // the thread's; a process's end takes it over
  UniqueHandle wake_;      // auto-reset: a message, a flush or the stop is queued
  UniqueHandle answered_;  // auto-reset: the thread started, or answered a flush
  UniqueHandle thread_;
  std::atomic<uint64_t> flushed_{0};           // the last flush answered
  std::atomic<ULONGLONG> deadline_{kNoDeadline};  // set by the stop, seen inside every call

  SRWLOCK lock_ = SRWLOCK_INIT;        // guards the queue and idle_
  std::atomic<bool> changing_{false};  // inside the lock, while the queue or the batch changes
  CollectorQueue queue_;
  std::atomic<int> facility_{1};  // set under the lock; read by a notice made outside it (the backlog's)
  bool idle_ = false;  // the thread waits for a message: a push wakes it

  // The thread's own, left readable for a process's end.
  std::unique_ptr<SenderBacklog> backlog_;  // with ForwardBacklog
  std::unique_ptr<relp::Client> relp_;      // over RELP
  std::atomic<bool> unsettled_{false};      // RELP: messages wait for the collector's answer
  std::atomic<bool> backlogSending_{false};  // TCP, TLS: the backlog's batch is going on the stream
  std::atomic<bool> windowChanging_{false};  // RELP: messages go into or out of the window
  ULONGLONG replyDue_ = 0;                  // RELP: a frame in flight is answered by then
  bool backlogLeft_ = false;                // TCP, TLS: the last batch came from the backlog
  CollectorBatch batch_;
  SendProgress progress_;
  std::atomic<ULONGLONG> retryAt_{0};  // after a failure: no attempt before
};

// What Start hands the new thread.
struct ThreadStart {
  std::shared_ptr<Sender> sender;
  HMODULE module;
};

// The senders of the process. The list is made at the first message and
// given up at the last release of the module's objects; nothing of it is
// destroyed at a process's end.
struct SenderList {
  SRWLOCK lock = SRWLOCK_INIT;
  std::atomic<bool> changing{false};
  std::vector<std::shared_ptr<Sender>>* senders = nullptr;
};
SenderList& Senders() noexcept;

// The last chance of a host's end: half a second from the first wait after
// the last message was queued, shared by every wait until another message
// is queued (the last release's, the module's, the process's end).
ULONGLONG LastChance() noexcept;
// The same without waiting for its lock (a process's end: an ended thread
// may hold it): half a second from now when the lock is held.
ULONGLONG LastChanceAtExit() noexcept;

}  // namespace sender
}  // namespace quillmark
