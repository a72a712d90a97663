#include "collector/CollectorQueue.h"

#include <algorithm>
#include <utility>

namespace quillmark {

size_t CollectorBatch::WholeWithin(size_t sent) const noexcept {
  size_t whole = 0;
  while (whole < ends.size() && ends[whole] <= sent) ++whole;
  return whole;
}

void CollectorBatch::Clear() noexcept {
  bytes.clear();
  ends.clear();
  notice = 0;
}

void CollectorBatch::Add(const std::string& message) {
  bytes += message;
  ends.push_back(bytes.size());
}

void CollectorQueue::PopFront() noexcept {
  bytes_ -= queue_.front().size();
  queue_.pop_front();
  ++removed_;
}

bool CollectorQueue::Push(std::string message) {
  bytes_ += message.size();
  queue_.push_back(std::move(message));
  ++pushed_;
  const size_t spilledBefore = spilledBytes_;
  while (bytes_ > limit_ && queue_.size() > 1) {
    if (chunk_ == 0) {
      PopFront();
      ++dropped_;
      continue;
    }
    std::string oldest = std::move(queue_.front());
    queue_.front().clear();
    bytes_ -= oldest.size();
    PopFront();
    spilledBytes_ += oldest.size();
    spilled_.push_back(std::move(oldest));
    while (spilledBytes_ > limit_ && spilled_.size() > 1) {
      spilledBytes_ -= spilled_.front().size();
      spilled_.pop_front();
      ++dropped_;
    }
  }
  return chunk_ != 0 && spilledBefore < chunk_ && spilledBytes_ >= chunk_;
}

void CollectorQueue::TakeSpilled(std::vector<std::string>& out) {
  out.reserve(out.size() + spilled_.size());
  for (std::string& message : spilled_) out.push_back(std::move(message));
  spilled_.clear();
  spilledBytes_ = 0;
}

uint64_t CollectorQueue::PushFlush() {
  control_.push_back({Next::Flush, pushed_, flushes_ + 1});
  return ++flushes_;
}

void CollectorQueue::PushStop() { control_.push_back({Next::Stop, pushed_, 0}); }

CollectorQueue::Next CollectorQueue::Ahead() const noexcept {
  if (!control_.empty() && removed_ >= control_.front().after && !out_ && dropped_ == 0) {
    return control_.front().what;
  }
  return Idle() ? Next::Wait : Next::Send;
}

uint64_t CollectorQueue::AnswerFlush() noexcept {
  if (Ahead() != Next::Flush) return 0;
  const uint64_t number = control_.front().number;
  control_.pop_front();
  return number;
}

uint64_t CollectorQueue::AnswerFlushes() noexcept {
  uint64_t last = 0;
  for (const Control& control : control_) {
    if (control.what == Next::Flush) last = control.number;
  }
  // In place: nothing is allocated (the sender's thread may be out of memory).
  control_.erase(std::remove_if(control_.begin(), control_.end(),
                                [](const Control& control) { return control.what == Next::Flush; }),
                 control_.end());
  return last;
}

void CollectorQueue::TakeMessages(CollectorBatch& batch, size_t room) {
  size_t taken = 0;
  while (!queue_.empty() && (taken == 0 || batch.bytes.size() < room)) {
    batch.Add(queue_.front());
    PopFront();
    ++taken;
  }
}

void CollectorQueue::Done(const CollectorBatch& batch, size_t whole) noexcept {
  out_ = false;
  if (whole >= batch.Messages()) return;
  const bool hasNotice = batch.notice != 0;
  const size_t messages = batch.Messages() - (hasNotice ? 1 : 0);
  const size_t wentOfMessages = hasNotice ? (whole == 0 ? 0 : whole - 1) : whole;
  if (hasNotice && whole == 0) dropped_ += batch.notice;
  dropped_ += messages - wentOfMessages;
}

}  // namespace quillmark
