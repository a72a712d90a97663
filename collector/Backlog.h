// The backlog on disk of one collector: what a host could not deliver, kept
// for the next host of the same user, bounded in bytes, shared by every
// process of that user, read by one of them at a time. The logic only; the
// files come through BacklogFiles (real files on Windows, a model in the
// native tests).
//
// Why this shape:
// - One folder per collector, holding SEGMENTS: each written whole by one
//   process under a temporary name (NUMBER.tmp) and renamed into place
//   (NUMBER.seg), so no reader ever sees half a segment and no two writers
//   ever write one file (appends to one file from several processes are not
//   atomic on every platform). NUMBER is 16 hex digits, one more than any
//   segment present, than the state's numbers and than the writer's last:
//   name order is age order, and a writer's segments keep its order.
// - Writers need no turn to write, only a short one (LockChanges) to pick a
//   number, make room and rename; the bound is then exact among processes.
// - One process sends at a time (TryLockSending, held while it sends; never
//   waited for). It reads segments oldest first, and removes a segment only
//   once every item of it was delivered. A process that dies while sending
//   leaves every segment it had not finished, and the STATE file says how
//   far the first of them went.
// - The STATE file ("state", replaced whole through "state.tmp"): the
//   sender's first unfinished segment, how many of its items were
//   delivered, and the last segment it has begun. It is written only after
//   deliveries (Commit, and when a segment is finished): a crash sends the
//   uncommitted part again, never skips it. Writers never remove the
//   segments it names as begun, so what a sender holds is not counted as
//   dropped while it goes.
// - The bound counts every segment and the state. Beyond it a writer
//   removes the oldest segments no sender has begun, then the oldest
//   messages of its own batch, and writes the count of all it removed into
//   the header of its new segment: the drop count travels with the backlog
//   and is told (a `dropped` notice, the segment's first item) by whichever
//   process sends that segment.
// - Damage: every record carries a marker, its length and a CRC-32 of both
//   length and bytes. A reader takes every record that checks, finds the
//   next one after a bad stretch by its marker, and counts what it could
//   not read: by the header's count when the header checks, else one per
//   bad stretch (one for an empty file). The count becomes the segment's
//   notice, the same for every reader, so it is told once. A segment that
//   cannot be read at all is skipped by this process and left for the next
//   (Problems() says so).
//
// Formats (integers little-endian):
//   segment  "QBK1" | u16 version 1 | u16 0 | u32 records | u64 dropped |
//            u32 CRC-32 of the 20 bytes before, then the records
//   record   "QREC" | u32 length | u32 CRC-32 of length and bytes | bytes
//   state    "QBS1" | u64 first unfinished | u64 items delivered of it |
//            u64 last begun | u32 CRC-32 of the 28 bytes before
// A segment's items: a notice of its drop count (when not 0), then its
// messages in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// The longest message a record takes: the longest a collector message may
// be, with room for a frame's length prefix.
constexpr size_t kLongestBacklogRecord = 1048576 + 16;
constexpr size_t kBacklogSegmentHeader = 24;
constexpr size_t kBacklogRecordHeader = 12;
constexpr size_t kBacklogStateSize = 32;
// The most a writer puts in one segment (one message more only when it
// alone is longer), and the most a reader takes into memory at once: a
// larger file in a segment's place is not ours.
constexpr size_t kLongestBacklogSegment = 4 * 1024 * 1024;

// The files of one collector's backlog folder. Every call is bounded in
// time and throws nothing; false means it did not happen (the caller never
// needs the reason).
class BacklogFiles {
 public:
  struct Entry {
    std::string name;
    uint64_t size = 0;
    bool folder = false;
  };

  virtual ~BacklogFiles() = default;

  // The folder's entries (names without the folder); false when it cannot
  // be listed (missing, not a folder, denied).
  virtual bool List(std::vector<Entry>& entries) = 0;
  // The whole file.
  virtual bool Read(const std::string& name, std::string& bytes) = 0;
  // Creates or truncates the file and writes all of `bytes`; false when any
  // of it did not go (a full disk).
  virtual bool Write(const std::string& name, std::string_view bytes) = 0;
  // Without `replace` it fails when `to` exists.
  virtual bool Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual bool Remove(const std::string& name) = 0;

  // The short turn of every change to the folder's set of files, among the
  // user's processes: waited for a short bounded time (false when not had).
  // Released by the system when its process ends.
  virtual bool LockChanges() = 0;
  virtual void UnlockChanges() = 0;
  // The sender's lock: one process at a time sends the backlog. Never
  // waited for. Released by the system when its process ends.
  virtual bool TryLockSending() = 0;
  virtual void UnlockSending() = 0;
};

namespace backlog {

uint32_t Crc32(std::string_view bytes, uint32_t crc = 0) noexcept;

// A segment's bytes: messages[first, end) after the count `dropped`.
std::string Segment(const std::vector<std::string>& messages, size_t first, size_t end, uint64_t dropped);

// What a reader takes from a segment's bytes.
struct Contents {
  std::vector<std::string> messages;
  uint64_t dropped = 0;  // the header's count and what could not be read
  bool damaged = false;
  size_t Items() const noexcept { return messages.size() + (dropped != 0 ? 1 : 0); }
};
Contents ReadSegment(std::string_view bytes);

std::string SegmentName(uint64_t number);
// The number of "NUMBER.seg" (`suffix` ".seg") or "NUMBER.tmp"; 0 for any
// other name.
uint64_t NumberOf(std::string_view name, std::string_view suffix) noexcept;

struct State {
  uint64_t first = 0;      // the first unfinished segment; 0: none
  uint64_t delivered = 0;  // of its items
  uint64_t begun = 0;      // the last segment a sender began
};
std::string StateBytes(const State& state);
bool ReadState(std::string_view bytes, State& state) noexcept;

}  // namespace backlog

// What became of a batch given to the backlog.
struct BacklogAppend {
  // All in place: each message of the batch is in the backlog or counted in
  // it, and so is the count the caller gave.
  bool stored = false;
  // Not stored: how many of the batch's newest messages are neither in the
  // backlog nor counted in it (all of them when nothing went); the caller
  // keeps or counts them.
  size_t notStored = 0;
  // Not stored: the drops that could not be recorded (the caller's count
  // and the segments the bound removed, unless a first segment went); the
  // caller tells them.
  uint64_t owed = 0;
  // Stored: the messages the bound removed now (old ones and of this batch;
  // counts that removed segments carried are not counted again).
  uint64_t dropped = 0;
};

// Any process that gives messages to the backlog: what the in-memory queue
// cannot hold (a spill) and what is undelivered at a host's end. Nothing
// touches the disk but Append. One thread at a time per object.
class BacklogWriter {
 public:
  BacklogWriter(BacklogFiles& files, uint64_t limit) noexcept : files_(files), limit_(limit) {}

  // Writes `messages` (oldest first), after `dropped` lost before them, in
  // segments of kLongestBacklogSegment at most, under one turn of changes.
  BacklogAppend Append(const std::vector<std::string>& messages, uint64_t dropped);

 private:
  BacklogFiles& files_;
  const uint64_t limit_;
  uint64_t last_ = 0;
};

// One item of the backlog as its sender hands it out: a notice that
// `notice` messages were lost, or a message.
struct BacklogItem {
  uint64_t notice = 0;
  std::string message;
};

// The one process that sends the backlog (one thread of it at a time).
// Items are handed out in order and acknowledged in order (how many of the
// oldest handed out were delivered: over RELP on 200, over TCP and TLS once
// the socket took them); what was handed out and not acknowledged is handed
// out again after Rewind (a connection broke).
class BacklogSender {
 public:
  enum Problem : uint32_t {
    kDamaged = 1,        // a segment held bytes that are not records: counted as dropped
    kUnreadable = 2,     // a segment could not be read: left for the next process
    kNotRemoved = 4,     // a delivered segment could not be removed: it may be sent again
    kStateDamaged = 8,   // the position was lost: the first segment goes again whole
    kStateUnwritten = 16,  // the position could not be kept: a crash sends it again
    kNotListed = 32,     // the folder could not be listed
  };

  explicit BacklogSender(BacklogFiles& files) noexcept : files_(files) {}
  // Commits and releases the lock.
  ~BacklogSender();
  BacklogSender(const BacklogSender&) = delete;
  BacklogSender& operator=(const BacklogSender&) = delete;

  // Takes the sender's lock and reads the position; false when another
  // process sends.
  bool Start();
  bool Sending() const noexcept { return sending_; }
  // The next item not handed out; false when the backlog has nothing more.
  // When everything loaded was handed out it lists the folder again: call
  // it when the backlog may have grown (a session began, a spill), not in
  // a loop.
  bool Next(BacklogItem& item);
  // The `count` oldest items handed out were delivered.
  void Acknowledge(size_t count);
  // Every item handed out and not acknowledged is handed out again.
  void Rewind() noexcept;
  // Makes the acknowledged position durable.
  bool Commit();
  // Commits, and lets another process send.
  void Stop();

  size_t Unacknowledged() const noexcept { return handed_ - acked_; }
  // Problem bits met so far (the caller tells each kind once).
  uint32_t Problems() const noexcept { return problems_; }

 private:
  struct Loaded {
    uint64_t number = 0;
    std::vector<BacklogItem> items;
  };
  bool Load();
  void Retire();
  // Under the turn of changes; `loading`: the segment about to be read.
  bool WriteState(uint64_t loading = 0);

  BacklogFiles& files_;
  bool sending_ = false;
  backlog::State resume_;  // where a sender before us stopped
  std::deque<Loaded> loaded_;
  size_t handed_ = 0;  // of all items loaded, counted from the first loaded segment's first
  size_t acked_ = 0;
  std::vector<uint64_t> finished_;  // delivered, not removed yet
  std::set<uint64_t> skipped_;      // unreadable in this process
  uint64_t begun_ = 0;
  backlog::State committed_;
  bool committedKnown_ = false;
  uint32_t problems_ = 0;
};

}  // namespace quillmark
