// The one guard of a slim reader/writer lock: held for a scope, exclusive
// or shared, or tried without waiting (where waiting could deadlock: a
// process's end, whose other threads may have died holding it).
#pragma once

#include <windows.h>

namespace quillmark {

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(&lock) { ::AcquireSRWLockExclusive(lock_); }
  // Tries only: owns() tells whether it got the lock.
  struct Try {};
  ExclusiveLock(SRWLOCK& lock, Try) noexcept
      : lock_(::TryAcquireSRWLockExclusive(&lock) ? &lock : nullptr) {}
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock() {
    if (lock_ != nullptr) ::ReleaseSRWLockExclusive(lock_);
  }
  bool owns() const noexcept { return lock_ != nullptr; }

 private:
  SRWLOCK* lock_;
};

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) noexcept : lock_(&lock) { ::AcquireSRWLockShared(lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  ~SharedLock() { ::ReleaseSRWLockShared(lock_); }

 private:
  SRWLOCK* lock_;
};

}  // namespace quillmark
