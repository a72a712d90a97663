// A process's end, at DLL_PROCESS_DETACH on the exiting thread: the system
// has ended every other thread, the sender threads with them, and the loader
// lock is held. What they left goes on their open connections, within what
// is left of the last chance. Nothing here waits, loads or allocates, and the
// queue is only read: a thread ended while it changed it may have left it
// half changed, and then that collector is left alone. (A lock that an
// ended thread held otherwise is never released: it is passed by.)
#include <atomic>
#include <string>
#include <vector>

#include "collector/win32/CollectorSender.h"
#include "collector/win32/Sender.h"
#include "platform/win32/Locks.h"

namespace quillmark {
namespace sender {

// Takes over where the sender's thread was ended. A channel that cannot be
// used then (a TLS session that a thread was ended in) is left alone.
void Sender::DeliverAtExit(const std::atomic<ULONGLONG>& deadline) noexcept {
  if (backlog_ && backlog_->Prepared() && !backlog_->Busy() && !windowChanging_.load()) {
    SaveAtExit(deadline);
    return;
  }
  // RELP counts a message delivered only on the collector's answer, which
  // nothing here may wait for.
  if (relp_ || !channel_->UsableAtExit()) return;
  const ExclusiveLock hold(lock_, ExclusiveLock::Try{});
  if (!hold.owns() && changing_.load()) return;
  // Ended inside the send of the backlog's batch (which stays in the
  // backlog): where the stream stands is not known.
  if (backlogSending_.load() && channel_->Stream()) channel_->Close();
  const bool out = queue_.Out();
  size_t from = out ? progress_.sent.load() : 0;
  // Ended inside a send: where a stream stands is not known, so it is
  // closed, and a new connection begins with the message that was going.
  // A datagram that may have gone goes again.
  if (out && progress_.uncertain.load() && channel_->Stream()) channel_->Close();
  if (!channel_->OpenAtExit()) {
    const bool connected = retryAt_.load() <= Now() && channel_->Connect(deadline, true);
    if (!connected) return;
    if (out) from = batch_.Begin(batch_.WholeWithin(from));
  }
  bool going = !out || SendRange(batch_.bytes.data(), from, batch_.ends, progress_, deadline);
  queue_.Visit([&](const std::string& message) {
    if (!going) return false;
    SendProgress progress;
    going = channel_->Send(message.data(), message.size(), progress, deadline) && Until(deadline.load()) != 0;
    return going;
  });
}

// With a backlog: what the ended thread left is sent on a stream that is
// open (as without one), and whatever does not go is written to the
// backlog, within what is left of the last chance. Unlike the rest of a
// process's end this allocates (the backlog's segment and its listing), and
// so it is done with the folder made beforehand (it needs files alone) and
// never when the thread was ended inside a call of its backlog or while it
// moved messages into or out of RELP's window: that thread's end leaves the
// way without a backlog (above).
void Sender::SaveAtExit(const std::atomic<ULONGLONG>& deadline) noexcept {
  const ExclusiveLock hold(lock_, ExclusiveLock::Try{});
  if (!hold.owns() && changing_.load()) return;
  try {
    // Oldest first: the window's messages from the queue, the spilled ones,
    // the queue's.
    std::vector<std::string> left;
    if (relp_) {
      relp_->Messages().VisitUndone([&](const relp::Pending& pending) {
        if (pending.tag == 0) left.push_back(pending.message);
      });
    }
    queue_.TakeSpilled(left);
    bool going = !relp_ && left.empty() && channel_->UsableAtExit() && channel_->OpenAtExit();
    queue_.Visit([&](const std::string& message) {
      if (going) {
        SendProgress progress;
        going = channel_->Send(message.data(), message.size(), progress, deadline) && Until(deadline.load()) != 0;
        if (going) return true;
      }
      left.push_back(message);
      return true;
    });
    if (!left.empty() || queue_.Dropped() != 0) backlog_->Save(left, queue_.Dropped());
  } catch (...) {
    // Out of memory: what is left is lost, as without a backlog.
  }
}

}  // namespace sender

void DeliverCollectorBacklogAtExit() noexcept {
  using namespace sender;
  // Once: whichever module's detach comes first at a process's end calls it.
  static std::atomic<bool> delivered{false};
  if (delivered.exchange(true)) return;
  SenderList& list = Senders();
  std::vector<std::shared_ptr<Sender>>* senders = nullptr;
  {
    // Passed by when held, unless its holder was changing the list.
    const ExclusiveLock hold(list.lock, ExclusiveLock::Try{});
    if (!hold.owns() && list.changing.load()) return;
    senders = list.senders;
  }
  if (senders == nullptr || senders->empty()) return;
  std::atomic<ULONGLONG> deadline{LastChanceAtExit()};
  for (const auto& to : *senders) {
    if (Until(deadline.load()) == 0) return;
    to->DeliverAtExit(deadline);
  }
}

}  // namespace quillmark
