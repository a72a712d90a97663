// A sender's thread over RELP: messages go from the queue (after the
// backlog's) into the window of collector/Relp.h, are framed, sent, and
// leave it only when the collector answered 200. A flush is answered, and
// the stop ends the thread, once the window is empty too; a broken session
// leaves the window as it was for the next one.
#include <string>

#include "collector/win32/CollectorProblems.h"
#include "collector/win32/Sender.h"
#include "platform/win32/Locks.h"

namespace quillmark {
namespace sender {
namespace {

constexpr uint64_t kFromQueue = 0;
constexpr uint64_t kFromBacklog = 1;
constexpr uint64_t kCopied = 2;  // from the queue, and in the backlog too (see CopyWindow)

}  // namespace

void Sender::RunRelp() {
  relp::Window& window = relp_->Messages();
  for (;;) {
    if (Until(deadline_.load()) == 0) return;  // the stop's deadline passed
    SaveSpilled(false);
    // Messages go into the window only while a session is open: the
    // backlog's are read when they can go, and what waits for a session
    // stays in the queue, where a host's end finds it.
    if (relp_->Session() == relp::Client::State::Open) FillWindow();
    CollectorQueue::Next next = CollectorQueue::Next::Wait;
    uint64_t flush = 0;
    const bool settled = window.Size() == 0;
    {
      ExclusiveLock hold(lock_);
      next = queue_.Ahead();
      unsettled_.store(!settled);
      idle_ = settled && next == CollectorQueue::Next::Wait;
      if (settled && next == CollectorQueue::Next::Flush) {
        Changing changing(changing_);
        flush = queue_.AnswerFlush();
      }
    }
    if (settled && next != CollectorQueue::Next::Send) {
      if (next == CollectorQueue::Next::Stop) return;
      if (flush != 0) Answer(flush);
      if (next == CollectorQueue::Next::Wait) Wait(INFINITE);
      continue;
    }
    if (relp_->Session() != relp::Client::State::Open) {
      if (!OpenRelpSession() && Stopping() && Now() < retryAt_.load()) return;  // none is due within the last chance
      continue;
    }
    std::string frames;
    const bool wasInFlight = window.InFlight() != 0;
    relp_->Frames(frames);
    if (!frames.empty()) {
      if (!wasInFlight) replyDue_ = Now() + kRelpReply;
      SendProgress progress;
      if (!channel_->Send(frames.data(), frames.size(), progress, deadline_)) {
        EndRelpSession(relp_->Disconnected());
        continue;
      }
    }
    std::string replies;
    const bool alive = channel_->Receive(replies, kRelpLook);
    relp::Client::Event event = replies.empty() ? relp::Client::Event::None : relp_->Received(replies);
    if (!replies.empty()) replyDue_ = Now() + kRelpReply;
    SettleWindow();
    if (event == relp::Client::Event::None && !alive) event = relp_->Disconnected();
    if (event == relp::Client::Event::None && window.InFlight() != 0 && Now() > replyDue_) event = relp_->TimedOut();
    if (event != relp::Client::Event::None && event != relp::Client::Event::Opened) EndRelpSession(event);
  }
}

// The backlog's items first, then the queue's messages, while the window
// has room.
void Sender::FillWindow() {
  const Changing changing(windowChanging_);
  relp::Window& window = relp_->Messages();
  if (backlog_) {
    BacklogItem item;
    while (window.Room() && backlog_->Next(item)) {
      window.Add({item.notice != 0 ? Notice(item.notice) : std::move(item.message), kFromBacklog});
    }
  }
  if (!window.Room()) return;
  ExclusiveLock hold(lock_);
  Changing queueChanging(changing_);
  queue_.Move([this](uint64_t count) { return Notice(count); }, [&window] { return window.Room(); },
              [&window](std::string&& message) { window.Add({std::move(message), kFromQueue}); });
}

// What the queue spilled is newer than the window's messages from the
// queue: those go to the backlog with it, first, so that the backlog keeps
// the order whatever becomes of the window. They stay in the window (a
// session that goes on delivers them), marked so that a host's end does not
// write them again: one that arrives from both is a duplicate, one window
// at most per spill.
void Sender::CopyWindow(std::vector<std::string>& to) {
  const Changing changing(windowChanging_);
  relp_->Messages().VisitUndone([&to](relp::Pending& pending) {
    if (pending.tag != kFromQueue) return;
    to.push_back(pending.message);
    pending.tag = kCopied;
  });
}

// The messages done at the window's front leave it: the backlog's are
// acknowledged there, the ones given up counted as dropped.
void Sender::SettleWindow() noexcept {
  size_t fromBacklog = 0;
  uint64_t givenUp = 0;
  {
    const Changing changing(windowChanging_);
    relp_->Messages().TakeDone([&](const relp::Pending& pending, relp::Window::Outcome outcome) {
      if (pending.tag == kFromBacklog) ++fromBacklog;
      if (outcome == relp::Window::Outcome::GivenUp) ++givenUp;
    });
  }
  if (backlog_ && fromBacklog != 0) backlog_->Delivered(fromBacklog);
  if (givenUp != 0) {
    ExclusiveLock hold(lock_);
    Changing changing(changing_);
    queue_.CountDropped(givenUp);
  }
}

// Connects when not connected, and opens a session: false when there is
// none now (the next attempt is not due, or it failed and waits 5 s).
bool Sender::OpenRelpSession() {
  if (!channel_->Open()) {
    if (!AttemptDue()) return false;
    if (!channel_->Connect(deadline_, false)) {
      retryAt_.store(Now() + kRetryAfterFailure);
      return false;
    }
    retryAt_.store(0);
  }
  // The backlog's items that went unanswered are in the window still:
  // they go again from there, not from the backlog.
  if (backlog_) backlog_->MayHaveGrown();
  const std::string open = relp_->Begin();
  SendProgress progress;
  if (!channel_->Send(open.data(), open.size(), progress, deadline_)) {
    EndRelpSession(relp_->Disconnected());
    return false;
  }
  const ULONGLONG until = Now() + kRelpOpen;
  while (Until(deadline_.load()) != 0) {
    std::string replies;
    const bool alive = channel_->Receive(replies, kRelpLook);
    relp::Client::Event event = replies.empty() ? relp::Client::Event::None : relp_->Received(replies);
    if (event == relp::Client::Event::Opened) return true;
    if (event == relp::Client::Event::None && !alive) event = relp_->Disconnected();
    if (event == relp::Client::Event::None && Now() >= until) event = relp_->TimedOut();
    if (event != relp::Client::Event::None) {
      EndRelpSession(event);
      return false;
    }
  }
  // The last chance ended first: not the collector's fault.
  relp_->Broken();
  channel_->Close();
  return false;
}

// The session is over: the connection goes. One the collector ended as
// agreed is made anew at once; a refusal or a failure waits 5 s.
void Sender::EndRelpSession(relp::Client::Event event) noexcept {
  if (event == relp::Client::Event::Refused) {
    TellCollectorProblem(to_, CollectorProblem::NotRelp, 0, relp_->Problem());
  }
  relp_->Broken();
  channel_->Close();
  if (event != relp::Client::Event::Closed) retryAt_.store(Now() + kRetryAfterFailure);
}

}  // namespace sender
}  // namespace quillmark
