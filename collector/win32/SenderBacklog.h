// A sender's backlog on disk (ForwardBacklog): the collector's folder of
// collector/Backlog.h under the user's local application data, as one
// sender thread uses it:
//   Save      what cannot wait in memory (a spill, what a broken connection
//             or a host's end left undelivered), with the drops before it;
//   Next ...  the backlog's items, oldest first, once this process has the
//             sender's turn (one process at a time), acknowledged as they
//             are delivered, handed out again after a break.
// Every problem of the folder is told once per process; none ever fails a
// write or stops the sender.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collector/Backlog.h"
#include "collector/win32/CollectorProblems.h"
#include "policy/Policy.h"

namespace quillmark {

class BacklogFolder;

class SenderBacklog {
 public:
  explicit SenderBacklog(const Collector& to);
  ~SenderBacklog();
  SenderBacklog(const SenderBacklog&) = delete;
  SenderBacklog& operator=(const SenderBacklog&) = delete;

  // Writes `messages` (oldest first) after `dropped` lost before them; what
  // could be neither stored nor counted in the backlog: the caller counts
  // it as dropped.
  uint64_t Save(const std::vector<std::string>& messages, uint64_t dropped) noexcept;

  // Makes the folder ready (the first time only; the thread's start), so
  // that a process's end finds it made: what the end writes then needs no
  // more than files.
  void Prepare() noexcept;
  bool Prepared() const noexcept { return ready_; }
  // A call of its thread is under way (a process's end that finds it so
  // leaves the backlog alone: its files and its turn are in mid-change).
  bool Busy() const noexcept { return busy_.load() != 0; }

  // The backlog may hold more than was handed out (a session began, or
  // this process saved to it): the next Next looks at the folder again.
  void MayHaveGrown() noexcept { look_ = true; }
  // The next item to deliver; false when there is none now (another
  // process has the sender's turn, or the backlog is empty).
  bool Next(BacklogItem& item) noexcept;
  // The `count` oldest items handed out were delivered.
  void Delivered(size_t count) noexcept;
  // The connection broke: what was handed out and not delivered goes again.
  void Rewind() noexcept;
  // Handed out and not delivered yet.
  size_t Unacknowledged() const noexcept;
  // Makes the position durable and gives up the sender's turn (a host's
  // end).
  void Stop() noexcept;

 private:
  bool Ready() noexcept;
  void TellProblems() noexcept;
  void Tell(BacklogProblem problem, const char16_t* what) noexcept;

  const Collector to_;
  std::unique_ptr<BacklogFolder> folder_;
  std::unique_ptr<BacklogWriter> writer_;
  std::unique_ptr<BacklogSender> sender_;
  class Call;  // marks Busy() for its life
  std::atomic<int> busy_{0};
  bool tried_ = false;  // the folder was asked for
  bool ready_ = false;
  bool look_ = true;
  uint32_t told_ = 0;  // the problem bits told
};

}  // namespace quillmark
