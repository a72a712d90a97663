// The caller's side of the senders: starts one per collector at its first
// message, queues what is written, and at a host's end asks for a flush or
// the stop and waits for the answer, half a second at most in all. The
// thread is SenderThread.cpp, a process's end ExitFlush.cpp.
#include "collector/win32/CollectorSender.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "collector/win32/Sender.h"
#include "platform/win32/AnsiText.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Locks.h"
#include "platform/win32/ModuleFile.h"

namespace quillmark {
namespace sender {
namespace {

struct LastChanceState {
  std::atomic<uint64_t> queued{0};  // messages queued in all, by every sender
  SRWLOCK lock = SRWLOCK_INIT;
  uint64_t chanceQueued = ~0ULL;  // `queued` when the deadline was set
  ULONGLONG deadline = 0;

  ULONGLONG DeadlineLocked() noexcept {
    const uint64_t now = queued.load();
    if (now != chanceQueued) {
      chanceQueued = now;
      deadline = Now() + kLastChance;
    }
    return deadline;
  }
};
LastChanceState g_lastChance;

SenderList g_list;

std::shared_ptr<Sender> SenderFor(const Collector& to) {
  ExclusiveLock hold(g_list.lock);
  if (g_list.senders == nullptr) {
    Changing changing(g_list.changing);
    g_list.senders = new std::vector<std::shared_ptr<Sender>>;
  }
  for (const auto& sender : *g_list.senders) {
    if (sender->To().SameDestination(to)) return sender;
  }
  auto sender = std::make_shared<Sender>(to);
  if (!Sender::Start(sender)) return nullptr;
  Changing changing(g_list.changing);
  g_list.senders->push_back(sender);
  return sender;
}

std::vector<std::shared_ptr<Sender>> AllSenders() {
  ExclusiveLock hold(g_list.lock);
  if (g_list.senders == nullptr) return {};
  return *g_list.senders;
}

}  // namespace

SenderList& Senders() noexcept { return g_list; }

ULONGLONG LastChance() noexcept {
  ExclusiveLock hold(g_lastChance.lock);
  return g_lastChance.DeadlineLocked();
}

ULONGLONG LastChanceAtExit() noexcept {
  ExclusiveLock hold(g_lastChance.lock, ExclusiveLock::Try{});
  return hold.owns() ? g_lastChance.DeadlineLocked() : Now() + kLastChance;
}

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

bool Sender::Start(const std::shared_ptr<Sender>& sender) noexcept {
  sender->wake_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  sender->answered_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!sender->wake_ || !sender->answered_) return false;
  // The thread holds the module while it runs: the code it runs cannot be
  // unloaded under it, whatever the host does.
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<const wchar_t*>(&Sender::ThreadMain), &module)) {
    return false;
  }
  std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{sender, module});
  if (start) {
    sender->thread_.reset(::CreateThread(nullptr, 64 * 1024, &Sender::ThreadMain, start.get(),
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (sender->thread_) {
      start.release();  // the thread's now
      // Once per collector and process: the thread has Winsock started, so
      // that a process that ends at once can still send at its end.
      const HANDLE started[] = {sender->answered_.get(), sender->thread_.get()};
      ::WaitForMultipleObjects(2, started, FALSE, 1000);
      return true;
    }
  }
  ::FreeLibrary(module);  // no thread holds it
  return false;
}

void Sender::Push(std::string message, int facility) {
  bool wake = false;
  {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    facility_.store(facility);
    // A thread at work looks at the queue again by itself; only an idle
    // one is woken (each wake is a round trip through the system), and one
    // that waits for an attempt when the queue begins to spill.
    wake = queue_.Push(std::move(message)) || idle_;
    idle_ = false;
  }
  if (wake) ::SetEvent(wake_.get());
}

uint64_t Sender::RequestFlush() noexcept {
  if (::WaitForSingleObject(thread_.get(), 0) != WAIT_TIMEOUT) return 0;
  uint64_t flush = 0;
  try {
    ExclusiveLock hold(lock_);
    if (queue_.Idle() && !queue_.Out() && !unsettled_.load()) return 0;
    if (retryAt_.load() > Now()) return 0;
    Changing changing(changing_);
    flush = queue_.PushFlush();
  } catch (...) {
    return 0;  // out of memory: no wait
  }
  ::SetEvent(wake_.get());
  return flush;
}

void Sender::WaitFlushed(uint64_t flush, ULONGLONG deadline) noexcept {
  while (flushed_.load() < flush) {
    const DWORD left = Until(deadline);
    if (left == 0) return;
    ::WaitForSingleObject(answered_.get(), left);
  }
}

void Sender::Stop(ULONGLONG deadline) noexcept {
  // With a backlog, what sending leaves is written before the deadline.
  const ULONGLONG now = Now();
  deadline_.store(!backlog_ ? deadline : deadline > now + kSaving ? deadline - kSaving : now);
  try {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.PushStop();
  } catch (...) {
    // Out of memory: the deadline alone ends the thread.
  }
  ::SetEvent(wake_.get());
}

void Sender::WaitEnded(ULONGLONG deadline) noexcept {
  // Not beyond the deadline: a thread still in a call then leaves it within
  // a look at the deadline (a send, a connect, a handshake), and holds the
  // module until it has ended.
  ::WaitForSingleObject(thread_.get(), Until(deadline));
}

}  // namespace sender

void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept {
  using namespace sender;
  try {
    const bool framed = collector.Framed();
    const std::string message = syslog::Message(record, LocalTimeStamp(), Origin(), collector.maxMessage);
    std::shared_ptr<Sender> to = SenderFor(collector);
    if (!to) return;
    to->Push(framed ? syslog::OctetCounted(message) : message, record.facility);
    g_lastChance.queued.fetch_add(1);
  } catch (...) {
    // Out of memory or no thread to be had: the file has the line.
  }
}

void FlushCollectorSenders() noexcept {
  using namespace sender;
  try {
    const std::vector<std::shared_ptr<Sender>> senders = AllSenders();
    if (senders.empty()) return;
    std::vector<uint64_t> flushes;
    flushes.reserve(senders.size());
    bool waiting = false;
    for (const auto& to : senders) {
      flushes.push_back(to->RequestFlush());
      waiting = waiting || flushes.back() != 0;
    }
    if (!waiting) return;
    const ULONGLONG deadline = LastChance();
    for (size_t i = 0; i < senders.size(); ++i) {
      if (flushes[i] != 0) senders[i]->WaitFlushed(flushes[i], deadline);
    }
  } catch (...) {
    // Out of memory: no wait.
  }
}

void EndCollectorSenders() noexcept {
  using namespace sender;
  std::vector<std::shared_ptr<Sender>>* ending = nullptr;
  {
    ExclusiveLock hold(g_list.lock);
    Changing changing(g_list.changing);
    std::swap(ending, g_list.senders);
  }
  if (ending == nullptr) return;
  const ULONGLONG deadline = LastChance();
  for (const auto& to : *ending) to->Stop(deadline);
  for (const auto& to : *ending) to->WaitEnded(deadline);
  delete ending;
}

}  // namespace quillmark
