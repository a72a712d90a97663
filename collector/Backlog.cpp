#include "collector/Backlog.h"

#include <algorithm>
#include <array>

namespace quillmark {
namespace {

constexpr std::string_view kSegmentMagic = "QBK1";
constexpr std::string_view kRecordMarker = "QREC";
constexpr std::string_view kStateMagic = "QBS1";
constexpr std::string_view kSegmentSuffix = ".seg";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr char kStateName[] = "state";
constexpr char kStateTemporary[] = "state.tmp";
constexpr size_t kNameDigits = 16;

}  // namespace

namespace backlog {
namespace {

// The reflected CRC-32 of IEEE 802.3 (polynomial 0x04C11DB7), one table
// made once.
std::array<uint32_t, 256> MakeCrcTable() noexcept {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

void Put32(std::string& to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void Put64(std::string& to, uint64_t value) {
  for (int i = 0; i < 8; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
uint32_t Get32(std::string_view from, size_t at) noexcept {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(from[at + static_cast<size_t>(i)]);
  return value;
}
uint64_t Get64(std::string_view from, size_t at) noexcept {
  return Get32(from, at) | (static_cast<uint64_t>(Get32(from, at + 4)) << 32);
}

std::string Record(const std::string& message) {
  std::string record(kRecordMarker);
  std::string length;
  Put32(length, static_cast<uint32_t>(message.size()));
  record += length;
  Put32(record, Crc32(message, Crc32(length)));
  record += message;
  return record;
}

// The record at `at`, if one that checks begins there.
bool RecordAt(std::string_view bytes, size_t at, std::string_view& message) noexcept {
  if (bytes.size() - at < kBacklogRecordHeader || bytes.substr(at, 4) != kRecordMarker) return false;
  const uint32_t length = Get32(bytes, at + 4);
  if (length > kLongestBacklogRecord || bytes.size() - at - kBacklogRecordHeader < length) return false;
  message = bytes.substr(at + kBacklogRecordHeader, length);
  return Crc32(message, Crc32(bytes.substr(at + 4, 4))) == Get32(bytes, at + 8);
}

}  // namespace

uint32_t Crc32(std::string_view bytes, uint32_t crc) noexcept {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  crc = ~crc;
  for (const char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string Segment(const std::vector<std::string>& messages, size_t first, size_t end, uint64_t dropped) {
  std::string segment(kSegmentMagic);
  segment.push_back(1);
  segment.push_back(0);
  segment.push_back(0);
  segment.push_back(0);
  Put32(segment, static_cast<uint32_t>(end - first));
  Put64(segment, dropped);
  Put32(segment, Crc32(segment));
  for (size_t i = first; i < end; ++i) segment += Record(messages[i]);
  return segment;
}

Contents ReadSegment(std::string_view bytes) {
  Contents contents;
  const bool header = bytes.size() >= kBacklogSegmentHeader && bytes.substr(0, 4) == kSegmentMagic &&
                      Get32(bytes, 4) == 1 && Crc32(bytes.substr(0, 20)) == Get32(bytes, 20);
  uint64_t declared = 0;
  size_t at = 0;
  if (header) {
    declared = Get32(bytes, 8);
    contents.dropped = Get64(bytes, 12);
    at = kBacklogSegmentHeader;
  }
  uint64_t stretches = 0;
  while (at < bytes.size()) {
    std::string_view message;
    if (RecordAt(bytes, at, message)) {
      contents.messages.emplace_back(message);
      at += kBacklogRecordHeader + message.size();
      continue;
    }
    // A bad stretch: on to the next record that checks, found by its marker.
    ++stretches;
    size_t next = at;
    for (;;) {
      next = bytes.find(kRecordMarker, next + 1);
      if (next == std::string_view::npos || RecordAt(bytes, next, message)) break;
    }
    at = next == std::string_view::npos ? bytes.size() : next;
  }
  contents.damaged = !header || stretches != 0;
  if (header) {
    if (declared > contents.messages.size()) contents.dropped += declared - contents.messages.size();
  } else {
    contents.dropped += std::max<uint64_t>(stretches, 1);
  }
  return contents;
}

std::string SegmentName(uint64_t number) {
  static const char kHex[] = "0123456789abcdef";
  std::string name(kNameDigits, '0');
  for (size_t i = 0; i < kNameDigits; ++i) name[kNameDigits - 1 - i] = kHex[(number >> (4 * i)) & 0xF];
  return name += kSegmentSuffix;
}

uint64_t NumberOf(std::string_view name, std::string_view suffix) noexcept {
  if (name.size() != kNameDigits + suffix.size() || name.substr(kNameDigits) != suffix) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i < kNameDigits; ++i) {
    const char c = name[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    number = (number << 4) | static_cast<uint64_t>(digit);
  }
  return number;
}

std::string StateBytes(const State& state) {
  std::string bytes(kStateMagic);
  Put64(bytes, state.first);
  Put64(bytes, state.delivered);
  Put64(bytes, state.begun);
  Put32(bytes, Crc32(bytes));
  return bytes;
}

bool ReadState(std::string_view bytes, State& state) noexcept {
  if (bytes.size() != kBacklogStateSize || bytes.substr(0, 4) != kStateMagic) return false;
  if (Crc32(bytes.substr(0, 28)) != Get32(bytes, 28)) return false;
  state.first = Get64(bytes, 4);
  state.delivered = Get64(bytes, 12);
  state.begun = Get64(bytes, 20);
  return true;
}

}  // namespace backlog

namespace {

using backlog::NumberOf;
using backlog::SegmentName;

// The short turn of a change to the folder, released on every path.
class Changes {
 public:
  explicit Changes(BacklogFiles& files) noexcept : files_(files), held_(files.LockChanges()) {}
  ~Changes() {
    if (held_) files_.UnlockChanges();
  }
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  bool Held() const noexcept { return held_; }

 private:
  BacklogFiles& files_;
  const bool held_;
};

std::string TemporaryName(uint64_t number) {
  std::string name = SegmentName(number);
  return name.replace(name.size() - kSegmentSuffix.size(), kSegmentSuffix.size(), kTemporarySuffix);
}

bool ReadStateFile(BacklogFiles& files, backlog::State& state) {
  std::string bytes;
  return files.Read(kStateName, bytes) && backlog::ReadState(bytes, state);
}

struct Present {
  uint64_t number;
  uint64_t size;
};

}  // namespace

BacklogAppend BacklogWriter::Append(const std::vector<std::string>& messages, uint64_t dropped) {
  BacklogAppend result;
  result.owed = dropped;
  result.notStored = messages.size();
  if (messages.empty() && dropped == 0) {
    result.stored = true;
    result.owed = 0;
    result.notStored = 0;
    return result;
  }
  Changes changes(files_);
  if (!changes.Held()) return result;
  std::vector<BacklogFiles::Entry> entries;
  if (!files_.List(entries)) return result;

  std::vector<Present> segments;
  uint64_t present = kBacklogStateSize;  // the sender's state, written or not yet
  uint64_t highest = last_;
  for (const BacklogFiles::Entry& entry : entries) {
    if (const uint64_t number = NumberOf(entry.name, kSegmentSuffix); number != 0) {
      segments.push_back({number, entry.size});
      present += entry.size;
      highest = std::max(highest, number);
    } else if (!entry.folder && NumberOf(entry.name, kTemporarySuffix) != 0) {
      // Left by a writer that died inside its turn: nobody else writes now.
      files_.Remove(entry.name);
    }
  }
  std::sort(segments.begin(), segments.end(), [](const Present& a, const Present& b) { return a.number < b.number; });
  backlog::State state;
  if (ReadStateFile(files_, state)) highest = std::max({highest, state.first, state.begun});
  const bool sending = state.first != 0;  // a sender holds [first, begun]

  // What the batch needs; beyond the bound, first the oldest segments no
  // sender holds, then the batch's own oldest messages.
  std::vector<uint64_t> sizes;
  sizes.reserve(messages.size());
  uint64_t needed = kBacklogSegmentHeader;
  for (const std::string& message : messages) {
    sizes.push_back(kBacklogRecordHeader + message.size());
    needed += sizes.back();
  }
  size_t first = 0;
  uint64_t removed = 0;          // what the notice tells of the segments removed
  uint64_t removedMessages = 0;  // their messages alone
  size_t victim = 0;
  while (present + needed > limit_) {
    while (victim < segments.size() && sending && segments[victim].number >= state.first &&
           segments[victim].number <= state.begun) {
      ++victim;
    }
    if (victim < segments.size()) {
      const Present& old = segments[victim++];
      const std::string name = SegmentName(old.number);
      // What its sender would have told: its messages and its own count
      // (one when it cannot be read).
      std::string bytes;
      uint64_t lost = 1;
      uint64_t carried = 0;
      if (old.size <= kLongestBacklogSegment && files_.Read(name, bytes)) {
        const backlog::Contents contents = backlog::ReadSegment(bytes);
        lost = contents.messages.size();
        carried = contents.dropped;
      }
      if (files_.Remove(name)) {
        removed += lost + carried;
        removedMessages += lost;
        present -= old.size;
      }
      continue;
    }
    if (first == messages.size()) break;
    needed -= sizes[first++];
  }
  result.owed = dropped + removed;
  if (present + needed > limit_) return result;  // not even a header fits

  // Written oldest first in segments of a bounded size, the counts in the
  // first: a reader never takes more than one such segment into memory.
  const uint64_t count = dropped + removed + first;
  size_t from = first;
  do {
    size_t to = from;
    uint64_t bytes = kBacklogSegmentHeader;
    while (to < messages.size() && (to == from || bytes + sizes[to] <= kLongestBacklogSegment)) bytes += sizes[to++];
    const uint64_t number = highest + 1;
    const std::string temporary = TemporaryName(number);
    const bool written = files_.Write(temporary, backlog::Segment(messages, from, to, from == first ? count : 0)) &&
                         files_.Rename(temporary, SegmentName(number), false);
    if (!written) {
      files_.Remove(temporary);
      if (from != first) {
        // The first went, with the counts: only the newest are not stored.
        result.notStored = messages.size() - from;
        result.owed = 0;
        result.dropped = removedMessages + first;
      }
      return result;
    }
    highest = last_ = number;
    from = to;
  } while (from < messages.size());
  result.stored = true;
  result.notStored = 0;
  result.owed = 0;
  result.dropped = removedMessages + first;
  return result;
}

BacklogSender::~BacklogSender() {
  try {
    Stop();
  } catch (...) {
    // Out of memory: the position stays where it was last committed.
  }
}

bool BacklogSender::Start() {
  if (sending_) return true;
  if (!files_.TryLockSending()) return false;
  sending_ = true;
  std::string bytes;
  if (files_.Read(kStateName, bytes)) {
    if (backlog::ReadState(bytes, resume_)) {
      committed_ = resume_;
      committedKnown_ = true;
      begun_ = resume_.begun;
    } else {
      resume_ = backlog::State{};
      problems_ |= kStateDamaged;
    }
  }
  return true;
}

bool BacklogSender::WriteState(uint64_t loading) {
  backlog::State state;
  if (!loaded_.empty()) {
    state.first = loaded_.front().number;
    state.delivered = acked_;
  } else if (loading != 0) {
    state.first = loading;
    state.delivered = loading == resume_.first ? resume_.delivered : 0;
  } else {
    state = resume_;  // nothing loaded yet: where the sender before us stopped
  }
  state.begun = begun_;
  if (committedKnown_ && state.first == committed_.first && state.delivered == committed_.delivered &&
      state.begun == committed_.begun) {
    return true;
  }
  if (files_.Write(kStateTemporary, backlog::StateBytes(state)) && files_.Rename(kStateTemporary, kStateName, true)) {
    committed_ = state;
    committedKnown_ = true;
    return true;
  }
  files_.Remove(kStateTemporary);
  problems_ |= kStateUnwritten;
  return false;
}

bool BacklogSender::Load() {
  Changes changes(files_);
  if (!changes.Held()) return false;
  std::vector<BacklogFiles::Entry> entries;
  if (!files_.List(entries)) {
    problems_ |= kNotListed;
    return false;
  }
  std::vector<uint64_t> numbers;
  for (const BacklogFiles::Entry& entry : entries) {
    const uint64_t number = NumberOf(entry.name, kSegmentSuffix);
    if (number == 0 || skipped_.count(number) != 0) continue;
    if (entry.size > kLongestBacklogSegment) {
      // No writer makes one so large: not read into memory, left alone.
      skipped_.insert(number);
      problems_ |= kUnreadable;
      continue;
    }
    if (std::find(finished_.begin(), finished_.end(), number) != finished_.end()) continue;
    if (std::any_of(loaded_.begin(), loaded_.end(), [&](const Loaded& l) { return l.number == number; })) continue;
    numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  for (const uint64_t number : numbers) {
    // Named as begun before it is read: no writer removes it from now on.
    begun_ = std::max(begun_, number);
    WriteState(number);
    std::string bytes;
    if (!files_.Read(SegmentName(number), bytes)) {
      skipped_.insert(number);
      problems_ |= kUnreadable;
      continue;
    }
    backlog::Contents contents = backlog::ReadSegment(bytes);
    if (contents.damaged) problems_ |= kDamaged;
    Loaded segment;
    segment.number = number;
    segment.items.reserve(contents.Items());
    if (contents.dropped != 0) segment.items.push_back(BacklogItem{contents.dropped, {}});
    for (std::string& message : contents.messages) segment.items.push_back(BacklogItem{0, std::move(message)});
    const bool resumed = loaded_.empty() && number == resume_.first;
    loaded_.push_back(std::move(segment));
    if (resumed) {
      // Where the sender before us stopped: the items delivered go no more.
      const size_t delivered = static_cast<size_t>(std::min<uint64_t>(resume_.delivered, loaded_.back().items.size()));
      handed_ = acked_ = delivered;
    }
    resume_ = backlog::State{};
    return true;
  }
  return false;
}

bool BacklogSender::Next(BacklogItem& item) {
  if (!sending_) return false;
  for (;;) {
    size_t index = handed_;
    for (const Loaded& segment : loaded_) {
      if (index < segment.items.size()) {
        item = segment.items[index];
        ++handed_;
        return true;
      }
      index -= segment.items.size();
    }
    if (!Load()) break;
    Acknowledge(0);  // a segment with nothing left to send is finished at once
  }
  return false;
}

void BacklogSender::Acknowledge(size_t count) {
  acked_ = std::min(acked_ + count, handed_);
  bool finished = false;
  while (!loaded_.empty() && acked_ >= loaded_.front().items.size()) {
    const size_t items = loaded_.front().items.size();
    acked_ -= items;
    handed_ -= items;
    finished_.push_back(loaded_.front().number);
    loaded_.pop_front();
    finished = true;
  }
  if (finished) Retire();
}

void BacklogSender::Rewind() noexcept { handed_ = acked_; }

void BacklogSender::Retire() {
  Changes changes(files_);
  if (!changes.Held()) return;  // the next Commit tries again
  for (const uint64_t number : finished_) {
    if (!files_.Remove(SegmentName(number))) {
      problems_ |= kNotRemoved;
      skipped_.insert(number);
    }
  }
  finished_.clear();
  WriteState();
}

bool BacklogSender::Commit() {
  if (!sending_) return true;
  if (!finished_.empty()) Retire();
  Changes changes(files_);
  return changes.Held() && WriteState();
}

void BacklogSender::Stop() {
  if (!sending_) return;
  Commit();
  loaded_.clear();
  handed_ = acked_ = 0;
  sending_ = false;
  files_.UnlockSending();
}

}  // namespace quillmark
