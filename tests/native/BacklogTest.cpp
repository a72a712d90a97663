// The backlog's logic (collector/Backlog.h) over a model of a folder that
// several processes share: its formats, the bound and its exact drop
// counts, one sender at a time, a sender that dies, every kind of damaged
// backlog, and writers appending while another process sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collector/Backlog.h"

namespace quillmark::test {
namespace {

using backlog::SegmentName;

// One folder as every process sees it: its files and who holds its locks.
struct Disk {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;      // entries that are folders
  std::set<std::string> unreadable;   // files that cannot be opened for reading
  std::set<std::string> unremovable;  // files that cannot be deleted
  bool listable = true;
  uint64_t capacity = ~0ULL;  // bytes of all files together
  int changes = 0;            // the process holding each lock; 0: none
  int sending = 0;

  uint64_t Used() const {
    uint64_t used = 0;
    for (const auto& [name, bytes] : files) used += bytes.size();
    return used;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }
};

// One process's view: the folder through its own calls, and its locks,
// which its death releases as the system would.
class Process : public BacklogFiles {
 public:
  Process(Disk& disk, int id) : disk_(disk), id_(id) {}

  void Die() {
    dead_ = true;
    if (disk_.changes == id_) disk_.changes = 0;
    if (disk_.sending == id_) disk_.sending = 0;
  }

  bool List(std::vector<Entry>& entries) override {
    if (dead_ || !disk_.listable) return false;
    entries.clear();
    for (const auto& [name, bytes] : disk_.files) entries.push_back({name, bytes.size(), false});
    for (const std::string& name : disk_.folders) entries.push_back({name, 0, true});
    return true;
  }
  bool Read(const std::string& name, std::string& bytes) override {
    if (dead_ || disk_.unreadable.count(name) != 0) return false;
    const auto file = disk_.files.find(name);
    if (file == disk_.files.end()) return false;
    bytes = file->second;
    return true;
  }
  bool Write(const std::string& name, std::string_view bytes) override {
    if (dead_ || disk_.folders.count(name) != 0) return false;
    std::string& file = disk_.files[name];
    file.clear();
    // As a full disk does: what fits is written, and the write fails.
    const uint64_t room = disk_.capacity > disk_.Used() ? disk_.capacity - disk_.Used() : 0;
    file.assign(bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(room, bytes.size()))));
    return file.size() == bytes.size();
  }
  bool Rename(const std::string& from, const std::string& to, bool replace) override {
    if (dead_ || disk_.files.count(from) == 0 || disk_.folders.count(to) != 0) return false;
    if (!replace && disk_.files.count(to) != 0) return false;
    disk_.files[to] = disk_.files[from];
    disk_.files.erase(from);
    return true;
  }
  bool Remove(const std::string& name) override {
    if (dead_ || disk_.unremovable.count(name) != 0) return false;
    return disk_.files.erase(name) == 1;
  }
  bool LockChanges() override {
    if (dead_ || (disk_.changes != 0 && disk_.changes != id_)) return false;
    EXPECT_EQ(disk_.changes, 0) << "the turn of changes is never taken twice";
    disk_.changes = id_;
    return true;
  }
  void UnlockChanges() override {
    EXPECT_EQ(disk_.changes, id_);
    disk_.changes = 0;
  }
  bool TryLockSending() override {
    if (dead_ || disk_.sending != 0) return false;
    disk_.sending = id_;
    return true;
  }
  void UnlockSending() override {
    if (disk_.sending == id_) disk_.sending = 0;
  }

 private:
  Disk& disk_;
  const int id_;
  bool dead_ = false;
};

// A message of `bytes` bytes named `name` (the name, then dots).
std::string Message(const std::string& name, size_t bytes = 0) {
  std::string message = name;
  if (message.size() < bytes) message.append(bytes - message.size(), '.');
  return message;
}
std::string Name(const std::string& message) { return message.substr(0, message.find('.')); }

// Everything a sender hands out, delivered one by one, as "!N" for a notice
// and the messages' names, separated by blanks.
std::string SendAll(BacklogSender& sender) {
  std::string all;
  BacklogItem item;
  while (sender.Next(item)) {
    if (!all.empty()) all += ' ';
    all += item.notice != 0 ? "!" + std::to_string(item.notice) : Name(item.message);
    sender.Acknowledge(1);
  }
  return all;
}

std::vector<std::string> Batch(const std::string& prefix, int from, int count, size_t bytes) {
  std::vector<std::string> batch;
  for (int i = from; i < from + count; ++i) batch.push_back(Message(prefix + std::to_string(i), bytes));
  return batch;
}

// A message of 88 bytes is a record of 100: a segment of N of them takes
// 24 + 100 N bytes, and the sender's state 32.
constexpr size_t kBytes = 88;
constexpr uint64_t kSegment(uint64_t messages) { return kBacklogSegmentHeader + 100 * messages; }

TEST(Backlog, TheChecksumIsCrc32) {
  EXPECT_EQ(backlog::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(backlog::Crc32(""), 0u);
  EXPECT_EQ(backlog::Crc32("6789", backlog::Crc32("12345")), 0xCBF43926u) << "it continues over pieces";
}

TEST(Backlog, RecordsAndNamesRoundTrip) {
  const std::vector<std::string> messages = {"a", "", std::string(1000, 'x'), std::string("\0QREC\n", 6)};
  const std::string segment = backlog::Segment(messages, 0, messages.size(), 7);
  EXPECT_EQ(segment.size(), kBacklogSegmentHeader + 4 * kBacklogRecordHeader + 1 + 0 + 1000 + 6);
  EXPECT_EQ(segment.substr(0, 4), "QBK1");
  const backlog::Contents contents = backlog::ReadSegment(segment);
  EXPECT_EQ(contents.messages, messages);
  EXPECT_EQ(contents.dropped, 7u);
  EXPECT_FALSE(contents.damaged);
  EXPECT_EQ(SegmentName(0x1F), "000000000000001f.seg");
  EXPECT_EQ(backlog::NumberOf("000000000000001f.seg", ".seg"), 0x1Fu);
  for (const char* other : {"000000000000001f.tmp", "00000000000001f.seg", "000000000000001F.seg", "state", "x.seg"}) {
    EXPECT_EQ(backlog::NumberOf(other, ".seg"), 0u) << other;
  }
  backlog::State state{5, 3, 9};
  backlog::State read;
  ASSERT_TRUE(backlog::ReadState(backlog::StateBytes(state), read));
  EXPECT_EQ(read.first, 5u);
  EXPECT_EQ(read.delivered, 3u);
  EXPECT_EQ(read.begun, 9u);
  std::string bad = backlog::StateBytes(state);
  bad[13] ^= 1;
  EXPECT_FALSE(backlog::ReadState(bad, read));
  EXPECT_FALSE(backlog::ReadState(bad.substr(0, 31), read));
}

// Batches written one after another into a bound, then everything sent: the
// bound holds after every write, and the notices count exactly what the
// bound removed.
TEST(Backlog, TheBoundDropsTheOldestAndTheCountTravelsWithTheBacklog) {
  const struct {
    const char* what;
    uint64_t limit;
    std::vector<int> batches;  // messages of each batch, named m1, m2, ... across batches
    uint64_t givenDropped;     // the caller's own count with the first batch
    const char* sent;
    uint64_t dropped;          // the bound's, as the writers said
  } cases[] = {
      {"within the bound nothing goes", kBacklogStateSize + 3 * kSegment(2), {2, 2, 2}, 0, "m1 m2 m3 m4 m5 m6", 0},
      {"the oldest segment makes room", kBacklogStateSize + 3 * kSegment(2), {2, 2, 2, 2}, 0,
       "m3 m4 m5 m6 !2 m7 m8", 2},
      {"each write says what it removed", kBacklogStateSize + 3 * kSegment(2), {2, 2, 2, 2, 2}, 0,
       "m5 m6 !2 m7 m8 !2 m9 m10", 4},
      {"a removed segment's own count is carried on", kBacklogStateSize + 2 * kSegment(2), {2, 2, 2, 2, 2}, 0,
       "!2 m7 m8 !4 m9 m10", 6},
      {"a batch beyond the bound keeps its newest", kBacklogStateSize + kSegment(3), {5}, 0, "!2 m3 m4 m5", 2},
      {"the caller's count goes first", kBacklogStateSize + 3 * kSegment(2), {1, 1}, 7, "!7 m1 m2", 0},
      {"a bound that holds a header alone keeps the count", kBacklogStateSize + kBacklogSegmentHeader, {2}, 1, "!3", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Process writer(disk, 1);
    BacklogWriter backlog(writer, c.limit);
    int next = 1;
    uint64_t dropped = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      const BacklogAppend append = backlog.Append(Batch("m", next, c.batches[b], kBytes), b == 0 ? c.givenDropped : 0);
      next += c.batches[b];
      EXPECT_TRUE(append.stored);
      EXPECT_EQ(append.owed, 0u);
      dropped += append.dropped;
      EXPECT_LE(disk.Used() + kBacklogStateSize, c.limit) << "after batch " << b;
    }
    EXPECT_EQ(dropped, c.dropped);
    Process reader(disk, 2);
    BacklogSender sender(reader);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), c.sent);
    EXPECT_EQ(sender.Problems(), 0u);
    sender.Stop();
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"state"}) << "every delivered segment is removed";
    EXPECT_LE(disk.Used(), c.limit);
  }
}

// Whatever the batches, against a bound they overflow many times over:
// what the sender hands out and what its notices count add up to every
// message given, and to the counts given with them, exactly.
TEST(Backlog, WhatIsDeliveredAndWhatIsCountedAddUpExactly) {
  const struct {
    const char* what;
    std::vector<int> batches;  // messages of each batch
    uint64_t givenEach;        // the caller's count with each batch
  } cases[] = {
      {"spills of a few, then a large rest", {3, 7, 1, 9, 40}, 0},
      {"every batch beyond the bound", {30, 30, 30}, 0},
      {"the caller's counts too", {5, 12, 2, 25}, 3},
      {"one at a time", std::vector<int>(60, 1), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Process writer(disk, 1);
    BacklogWriter backlog(writer, kBacklogStateSize + kSegment(10));
    int next = 1;
    uint64_t given = 0;
    for (const int count : c.batches) {
      const BacklogAppend append = backlog.Append(Batch("m", next, count, kBytes), c.givenEach);
      next += count;
      given += count + c.givenEach;
      EXPECT_TRUE(append.stored);
    }
    Process reader(disk, 2);
    BacklogSender sender(reader);
    ASSERT_TRUE(sender.Start());
    uint64_t handed = 0;
    BacklogItem item;
    while (sender.Next(item)) {
      handed += item.notice != 0 ? item.notice : 1;
      sender.Acknowledge(1);
    }
    EXPECT_EQ(handed, given);
  }
}

TEST(Backlog, NoRoomForEvenAHeaderOwesTheCountToTheCaller) {
  Disk disk;
  Process writer(disk, 1);
  BacklogWriter backlog(writer, kBacklogStateSize + kBacklogSegmentHeader - 1);
  const BacklogAppend append = backlog.Append(Batch("m", 1, 2, kBytes), 5);
  EXPECT_FALSE(append.stored);
  EXPECT_EQ(append.notStored, 2u);
  EXPECT_EQ(append.owed, 5u);
  EXPECT_TRUE(disk.files.empty());
}

TEST(Backlog, AFullDiskLeavesNoPartOfASegmentAndOwesWhatWasRemoved) {
  Disk disk;
  Process writer(disk, 1);
  BacklogWriter backlog(writer, kBacklogStateSize + 2 * kSegment(2));
  ASSERT_TRUE(backlog.Append(Batch("m", 1, 2, kBytes), 0).stored);
  ASSERT_TRUE(backlog.Append(Batch("m", 3, 2, kBytes), 0).stored);
  disk.capacity = kSegment(2) + 50;  // with the oldest removed, the third cannot be written whole
  const BacklogAppend append = backlog.Append(Batch("m", 5, 2, kBytes), 3);
  EXPECT_FALSE(append.stored);
  EXPECT_EQ(append.notStored, 2u);
  EXPECT_EQ(append.owed, 3u + 2u) << "the caller's count and the segment removed for room";
  EXPECT_EQ(disk.Names(), std::vector<std::string>{SegmentName(2)}) << "no temporary file is left";
  disk.capacity = ~0ULL;
  Process reader(disk, 2);
  BacklogSender sender(reader);
  ASSERT_TRUE(sender.Start());
  EXPECT_EQ(SendAll(sender), "m3 m4");
}

// A reader takes one segment into memory at a time: a large batch is
// written as several, and a disk that fills between them keeps the first.
TEST(Backlog, ALargeBatchGoesInSegmentsOfBoundedSize) {
  const size_t longest = 1048576;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the disk fills after the first segment" : "room for all");
    Disk disk;
    Process writer(disk, 1);
    const uint64_t first = kBacklogSegmentHeader + 3 * (kBacklogRecordHeader + longest);
    if (full) disk.capacity = first + 1000;
    const BacklogAppend append = BacklogWriter(writer, 64 << 20).Append(Batch("m", 1, 5, longest), 7);
    EXPECT_EQ(append.stored, !full);
    EXPECT_EQ(append.notStored, full ? 2u : 0u);
    EXPECT_EQ(append.owed, 0u) << "the count went with the first segment";
    EXPECT_EQ(disk.files.size(), full ? 1u : 2u);
    EXPECT_EQ(disk.files[SegmentName(1)].size(), first);
    for (const auto& [name, bytes] : disk.files) EXPECT_LE(bytes.size(), kLongestBacklogSegment) << name;
    Process reader(disk, 2);
    BacklogSender sender(reader);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), full ? "!7 m1 m2 m3" : "!7 m1 m2 m3 m4 m5");
  }
}

TEST(Backlog, OneProcessSendsAtATime) {
  Disk disk;
  Process a(disk, 1);
  Process b(disk, 2);
  BacklogSender first(a);
  BacklogSender second(b);
  ASSERT_TRUE(first.Start());
  EXPECT_FALSE(second.Start());
  BacklogItem item;
  EXPECT_FALSE(second.Next(item)) << "a process that did not get the lock hands out nothing";
  first.Stop();
  EXPECT_TRUE(second.Start());
  second.Stop();
  // A process that dies holding the lock leaves it to the next.
  Process c(disk, 3);
  BacklogSender third(c);
  ASSERT_TRUE(third.Start());
  c.Die();
  EXPECT_TRUE(second.Start());
}

// A sender dies: the next sends again what it had not committed, from the
// first item not known to be delivered, and nothing before it.
TEST(Backlog, ASenderThatDiesLeavesWhatWasNotAcknowledged) {
  const struct {
    const char* what;
    int acked;      // before the commit
    bool commit;
    int ackedMore;  // after the commit, then death
    const char* next;
  } cases[] = {
      {"nothing acknowledged: all again", 0, false, 0, "m1 m2 m3 m4 m5 m6"},
      {"handed out but never acknowledged: all again", 0, true, 0, "m1 m2 m3 m4 m5 m6"},
      {"acknowledged but not committed: all again", 3, false, 0, "m1 m2 m3 m4 m5 m6"},
      {"committed: from the next", 3, true, 0, "m4 m5 m6"},
      {"acknowledged after the commit: from the commit", 2, true, 1, "m3 m4 m5 m6"},
      {"a finished segment is gone at once", 4, false, 0, "m5 m6"},
      {"everything: nothing again", 6, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Process writer(disk, 1);
    BacklogWriter backlog(writer, 1 << 20);
    backlog.Append(Batch("m", 1, 4, kBytes), 0);
    backlog.Append(Batch("m", 5, 2, kBytes), 0);
    {
      Process dying(disk, 2);
      BacklogSender sender(dying);
      ASSERT_TRUE(sender.Start());
      BacklogItem item;
      for (int i = 0; i < 6 && sender.Next(item); ++i) {
      }
      sender.Acknowledge(static_cast<size_t>(c.acked));
      if (c.commit) sender.Commit();
      sender.Acknowledge(static_cast<size_t>(c.ackedMore));
      dying.Die();
    }
    Process next(disk, 3);
    BacklogSender sender(next);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), c.next);
  }
}

// A backlog of one segment of three messages, and its sender started.
class ThreeMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    BacklogWriter(p_, 1 << 20).Append(Batch("m", 1, 3, kBytes), 0);
    ASSERT_TRUE(sender_.Start());
  }
  Disk disk_;
  Process p_{disk_, 1};
  BacklogSender sender_{p_};
};

TEST_F(ThreeMessages, ARewindHandsOutAgainWhatWasNotAcknowledged) {
  BacklogSender& sender = sender_;
  BacklogItem item;
  ASSERT_TRUE(sender.Next(item));
  ASSERT_TRUE(sender.Next(item));
  sender.Acknowledge(1);
  EXPECT_EQ(sender.Unacknowledged(), 1u);
  sender.Rewind();
  EXPECT_EQ(SendAll(sender), "m2 m3");
}

TEST_F(ThreeMessages, ThePositionIsWrittenOnlyAfterDeliveries) {
  BacklogSender& sender = sender_;
  std::map<std::string, std::string>& files = disk_.files;
  BacklogItem item;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.Next(item));
  sender.Commit();
  backlog::State state;
  ASSERT_TRUE(backlog::ReadState(files["state"], state));
  EXPECT_EQ(state.first, 1u);
  EXPECT_EQ(state.delivered, 0u) << "handed out is not delivered";
  sender.Acknowledge(2);
  ASSERT_TRUE(backlog::ReadState(files["state"], state));
  EXPECT_EQ(state.delivered, 0u) << "nothing written before the commit";
  sender.Commit();
  ASSERT_TRUE(backlog::ReadState(files["state"], state));
  EXPECT_EQ(state.delivered, 2u);
}

// While a sender holds a segment, a writer that needs room removes others:
// what the sender delivers is never also counted as dropped.
TEST(Backlog, WhatASenderHoldsIsNotRemovedForRoom) {
  Disk disk;
  Process writer(disk, 1);
  Process reader(disk, 2);
  BacklogWriter backlog(writer, kBacklogStateSize + 3 * kSegment(2));
  for (int b = 0; b < 3; ++b) backlog.Append(Batch("m", 1 + 2 * b, 2, kBytes), 0);
  BacklogSender sender(reader);
  ASSERT_TRUE(sender.Start());
  BacklogItem item;
  ASSERT_TRUE(sender.Next(item));  // m1: segment 1 begun
  const BacklogAppend append = backlog.Append(Batch("m", 7, 2, kBytes), 0);
  EXPECT_TRUE(append.stored);
  EXPECT_EQ(append.dropped, 2u);
  EXPECT_EQ(disk.files.count(SegmentName(1)), 1u);
  EXPECT_EQ(disk.files.count(SegmentName(2)), 0u) << "the oldest not begun went";
  sender.Acknowledge(1);
  EXPECT_EQ(SendAll(sender), "m2 m5 m6 !2 m7 m8");
}

TEST(Backlog, NumbersKeepGrowingAfterTheBacklogWasEmptied) {
  Disk disk;
  Process writer(disk, 1);
  Process reader(disk, 2);
  BacklogWriter(writer, 1 << 20).Append(Batch("a", 1, 1, kBytes), 0);
  {
    BacklogSender sender(reader);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), "a1");
  }
  // A new writer (another process) knows nothing of the segment that was.
  Process later(disk, 3);
  BacklogWriter(later, 1 << 20).Append(Batch("b", 1, 1, kBytes), 0);
  EXPECT_EQ(disk.files.count(SegmentName(2)), 1u);
  BacklogSender sender(reader);
  ASSERT_TRUE(sender.Start());
  EXPECT_EQ(SendAll(sender), "b1");
}

// A damaged backlog: what can be read is delivered, what cannot is counted
// once (a second sender finds nothing to tell again), nothing hangs.
TEST(Backlog, DamagedSegmentsDeliverWhatCanBeReadAndCountTheRestOnce) {
  const std::vector<std::string> three = Batch("m", 1, 3, kBytes);
  const std::string whole = backlog::Segment(three, 0, three.size(), 0);
  const size_t second = kBacklogSegmentHeader + 100;  // where m2's record begins
  std::string garbage(5000, '\0');
  std::minstd_rand random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  const auto with = [&](size_t at, const std::string& bytes) {
    std::string s = whole;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* sent;
  } cases[] = {
      {"whole", whole, "m1 m2 m3"},
      {"truncated in the middle of a message", whole.substr(0, second + 150), "!1 m1 m2"},
      {"truncated in a record's header", whole.substr(0, second + 106), "!1 m1 m2"},
      {"truncated in the segment's header", whole.substr(0, 10), "!1"},
      {"zero length", "", "!1"},
      {"garbage", garbage, "!1"},
      {"garbage over a message", with(second + 20, std::string(50, '#')), "!1 m1 m3"},
      {"a message's length beyond the file", with(second + 4, std::string("\xff\xff\xff\x7f", 4)), "!1 m1 m3"},
      {"a message's length beyond the longest", with(second + 4, std::string("\x00\x00\x20\x00", 4)), "!1 m1 m3"},
      {"a zero length field", with(second + 4, std::string("\0\0\0\0", 4)), "!1 m1 m3"},
      {"a changed byte", with(second + 30, "?"), "!1 m1 m3"},
      {"the header's count changed", with(8, "\x09"), "!1 m1 m2 m3"},
      {"garbage after the last message", whole + garbage.substr(0, 300), "m1 m2 m3"},
      {"two bad stretches without a header", garbage.substr(0, 40) + whole.substr(kBacklogSegmentHeader, 100) +
                                                 garbage.substr(40, 40) + whole.substr(second + 100),
       "!2 m1 m3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    disk.files[SegmentName(1)] = c.bytes;
    Process writer(disk, 1);
    BacklogWriter(writer, 1 << 20).Append({Message("after", kBytes)}, 0);
    Process reader(disk, 2);
    {
      BacklogSender sender(reader);
      ASSERT_TRUE(sender.Start());
      EXPECT_EQ(SendAll(sender), std::string(c.sent) + " after");
      const bool intact = std::string(c.what) == "whole";
      EXPECT_EQ(sender.Problems(), intact ? 0u : uint32_t{BacklogSender::kDamaged});
    }
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"state"});
    Process another(disk, 3);
    BacklogSender sender(another);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), "") << "told once";
  }
}

// Any one byte of a segment changed, at every offset: exactly the record
// that holds it is lost and counted (the header's damage costs one count
// and no message), every other record is delivered.
TEST(Backlog, OneChangedByteAnywhereCostsItsRecordAlone) {
  std::vector<std::string> messages;
  std::minstd_rand random(3);
  for (int i = 0; i < 6; ++i) messages.push_back(Message("m" + std::to_string(i), 1 + random() % 40));
  const std::string whole = backlog::Segment(messages, 0, messages.size(), 0);
  std::vector<size_t> ends;  // where each record ends
  size_t at = kBacklogSegmentHeader;
  for (const std::string& message : messages) ends.push_back(at += kBacklogRecordHeader + message.size());
  for (size_t offset = 0; offset < whole.size(); ++offset) {
    SCOPED_TRACE(offset);
    std::string damaged = whole;
    damaged[offset] = static_cast<char>(damaged[offset] ^ (1 + random() % 255));
    const backlog::Contents contents = backlog::ReadSegment(damaged);
    std::vector<std::string> expected = messages;
    if (offset >= kBacklogSegmentHeader) {
      const size_t hit = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(hit));
    }
    EXPECT_EQ(contents.messages, expected);
    EXPECT_EQ(contents.dropped, 1u);
    EXPECT_TRUE(contents.damaged);
  }
}

TEST(Backlog, WhatCannotBeReadIsLeftForTheNextAndTheRestGoes) {
  const struct {
    const char* what;
    void (*damage)(Disk&);
    uint32_t problems;
    const char* sent;
  } cases[] = {
      {"a segment that cannot be read", [](Disk& d) { d.unreadable.insert(SegmentName(1)); },
       BacklogSender::kUnreadable, "b1"},
      {"a folder in a segment's place",
       [](Disk& d) {
         d.files.erase(SegmentName(1));
         d.folders.insert(SegmentName(1));
       },
       BacklogSender::kUnreadable, "b1"},
      {"a segment that cannot be removed", [](Disk& d) { d.unremovable.insert(SegmentName(1)); },
       BacklogSender::kNotRemoved, "a1 b1"},
      {"a file too large to be a segment",
       [](Disk& d) { d.files[SegmentName(1)] = std::string(kLongestBacklogSegment + 1, 'x'); },
       BacklogSender::kUnreadable, "b1"},
      {"a damaged state", [](Disk& d) { d.files["state"] = "garbage"; }, BacklogSender::kStateDamaged, "a1 b1"},
      {"a folder in the state's place",
       [](Disk& d) {
         d.files.erase("state");
         d.folders.insert("state");
       },
       BacklogSender::kStateUnwritten, "a1 b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Process writer(disk, 1);
    BacklogWriter backlog(writer, 64 << 20);
    backlog.Append({Message("a1", kBytes)}, 0);
    disk.files["state"] = backlog::StateBytes({});
    c.damage(disk);
    backlog.Append({Message("b1", kBytes)}, 0);
    Process reader(disk, 2);
    BacklogSender sender(reader);
    ASSERT_TRUE(sender.Start());
    EXPECT_EQ(SendAll(sender), c.sent);
    EXPECT_EQ(sender.Problems() & c.problems, c.problems);
    BacklogItem item;
    EXPECT_FALSE(sender.Next(item)) << "nothing is handed out twice by one process";
  }
}

TEST(Backlog, AFolderThatCannotBeListedStoresNothingAndSendsNothing) {
  Disk disk;
  disk.listable = false;
  Process p(disk, 1);
  const BacklogAppend append = BacklogWriter(p, 1 << 20).Append({"m"}, 4);
  EXPECT_FALSE(append.stored);
  EXPECT_EQ(append.owed, 4u);
  BacklogSender sender(p);
  ASSERT_TRUE(sender.Start());
  BacklogItem item;
  EXPECT_FALSE(sender.Next(item));
  EXPECT_EQ(sender.Problems(), uint32_t{BacklogSender::kNotListed});
}

TEST(Backlog, AWriterThatDiedInsideItsTurnLeavesNoTemporaryFileForLong) {
  Disk disk;
  disk.files["0000000000000005.tmp"] = "half a segment";
  Process p(disk, 1);
  ASSERT_TRUE(BacklogWriter(p, 1 << 20).Append({"m"}, 0).stored);
  EXPECT_EQ(disk.Names(), std::vector<std::string>{SegmentName(1)});
}

// Two processes write while one of them sends, in an order chosen by a
// seeded schedule: each message arrives once, each writer's in its order.
TEST(Backlog, TwoWritersAndASenderDeliverEveryMessageOnceInOrderPerWriter) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    Disk disk;
    Process one(disk, 1);
    Process two(disk, 2);
    BacklogWriter writers[] = {BacklogWriter(one, 1 << 20), BacklogWriter(two, 1 << 20)};
    int written[2] = {0, 0};
    auto sender = std::make_unique<BacklogSender>(one);
    ASSERT_TRUE(sender->Start());
    std::vector<std::string> received;
    std::minstd_rand random(seed);
    for (int step = 0; step < 400; ++step) {
      const unsigned what = random() % 5;
      if (what < 2) {
        const int count = 1 + static_cast<int>(random() % 4);
        std::vector<std::string> batch;
        for (int i = 0; i < count; ++i) {
          char name[16];
          std::snprintf(name, sizeof name, "w%u-%04d", what, ++written[what]);
          batch.push_back(name);
        }
        ASSERT_TRUE(writers[what].Append(batch, 0).stored);
      } else if (what < 4) {
        // Hand out a few, deliver some of them, lose the rest (a broken
        // connection): they come again.
        std::vector<std::string> out;
        BacklogItem item;
        const unsigned most = 1 + random() % 6;
        while (out.size() < most && sender->Next(item)) out.push_back(item.message);
        const size_t delivered = random() % (out.size() + 1);
        received.insert(received.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(delivered));
        sender->Acknowledge(delivered);
        sender->Rewind();
      } else {
        sender->Commit();
      }
    }
    const std::string rest = SendAll(*sender);
    for (size_t at = 0; at < rest.size();) {
      const size_t end = std::min(rest.find(' ', at), rest.size());
      received.push_back(rest.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string> expected[2];
    for (const std::string& message : received) expected[message[1] - '0'].push_back(message);
    for (int w = 0; w < 2; ++w) {
      ASSERT_EQ(static_cast<int>(expected[w].size()), written[w]) << "writer " << w;
      for (int i = 0; i < written[w]; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "w%d-%04d", w, i + 1);
        ASSERT_EQ(expected[w][static_cast<size_t>(i)], name) << "writer " << w << ", message " << i + 1;
      }
    }
    sender.reset();
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"state"});
  }
}

// The sender dies in the middle and another process takes over: every
// message arrives, in order per writer, and only what the dead one had not
// committed can arrive twice.
TEST(Backlog, ASenderThatDiesIsFollowedWithoutALossAndFewDuplicates) {
  for (const unsigned seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(seed);
    Disk disk;
    Process one(disk, 1);
    Process two(disk, 2);
    BacklogWriter first(one, 1 << 20);
    BacklogWriter second(two, 1 << 20);
    int written = 0;
    std::minstd_rand random(seed);
    const auto write = [&](BacklogWriter& writer, int count) {
      std::vector<std::string> batch;
      for (int i = 0; i < count; ++i) batch.push_back("m" + std::to_string(++written));
      writer.Append(batch, 0);
    };
    for (int b = 0; b < 20; ++b) write(b % 2 == 0 ? first : second, 1 + static_cast<int>(random() % 5));
    std::vector<int> received;
    size_t uncommitted = 0;
    {
      BacklogSender sender(one);
      ASSERT_TRUE(sender.Start());
      BacklogItem item;
      const int before = 5 + static_cast<int>(random() % 30);
      for (int i = 0; i < before && sender.Next(item); ++i) {
        received.push_back(std::stoi(item.message.substr(1)));
        sender.Acknowledge(1);
        ++uncommitted;
        if (random() % 4 == 0) {
          sender.Commit();
          uncommitted = 0;
        }
      }
      one.Die();
    }
    write(second, 3);
    BacklogSender sender(two);
    ASSERT_TRUE(sender.Start());
    BacklogItem item;
    while (sender.Next(item)) {
      received.push_back(std::stoi(item.message.substr(1)));
      sender.Acknowledge(1);
    }
    // In order, every one, and a repeat only of what was not committed.
    std::vector<int> unique;
    size_t repeated = 0;
    for (const int m : received) {
      if (!unique.empty() && m <= unique.back()) {
        ++repeated;
        continue;
      }
      unique.push_back(m);
    }
    ASSERT_EQ(static_cast<int>(unique.size()), written);
    for (int i = 0; i < written; ++i) ASSERT_EQ(unique[static_cast<size_t>(i)], i + 1);
    EXPECT_LE(repeated, uncommitted);
  }
}

}  // namespace
}  // namespace quillmark::test
