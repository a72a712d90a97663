#include "collector/CollectorQueue.h"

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

void CollectorQueue::Push(std::string message) {
  bytes_ += message.size();
  queue_.push_back(std::move(message));
  while (bytes_ > limit_ && queue_.size() > 1) {
    bytes_ -= queue_.front().size();
    queue_.pop_front();
    ++dropped_;
  }
}

void CollectorQueue::TakeMessages(CollectorBatch& batch, size_t room) {
  size_t taken = 0;
  while (!queue_.empty() && (taken == 0 || batch.bytes.size() < room)) {
    bytes_ -= queue_.front().size();
    batch.Add(queue_.front());
    queue_.pop_front();
    ++taken;
  }
}

void CollectorQueue::Done(const CollectorBatch& batch, size_t whole) noexcept {
  if (whole >= batch.Messages()) return;
  const bool hasNotice = batch.notice != 0;
  const size_t messages = batch.Messages() - (hasNotice ? 1 : 0);
  const size_t wentOfMessages = hasNotice ? (whole == 0 ? 0 : whole - 1) : whole;
  if (hasNotice && whole == 0) dropped_ += batch.notice;
  dropped_ += messages - wentOfMessages;
}

}  // namespace quillmark
