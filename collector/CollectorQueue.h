// What waits for a central collector, and what is told when some of it is
// lost: the rules of the sender's queue, apart from its thread and its
// transport (collector/win32/Sender.h), so that they can be read in
// one place and checked natively.
//
// - A message is queued as the bytes that go on the wire (framed for a
//   stream), in the order written.
// - Beyond the limit the oldest messages are dropped and counted. The
//   newest always stays: one message longer than the limit still goes.
// - A batch is taken oldest first. When messages were lost since the last
//   batch went, the batch begins with a notice that says how many.
// - Of a batch that did not go whole (a connection broke), every message
//   that did not go is lost and counted; a notice that did not go is owed
//   again, its count with them.
// Nothing else is counted: what the network loses after a message was
// handed over is not known to be lost.
// - Control goes in the same queue, in order with the messages: a flush
//   ("say when what came before went") and the stop ("end once what came
//   before went"). Neither is dropped nor takes room. One is due once every
//   message queued before it is out of the queue (taken or dropped), no
//   batch is out and no notice is owed; so the sender's thread only asks
//   what is next: send, answer a flush, end, or wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quillmark {

// The bytes waiting per collector and process.
constexpr size_t kCollectorQueueLimit = 1024 * 1024;

// The messages of one send, one after another as they go on the wire.
struct CollectorBatch {
  std::string bytes;
  std::vector<size_t> ends;  // where each message ends in `bytes`
  uint64_t notice = 0;       // the count that the first message tells; 0: no notice

  size_t Messages() const noexcept { return ends.size(); }
  size_t Begin(size_t message) const noexcept { return message == 0 ? 0 : ends[message - 1]; }
  // How many messages lie whole within the first `sent` bytes.
  size_t WholeWithin(size_t sent) const noexcept;
  void Clear() noexcept;
  void Add(const std::string& message);
};

class CollectorQueue {
 public:
  // What the sender's thread does next.
  enum class Next { Wait, Send, Flush, Stop };

  explicit CollectorQueue(size_t limit = kCollectorQueueLimit) noexcept : limit_(limit) {}

  // With a backlog on disk, what the limit pushes out is kept apart for it
  // (as much again as the limit at most, beyond which the oldest are
  // dropped and counted) rather than dropped; `chunk`: the spilled bytes
  // worth a write to the backlog. 0: no spill (the default).
  void SpillOver(size_t chunk) noexcept { chunk_ = chunk; }
  // Pushes a message; true when the spilled messages reached the chunk
  // with it (the sender is to write them to the backlog).
  bool Push(std::string message);
  // The spilled messages, oldest first, moved to the end of `out`.
  void TakeSpilled(std::vector<std::string>& out);
  bool HasSpilled() const noexcept { return !spilled_.empty(); }
  size_t SpilledBytes() const noexcept { return spilledBytes_; }
  // Lost elsewhere (a message the collector would not take): told with the
  // next notice.
  void CountDropped(uint64_t count) noexcept { dropped_ += count; }

  // Nothing waits and nothing is to be told.
  bool Idle() const noexcept { return queue_.empty() && dropped_ == 0; }
  // Lost and not told yet.
  uint64_t Dropped() const noexcept { return dropped_; }
  size_t Messages() const noexcept { return queue_.size(); }
  size_t Bytes() const noexcept { return bytes_; }
  // A batch was taken and is not done yet.
  bool Out() const noexcept { return out_; }

  // A flush, numbered from 1 in the order asked.
  uint64_t PushFlush();
  void PushStop();
  // A flush or the stop waits: the sender does not wait for company then.
  bool Asked() const noexcept { return !control_.empty(); }
  Next Ahead() const noexcept;
  // The flush that is due (Ahead() said Flush), answered: its number.
  uint64_t AnswerFlush() noexcept;
  // Every flush queued, answered at once, for nothing can go now (no
  // attempt is due, the sender ends): the last one's number, 0 for none.
  // The stop stays.
  uint64_t AnswerFlushes() noexcept;

  // Fills `batch` (cleared first): the notice first when messages were lost
  // (`notice(count)` gives its bytes), then the oldest messages, at least
  // one, until `room` bytes are reached.
  template <class Notice>
  void Take(CollectorBatch& batch, size_t room, Notice&& notice) {
    batch.Clear();
    if (dropped_ != 0) {
      batch.Add(notice(dropped_));
      batch.notice = dropped_;
      dropped_ = 0;
    }
    TakeMessages(batch, room);
    out_ = true;
  }

  // For a sender that keeps what it takes (RELP's window): the notice when
  // messages were lost, then the oldest messages (the spilled ones first),
  // each handed to `take(std::string&&)` while `room()` says so. Nothing is
  // out after.
  template <class Notice, class Room, class Take>
  size_t Move(Notice&& notice, Room&& room, Take&& take) {
    size_t moved = 0;
    if (dropped_ != 0 && room()) {
      take(notice(dropped_));
      dropped_ = 0;
      ++moved;
    }
    while (!spilled_.empty() && room()) {
      std::string message = std::move(spilled_.front());
      spilled_.pop_front();
      spilledBytes_ -= message.size();
      take(std::move(message));
      ++moved;
    }
    while (!queue_.empty() && room()) {
      std::string message = std::move(queue_.front());
      queue_.front() = std::string();
      bytes_ -= message.size();
      PopFront();
      take(std::move(message));
      ++moved;
    }
    return moved;
  }

  // After `batch` went as far as it did: `whole` of its messages went whole.
  void Done(const CollectorBatch& batch, size_t whole) noexcept;

  // The messages oldest first, left in place, until `visit` answers false:
  // for a sender that may not change anything any more (a process's end).
  template <class Visitor>
  void Visit(Visitor&& visit) const {
    for (const std::string& message : queue_) {
      if (!visit(message)) return;
    }
  }

 private:
  struct Control {
    Next what;
    uint64_t after;   // the messages queued before it, counted from the first
    uint64_t number;  // a flush's
  };
  void TakeMessages(CollectorBatch& batch, size_t room);
  void PopFront() noexcept;

  const size_t limit_;
  std::deque<std::string> queue_;
  size_t bytes_ = 0;
  size_t chunk_ = 0;
  std::deque<std::string> spilled_;
  size_t spilledBytes_ = 0;
  uint64_t dropped_ = 0;
  bool out_ = false;
  uint64_t pushed_ = 0;   // messages ever queued
  uint64_t removed_ = 0;  // of them, out of the queue (taken or dropped)
  std::deque<Control> control_;
  uint64_t flushes_ = 0;
};

}  // namespace quillmark
