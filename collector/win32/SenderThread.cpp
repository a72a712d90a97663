// A sender's thread: takes what its queue says is next, sends it, answers.
// It resolves the name, connects and sends, so the network never delays a
// write; Winsock is started and ended on it.
#include <memory>
#include <string>
#include <vector>

#include "collector/win32/Sender.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Locks.h"

namespace quillmark {
namespace sender {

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
    ::SetEvent(sender.answered_.get());  // started: see Start
    try {
      if (winsock) sender.Run();
    } catch (...) {
      // Out of memory: what is queued is lost; the file has every line.
    }
    sender.channel_->Close();
    sender.AnswerAll();
    if (winsock) ::WSACleanup();
  }
  ::FreeLibraryAndExitThread(module, 0);
}

void Sender::Run() {
  for (;;) {
    if (Until(deadline_.load()) == 0) return;  // the stop's deadline passed
    CollectorQueue::Next next = CollectorQueue::Next::Wait;
    uint64_t flush = 0;
    {
      ExclusiveLock hold(lock_);
      next = queue_.Ahead();
      idle_ = next == CollectorQueue::Next::Wait;  // one flag: never half written
      if (next == CollectorQueue::Next::Flush) {
        Changing changing(changing_);
        flush = queue_.AnswerFlush();
      }
    }
    switch (next) {
      case CollectorQueue::Next::Stop:
        return;
      case CollectorQueue::Next::Flush:
        Answer(flush);
        continue;
      case CollectorQueue::Next::Wait:
        Wait(INFINITE);
        continue;
      case CollectorQueue::Next::Send:
        break;
    }
    if (!channel_->Open()) {
      const ULONGLONG now = Now();
      if (now < retryAt_.load()) {
        AnswerAll();               // nothing can go before the next attempt
        if (Stopping()) return;    // and none is due within the last chance
        Wait(static_cast<DWORD>(retryAt_.load() - now));
        continue;
      }
      if (!channel_->Connect(deadline_, false)) {
        retryAt_.store(Now() + kRetryAfterFailure);
        continue;
      }
      retryAt_.store(0);
    }
    // Let the messages that follow closely join (a flush or the stop cuts
    // this short; a write does not wake a gathering thread): a busy writer
    // costs one wake and one send per gathering rather than per line, and a
    // process that ends seldom finds this thread inside a send.
    if (Gathering()) Wait(kGather);
    // A TLS collector may end its session meanwhile (a close_notify): the
    // batch waits for a new session rather than going into the ended one.
    if (!channel_->Open()) continue;
    SendBatch();
  }
}

void Sender::SendBatch() {
  {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.Take(batch_, kBatchBytes, [this](uint64_t count) { return Notice(count); });
    progress_.sent.store(0);
  }
  SendRange(batch_.bytes.data(), 0, batch_.ends, progress_, deadline_);
  const size_t whole = batch_.WholeWithin(progress_.sent.load());
  {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.Done(batch_, whole);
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

// Waits for a message, a flush or the stop, at most `milliseconds`, and
// never beyond the stop's deadline.
void Sender::Wait(DWORD milliseconds) noexcept {
  const DWORD left = Until(deadline_.load());
  ::WaitForSingleObject(wake_.get(), left < milliseconds ? left : milliseconds);
}

bool Sender::Gathering() noexcept {
  ExclusiveLock hold(lock_);
  return !queue_.Asked() && queue_.Bytes() < kBatchBytes;
}

void Sender::Answer(uint64_t flush) noexcept {
  if (flushed_.load() < flush) {
    flushed_.store(flush);
    ::SetEvent(answered_.get());
  }
}

// Every flush asked: what is queued went, or cannot go now.
void Sender::AnswerAll() noexcept {
  uint64_t flush = 0;
  {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    flush = queue_.AnswerFlushes();
  }
  Answer(flush);
}

std::string Sender::Notice(uint64_t count) const {
  const std::string message =
      syslog::Message(syslog::DroppedNotice(count, facility_), LocalTimeStamp(), Origin(), to_.maxMessage);
  return channel_->Stream() ? syslog::OctetCounted(message) : message;
}

}  // namespace sender
}  // namespace quillmark
