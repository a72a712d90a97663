#include "collector/win32/SenderBacklog.h"

#include <utility>

#include "collector/win32/BacklogFolder.h"
#include "collector/win32/CollectorProblems.h"

namespace quillmark {

class SenderBacklog::Call {
 public:
  explicit Call(std::atomic<int>& busy) noexcept : busy_(busy) { busy_.fetch_add(1); }
  ~Call() { busy_.fetch_sub(1); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::atomic<int>& busy_;
};

SenderBacklog::SenderBacklog(const Collector& to) : to_(to) {}

void SenderBacklog::Prepare() noexcept {
  const Call call(busy_);
  Ready();
}

SenderBacklog::~SenderBacklog() = default;

// The folder is asked for once per process, at the sender's start (see
// Prepare).
bool SenderBacklog::Ready() noexcept {
  if (tried_) return ready_;
  tried_ = true;
  try {
    folder_ = std::make_unique<BacklogFolder>(to_);
    ready_ = folder_->Ready();
    if (!ready_) {
      Tell(BacklogProblem::Unavailable,
           u"cannot be used: its lines are counted as dropped when they cannot wait in memory.");
      return false;
    }
    writer_ = std::make_unique<BacklogWriter>(*folder_, to_.backlogBytes);
    sender_ = std::make_unique<BacklogSender>(*folder_);
  } catch (...) {
    ready_ = false;  // out of memory: as without a backlog
  }
  return ready_;
}

uint64_t SenderBacklog::Save(const std::vector<std::string>& messages, uint64_t dropped) noexcept {
  const Call call(busy_);
  if (messages.empty() && dropped == 0) return 0;
  if (!Ready()) return messages.size() + dropped;
  try {
    const BacklogAppend result = writer_->Append(messages, dropped);
    look_ = true;
    if (result.stored) {
      if (result.dropped != 0) {
        Tell(BacklogProblem::Full, u"is full: its oldest lines are dropped, and the count is sent with the backlog.");
      }
      return 0;
    }
    Tell(BacklogProblem::Unwritable, u"cannot be written: the lines it could not take are counted as dropped.");
    return result.notStored + result.owed;
  } catch (...) {
    return messages.size() + dropped;
  }
}

bool SenderBacklog::Next(BacklogItem& item) noexcept {
  const Call call(busy_);
  if (!look_ || !Ready()) return false;
  try {
    if (!sender_->Sending() && !sender_->Start()) {
      look_ = false;  // another process sends it: asked again at the next session
      return false;
    }
    const bool got = sender_->Next(item);
    if (!got) look_ = false;
    TellProblems();
    return got;
  } catch (...) {
    look_ = false;
    return false;
  }
}

void SenderBacklog::Delivered(size_t count) noexcept {
  const Call call(busy_);
  if (!sender_ || !sender_->Sending() || count == 0) return;
  try {
    sender_->Acknowledge(count);
    sender_->Commit();
    TellProblems();
  } catch (...) {
    // Out of memory: the position is kept at the next commit.
  }
}

void SenderBacklog::Rewind() noexcept {
  const Call call(busy_);
  if (sender_ && sender_->Sending()) sender_->Rewind();
  look_ = true;
}

size_t SenderBacklog::Unacknowledged() const noexcept {
  return sender_ && sender_->Sending() ? sender_->Unacknowledged() : 0;
}

void SenderBacklog::Stop() noexcept {
  const Call call(busy_);
  if (!sender_ || !sender_->Sending()) return;
  try {
    sender_->Stop();
    TellProblems();
  } catch (...) {
    // The position stays where it was last committed: a crash is no worse.
  }
}

void SenderBacklog::TellProblems() noexcept {
  const uint32_t fresh = sender_->Problems() & ~told_;
  if (fresh == 0) return;
  told_ |= fresh;
  if (fresh & BacklogSender::kDamaged) {
    Tell(BacklogProblem::Damaged, u"holds damaged records: what could be read is sent, the rest is counted as dropped.");
  }
  if (fresh & (BacklogSender::kUnreadable | BacklogSender::kNotListed)) {
    Tell(BacklogProblem::Unreadable, u"cannot be read: what it holds is left for the next process.");
  }
  if (fresh & BacklogSender::kNotRemoved) {
    Tell(BacklogProblem::NotRemoved, u"has a delivered part that cannot be removed: it may be sent again.");
  }
  if (fresh & (BacklogSender::kStateDamaged | BacklogSender::kStateUnwritten)) {
    Tell(BacklogProblem::PositionLost, u"cannot keep how far it was sent: part of it may be sent again.");
  }
}

// "(FOLDER) " and what is wrong, after the collector's name.
void SenderBacklog::Tell(BacklogProblem problem, const char16_t* what) noexcept {
  try {
    const std::wstring& folder = folder_->Folder();
    TellBacklogProblem(to_, problem, u"(" + std::u16string(folder.begin(), folder.end()) + u") " + what);
  } catch (...) {
    // Out of memory: nobody is told.
  }
}

}  // namespace quillmark
