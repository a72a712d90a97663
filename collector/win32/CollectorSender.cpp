#include "collector/win32/CollectorSender.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "collector/CollectorQueue.h"
#include "collector/SyslogMessage.h"
#include "platform/win32/AnsiText.h"
#include "platform/win32/Clock.h"
#include "collector/win32/CollectorChannel.h"
#include "platform/win32/ModuleFile.h"

namespace quillmark {
namespace {

// The bounds of "never in the way" (docs/central-logging.md).
constexpr size_t kBatchBytes = 64 * 1024;       // taken from the queue at once
constexpr ULONGLONG kRetryAfterFailure = 5000;  // one attempt per 5 s after a failure
constexpr ULONGLONG kLastChance = 500;          // at a host's end, for all collectors
constexpr DWORD kGather = 10;                   // a message waits this long at most for company
constexpr ULONGLONG kNoDeadline = ~0ULL;

ULONGLONG Now() noexcept { return ::GetTickCount64(); }

DWORD Until(ULONGLONG deadline) noexcept {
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

class Exclusive {
 public:
  explicit Exclusive(SRWLOCK& lock) noexcept : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
  ~Exclusive() { ::ReleaseSRWLockExclusive(&lock_); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  SRWLOCK& lock_;
};

// Read once per process: the computer's name, the process and its program.
// Never destroyed: a process's end frees nothing of it (see
// DeliverCollectorBacklogAtExit).
const SyslogOrigin& Origin() {
  static const SyslogOrigin* const origin = [] {
    auto* o = new SyslogOrigin;
    wchar_t name[256] = {};
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) && size > 0) {
      o->hostName = FromWide(name, size);
    } else {
      size = 256;
      if (::GetComputerNameW(name, &size)) o->hostName = FromWide(name, size);
    }
    o->processId = ::GetCurrentProcessId();
    try {
      const std::wstring program = ModuleFileName(nullptr);
      o->program = FromWide(program.data(), program.size());
    } catch (const RunTimeError&) {
      // No name for the program: the parameter stays empty.
    }
    return o;
  }();
  return *origin;
}

// The last chance of a host's end: half a second from the first wait after
// the last message was queued, shared by every wait until another message
// is queued (the last release's, the module's, the process's end).
std::atomic<uint64_t> g_queued{0};
SRWLOCK g_chanceLock = SRWLOCK_INIT;
uint64_t g_chanceQueued = ~0ULL;
ULONGLONG g_chanceDeadline = 0;

ULONGLONG LastChanceLocked() noexcept {
  const uint64_t queued = g_queued.load();
  if (queued != g_chanceQueued) {
    g_chanceQueued = queued;
    g_chanceDeadline = Now() + kLastChance;
  }
  return g_chanceDeadline;
}

ULONGLONG LastChance() noexcept {
  Exclusive hold(g_chanceLock);
  return LastChanceLocked();
}

class Sender {
 public:
  explicit Sender(const Collector& to) : to_(to), channel_(MakeCollectorChannel(to)) {}
  ~Sender() {
    if (wake_ != nullptr) ::CloseHandle(wake_);
    if (flushed_ != nullptr) ::CloseHandle(flushed_);
    if (thread_ != nullptr) ::CloseHandle(thread_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  const Collector& To() const noexcept { return to_; }
  HANDLE Thread() const noexcept { return thread_; }
  static bool Start(const std::shared_ptr<Sender>& sender) noexcept;

  // The caller's side: queue and wake the thread.
  void Push(std::string message, int facility) {
    bool wake = false;
    {
      Exclusive hold(lock_);
      Changing changing(changing_);
      facility_ = facility;
      queue_.Push(std::move(message));
      // A thread at work looks at the queue again by itself; only an idle
      // one is woken (each wake is a round trip through the system).
      wake = idle_;
      idle_ = false;
    }
    if (wake) ::SetEvent(wake_);
  }

  // Asks the thread to say when all that is queued went; 0 when there is
  // nothing to wait for: nothing queued, the collector was unreachable at
  // the last attempt and none is due, or the thread is gone (a host that
  // releases its last logger while its process ends: the process's end
  // sends what is left).
  uint64_t RequestFlush() noexcept {
    if (::WaitForSingleObject(thread_, 0) != WAIT_TIMEOUT) return 0;
    uint64_t ticket = 0;
    {
      Exclusive hold(lock_);
      if (queue_.Idle() && !inFlight_.load()) return 0;
      if (retryAt_.load() > Now()) return 0;
      ticket = ++flushWanted_;
    }
    ::SetEvent(wake_);
    return ticket;
  }
  void WaitFlushed(uint64_t ticket, ULONGLONG deadline) noexcept {
    while (flushDone_.load() < ticket) {
      const DWORD left = Until(deadline);
      if (left == 0) return;
      ::WaitForSingleObject(flushed_, left);
    }
  }

  void Stop(ULONGLONG deadline) noexcept {
    deadline_.store(deadline);
    stopping_.store(true);
    ::SetEvent(wake_);
  }

  void DeliverAtExit(const std::atomic<ULONGLONG>& deadline) noexcept;

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  void Run();
  void SendBatch();
  // Waits for a message, a flush or the stop, at most `milliseconds`, and
  // never beyond the stop's deadline.
  void Wait(DWORD milliseconds) noexcept {
    const DWORD left = Until(deadline_.load());
    ::WaitForSingleObject(wake_, left < milliseconds ? left : milliseconds);
  }
  bool Gathering() noexcept {
    if (stopping_.load()) return false;
    Exclusive hold(lock_);
    return flushDone_.load() >= flushWanted_ && queue_.Bytes() < kBatchBytes;
  }
  // Everything queued when a flush was asked for went, or cannot go now.
  void AnswerFlush() noexcept {
    uint64_t wanted = 0;
    {
      Exclusive hold(lock_);
      wanted = flushWanted_;
    }
    if (flushDone_.load() < wanted) {
      flushDone_.store(wanted);
      ::SetEvent(flushed_);
    }
  }
  std::string Notice(uint64_t count) const {
    const std::string message =
        syslog::Message(syslog::DroppedNotice(count, facility_), LocalTimeStamp(), Origin(), to_.maxMessage);
    return channel_->Stream() ? syslog::OctetCounted(message) : message;
  }
  // Sends bytes[from, end) of `bytes` whose messages end at `ends`; false
  // when the channel failed or the deadline passed.
  bool SendRange(const char* bytes, size_t from, const std::vector<size_t>& ends, SendProgress& progress,
                 const std::atomic<ULONGLONG>& deadline) noexcept;

  const Collector to_;
  const std::unique_ptr<CollectorChannel> channel_;  // the thread's; a process's end takes it over
  HANDLE wake_ = nullptr;     // auto-reset: a message, a flush or the stop
  HANDLE flushed_ = nullptr;  // auto-reset: a flush is answered
  HANDLE thread_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<ULONGLONG> deadline_{kNoDeadline};

  SRWLOCK lock_ = SRWLOCK_INIT;  // guards the queue and what follows it
  std::atomic<bool> changing_{false};  // inside the lock, while the queue or the batch changes
  CollectorQueue queue_;
  int facility_ = 1;
  bool idle_ = false;  // the thread waits for a message
  uint64_t flushWanted_ = 0;
  std::atomic<uint64_t> flushDone_{0};
  std::atomic<bool> inFlight_{false};  // batch_ is out of the queue, not yet done

  // The thread's own, left readable for a process's end.
  CollectorBatch batch_;
  SendProgress progress_;
  std::atomic<ULONGLONG> retryAt_{0};  // after a failure: no attempt before
};

struct ThreadStart {
  std::shared_ptr<Sender> sender;
  HMODULE module;
};

bool Sender::Start(const std::shared_ptr<Sender>& sender) noexcept {
  sender->wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  sender->flushed_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (sender->wake_ == nullptr || sender->flushed_ == nullptr) return false;
  // The thread holds the module while it runs: the code it runs cannot be
  // unloaded under it, whatever the host does.
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<const wchar_t*>(&Sender::ThreadMain), &module)) {
    return false;
  }
  ThreadStart* start = new (std::nothrow) ThreadStart{sender, module};
  if (start != nullptr) {
    sender->thread_ = ::CreateThread(nullptr, 64 * 1024, &Sender::ThreadMain, start,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (sender->thread_ != nullptr) {
      // Once per collector and process: the thread has Winsock started, so
      // that a process that ends at once can still send at its end.
      const HANDLE started[] = {sender->flushed_, sender->thread_};
      ::WaitForMultipleObjects(2, started, FALSE, 1000);
      return true;
    }
  }
  delete start;
  ::FreeLibrary(module);
  return false;
}

DWORD WINAPI Sender::ThreadMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    module = start->module;
    Sender& sender = *start->sender;
    // Started and ended on this thread: under 64-bit Wine a start on one
    // thread ended on another closed a registry handle of the process.
    WSADATA data;
    const bool winsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    ::SetEvent(sender.flushed_);  // started: see Start
    try {
      if (winsock) sender.Run();
    } catch (...) {
      // Out of memory: what is queued is lost; the file has every line.
    }
    sender.channel_->Close();
    sender.AnswerFlush();
    if (winsock) ::WSACleanup();
  }
  ::FreeLibraryAndExitThread(module, 0);
}

void Sender::Run() {
  for (;;) {
    const bool stopping = stopping_.load();
    if (stopping && Until(deadline_.load()) == 0) return;
    bool nothing = false;
    {
      Exclusive hold(lock_);
      nothing = queue_.Idle();
      idle_ = nothing;  // one flag: never half written
    }
    if (nothing) {
      AnswerFlush();
      if (stopping) return;
      Wait(INFINITE);
      continue;
    }
    if (!channel_->Open()) {
      const ULONGLONG now = Now();
      if (now < retryAt_.load()) {
        AnswerFlush();          // nothing can go before the next attempt
        if (stopping) return;   // and none is due within the last chance
        Wait(static_cast<DWORD>(retryAt_.load() - now));
        continue;
      }
      if (!channel_->Connect(deadline_, false)) {
        retryAt_.store(Now() + kRetryAfterFailure);
        continue;
      }
      retryAt_.store(0);
    }
    // Let the messages that follow closely join (a flush, the stop or a
    // full batch cuts this short): a busy writer costs one wake and one
    // send per gathering rather than per line, and a process that ends
    // seldom finds this thread inside a send.
    if (Gathering()) Wait(kGather);
    // A TLS collector may end its session meanwhile (a close_notify): the
    // batch waits for a new session rather than going into the ended one.
    if (!channel_->Open()) continue;
    SendBatch();
  }
}

void Sender::SendBatch() {
  {
    Exclusive hold(lock_);
    Changing changing(changing_);
    queue_.Take(batch_, kBatchBytes, [this](uint64_t count) { return Notice(count); });
    progress_.sent.store(0);
    inFlight_.store(true);
  }
  SendRange(batch_.bytes.data(), 0, batch_.ends, progress_, deadline_);
  const size_t whole = batch_.WholeWithin(progress_.sent.load());
  {
    Exclusive hold(lock_);
    Changing changing(changing_);
    queue_.Done(batch_, whole);
    inFlight_.store(false);
  }
  if (whole < batch_.Messages()) {
    // The connection is gone, or the last chance is over: what it did not
    // take whole is lost (counted, and said once a connection is there).
    channel_->Close();
    retryAt_.store(Now() + kRetryAfterFailure);
  }
}

bool Sender::SendRange(const char* bytes, size_t from, const std::vector<size_t>& ends, SendProgress& progress,
                       const std::atomic<ULONGLONG>& deadline) noexcept {
  progress.sent.store(from);
  if (channel_->Stream()) return ends.empty() || channel_->Send(bytes, ends.back(), progress, deadline);
  // One datagram per message.
  for (const size_t end : ends) {
    if (end <= progress.sent.load()) continue;
    if (!channel_->Send(bytes, end, progress, deadline)) return false;
  }
  return true;
}

// The exiting thread, the only one left: takes over where the sender's
// thread was ended. A thread ended while it changed the queue or the batch
// may have left them half changed: that collector is left alone. (A lock
// that an ended thread held otherwise is never released: it is passed by.)
// A channel that cannot be used then (a TLS session that a thread was
// ended in) is left alone.
void Sender::DeliverAtExit(const std::atomic<ULONGLONG>& deadline) noexcept {
  if (!channel_->UsableAtExit()) return;
  const bool locked = ::TryAcquireSRWLockExclusive(&lock_) != 0;
  if (!locked && changing_.load()) return;
  const bool inFlight = inFlight_.load();
  size_t from = inFlight ? progress_.sent.load() : 0;
  // Ended inside a send: where a stream stands is not known, so it is
  // closed, and a new connection begins with the message that was going.
  // A datagram that may have gone goes again.
  if (inFlight && progress_.uncertain.load() && channel_->Stream()) channel_->Close();
  if (!channel_->Open()) {
    const bool connected = retryAt_.load() <= Now() && channel_->Connect(deadline, true);
    if (!connected) {
      if (locked) ::ReleaseSRWLockExclusive(&lock_);
      return;
    }
    if (inFlight) from = batch_.Begin(batch_.WholeWithin(from));
  }
  bool going = !inFlight || SendRange(batch_.bytes.data(), from, batch_.ends, progress_, deadline);
  queue_.Visit([&](const std::string& message) {
    if (!going) return false;
    SendProgress progress;
    going = channel_->Send(message.data(), message.size(), progress, deadline) && Until(deadline.load()) != 0;
    return going;
  });
  if (locked) ::ReleaseSRWLockExclusive(&lock_);
}

// The senders of the process. The list is made at the first message and
// given up at the last release of the module's objects; nothing of it is
// destroyed at a process's end.
SRWLOCK g_sendersLock = SRWLOCK_INIT;
std::atomic<bool> g_sendersChanging{false};
std::vector<std::shared_ptr<Sender>>* g_senders = nullptr;

std::shared_ptr<Sender> SenderFor(const Collector& to) {
  Exclusive hold(g_sendersLock);
  if (g_senders == nullptr) {
    Changing changing(g_sendersChanging);
    g_senders = new std::vector<std::shared_ptr<Sender>>;
  }
  for (const auto& sender : *g_senders) {
    if (sender->To().SameDestination(to)) return sender;
  }
  auto sender = std::make_shared<Sender>(to);
  if (!Sender::Start(sender)) return nullptr;
  Changing changing(g_sendersChanging);
  g_senders->push_back(sender);
  return sender;
}

std::vector<std::shared_ptr<Sender>> AllSenders() {
  Exclusive hold(g_sendersLock);
  if (g_senders == nullptr) return {};
  return *g_senders;
}

}  // namespace

void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept {
  try {
    const bool stream = collector.transport != CollectorTransport::Udp;
    const std::string message = syslog::Message(record, LocalTimeStamp(), Origin(), collector.maxMessage);
    std::shared_ptr<Sender> sender = SenderFor(collector);
    if (!sender) return;
    sender->Push(stream ? syslog::OctetCounted(message) : message, record.facility);
    g_queued.fetch_add(1);
  } catch (...) {
    // Out of memory or no thread to be had: the file has the line.
  }
}

void FlushCollectorSenders() noexcept {
  try {
    const std::vector<std::shared_ptr<Sender>> senders = AllSenders();
    if (senders.empty()) return;
    std::vector<uint64_t> tickets;
    tickets.reserve(senders.size());
    bool waiting = false;
    for (const auto& sender : senders) {
      tickets.push_back(sender->RequestFlush());
      waiting = waiting || tickets.back() != 0;
    }
    if (!waiting) return;
    const ULONGLONG deadline = LastChance();
    for (size_t i = 0; i < senders.size(); ++i) {
      if (tickets[i] != 0) senders[i]->WaitFlushed(tickets[i], deadline);
    }
  } catch (...) {
    // Out of memory: no wait.
  }
}

void EndCollectorSenders() noexcept {
  std::vector<std::shared_ptr<Sender>>* ending = nullptr;
  {
    Exclusive hold(g_sendersLock);
    Changing changing(g_sendersChanging);
    std::swap(ending, g_senders);
  }
  if (ending == nullptr) return;
  const ULONGLONG deadline = LastChance();
  for (const auto& sender : *ending) sender->Stop(deadline);
  for (const auto& sender : *ending) {
    // Not beyond the deadline: a thread still in a call then leaves it
    // within a look at the deadline (a send, a connect, a handshake), and
    // holds the module until it has ended.
    ::WaitForSingleObject(sender->Thread(), Until(deadline));
  }
  delete ending;
}

void DeliverCollectorBacklogAtExit() noexcept {
  // Once: whichever module's detach comes first at a process's end calls it.
  static std::atomic<bool> delivered{false};
  if (delivered.exchange(true)) return;
  // A lock held by an ended thread is never released: pass it by, unless
  // that thread was changing the list.
  const bool locked = ::TryAcquireSRWLockExclusive(&g_sendersLock) != 0;
  if (!locked && g_sendersChanging.load()) return;
  std::vector<std::shared_ptr<Sender>>* senders = g_senders;
  if (locked) ::ReleaseSRWLockExclusive(&g_sendersLock);
  if (senders == nullptr || senders->empty()) return;
  std::atomic<ULONGLONG> deadline{0};
  if (::TryAcquireSRWLockExclusive(&g_chanceLock)) {
    deadline.store(LastChanceLocked());
    ::ReleaseSRWLockExclusive(&g_chanceLock);
  } else {
    deadline.store(Now() + kLastChance);
  }
  for (const auto& sender : *senders) {
    if (Until(deadline.load()) == 0) return;
    sender->DeliverAtExit(deadline);
  }
}

}  // namespace quillmark
