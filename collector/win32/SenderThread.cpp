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

Sender::Sender(const Collector& to) : to_(to), channel_(MakeCollectorChannel(to)) {
  if (to.backlogBytes != 0 && to.transport != CollectorTransport::Udp) {
    backlog_ = std::make_unique<SenderBacklog>(to);
    queue_.SpillOver(kSpillChunk);
  }
  if (to.OverRelp()) relp_ = std::make_unique<relp::Client>("Quillmark");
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
    // With a backlog its folder is made before the first line is let go:
    // a process that ends at once writes its backlog only when the folder
    // is there (at its end nothing is made).
    if (sender.backlog_) sender.backlog_->Prepare();
    ::SetEvent(sender.answered_.get());  // started: see Start
    try {
      if (winsock) sender.relp_ ? sender.RunRelp() : sender.Run();
    } catch (...) {
      // Out of memory: what is queued is lost; the file has every line.
    }
    sender.SaveLeftovers();
    sender.channel_->Close();
    sender.AnswerAll();
    if (winsock) ::WSACleanup();
  }
  ::FreeLibraryAndExitThread(module, 0);
}

void Sender::Run() {
  for (;;) {
    if (Until(deadline_.load()) == 0) return;  // the stop's deadline passed
    SaveSpilled(false);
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
      if (!AttemptDue()) {
        if (Stopping()) return;  // none is due within the last chance
        continue;
      }
      if (!channel_->Connect(deadline_, false)) {
        retryAt_.store(Now() + kRetryAfterFailure);
        continue;
      }
      retryAt_.store(0);
      if (backlog_) backlog_->MayHaveGrown();
    }
    // Let the messages that follow closely join (a flush or the stop cuts
    // this short; a write does not wake a gathering thread): a busy writer
    // costs one wake and one send per gathering rather than per line, and a
    // process that ends seldom finds this thread inside a send.
    if (!backlogLeft_ && Gathering()) Wait(kGather);
    // A TLS collector may end its session meanwhile (a close_notify): the
    // batch waits for a new session rather than going into the ended one.
    if (!channel_->Open()) continue;
    // What the backlog holds, and what the queue spilled for it, is older
    // than anything queued: it goes first.
    if (backlog_) {
      SaveSpilled(true);
      // While the backlog has more, nothing waits for company: its batches
      // are full already.
      backlogLeft_ = SendBacklogBatch();
      if (backlogLeft_) continue;
    }
    SendBatch();
  }
}

bool Sender::AttemptDue() noexcept {
  const ULONGLONG now = Now();
  if (now >= retryAt_.load()) return true;
  AnswerAll();  // nothing can go before the next attempt
  if (!Stopping()) Wait(static_cast<DWORD>(retryAt_.load() - now));
  return false;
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
  uint64_t lost = 0;
  if (backlog_ && whole < batch_.Messages()) {
    // Not to the void: what did not go whole waits in the backlog.
    std::vector<std::string> rest;
    const bool notice = batch_.notice != 0 && whole == 0;
    for (size_t m = notice ? 1 : whole; m < batch_.Messages(); ++m) {
      rest.emplace_back(batch_.bytes, batch_.Begin(m), batch_.ends[m] - batch_.Begin(m));
    }
    lost = backlog_->Save(rest, notice ? batch_.notice : 0);
  }
  {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.Done(batch_, backlog_ ? batch_.Messages() : whole);
    queue_.CountDropped(lost);
  }
  if (whole < batch_.Messages()) {
    // The connection is gone, or the last chance is over: what it did not
    // take whole is lost (counted, and said once a connection is there).
    channel_->Close();
    retryAt_.store(Now() + kRetryAfterFailure);
  }
}

// The backlog's next items over TCP or TLS: delivered once the socket took
// them whole; what it did not goes again on the next connection.
bool Sender::SendBacklogBatch() {
  CollectorBatch sending;
  BacklogItem item;
  while (sending.bytes.size() < kBatchBytes && backlog_->Next(item)) {
    sending.Add(item.notice != 0 ? Notice(item.notice) : item.message);
  }
  if (sending.Messages() == 0) return false;
  SendProgress progress;
  backlogSending_.store(true);
  SendRange(sending.bytes.data(), 0, sending.ends, progress, deadline_);
  backlogSending_.store(false);
  const size_t whole = sending.WholeWithin(progress.sent.load());
  backlog_->Delivered(whole);
  if (whole < sending.Messages()) {
    backlog_->Rewind();
    channel_->Close();
    retryAt_.store(Now() + kRetryAfterFailure);
  }
  return true;
}

void Sender::SaveSpilled(bool all) noexcept {
  if (!backlog_) return;
  try {
    std::vector<std::string> spilled;
    {
      ExclusiveLock hold(lock_);
      if (!queue_.HasSpilled() || (!all && queue_.SpilledBytes() < kSpillChunk)) return;
    }
    if (relp_) CopyWindow(spilled);
    {
      ExclusiveLock hold(lock_);
      Changing changing(changing_);
      queue_.TakeSpilled(spilled);
    }
    const uint64_t lost = backlog_->Save(spilled, 0);
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.CountDropped(lost);
  } catch (...) {
    // Out of memory: what was spilled is lost.
  }
}

// The thread's end (a host's): everything not delivered, in its order
// (what waits for the collector's answer, what was spilled, what is
// queued), after the count of what was lost before it. Nothing reads the
// queue after: the sender left the list before its stop.
void Sender::SaveLeftovers() noexcept {
  if (!backlog_) return;
  try {
    SaveSpilled(true);
    std::vector<std::string> left;
    uint64_t dropped = 0;
    if (relp_) {
      relp_->Messages().VisitUndone([&](const relp::Pending& pending) {
        if (pending.tag == 0) left.push_back(pending.message);  // the backlog's own stay where they are
      });
    }
    {
      ExclusiveLock hold(lock_);
      Changing changing(changing_);
      queue_.Visit([&](const std::string& message) {
        left.push_back(message);
        return true;
      });
      dropped = queue_.Dropped();
    }
    if (!left.empty() || dropped != 0) backlog_->Save(left, dropped);
  } catch (...) {
    // Out of memory: what is left is lost, as without a backlog.
  }
  backlog_->Stop();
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
      syslog::Message(syslog::DroppedNotice(count, facility_.load()), LocalTimeStamp(), Origin(), to_.maxMessage);
  return to_.Framed() ? syslog::OctetCounted(message) : message;
}

}  // namespace sender
}  // namespace quillmark
