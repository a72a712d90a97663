#include "policy/win32/PolicyCache.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/win32/Handles.h"
#include "platform/win32/Locks.h"
#include "policy/win32/AdministratorPolicy.h"
#include "policy/win32/PolicyKeys.h"

namespace quillmark {
namespace {

// For each key: the key itself, for its values, and the nearest key above it
// that is there, for the key's making and removal (the parent, while the key
// is there).
constexpr int kWatchCount = 2 * kPolicyKeyCount;

// The registry does not report every change (under Wine, not a key's new
// ACL, which can make its values unreadable): a figure this old is read
// again all the same.
constexpr ULONGLONG kLongestAgeMs = 1000;

// Windows 8 and later: the watch outlives the thread that asked for it.
// Earlier systems end it (and signal it) with that thread: a read again.
constexpr DWORD kThreadAgnostic = 0x10000000L;  // REG_NOTIFY_THREAD_AGNOSTIC

// One open key with its change notification, which signals the event that
// every watch shares.
class Watch {
 public:
  // Watches `path` under `root`: ERROR_FILE_NOT_FOUND when it is not there,
  // another error when it cannot be watched.
  LSTATUS Arm(HKEY root, const std::wstring& path, DWORD filter, HANDLE changed) noexcept {
    Close();
    const LSTATUS opened = ::RegOpenKeyExW(root, path.c_str(), 0, KEY_NOTIFY | kPolicyView, key_.put());
    if (opened != ERROR_SUCCESS) {
      key_.release();  // not a key: nothing to close
      return opened;
    }
    LSTATUS status = ::RegNotifyChangeKeyValue(key_.get(), FALSE, filter | kThreadAgnostic, changed, TRUE);
    if (status == ERROR_INVALID_PARAMETER) {
      status = ::RegNotifyChangeKeyValue(key_.get(), FALSE, filter, changed, TRUE);
    }
    return status;
  }

  // A closed key signals its watch.
  void Close() noexcept { key_.reset(); }

 private:
  UniqueHKey key_;
};

struct Cache {
  // The keys before the event they signal.
  ~Cache() {
    for (Watch& watch : watches) watch.Close();
  }

  Watch watches[kWatchCount];
  UniqueHandle changed;  // manual reset: set by any watch until armed again
  bool armed = false;        // every watch in place and the policy read after
  ULONGLONG readAt = 0;      // GetTickCount64 of the read
  Policy policy;
};

// Made at the first read, freed at unload: nothing of ours may run after
// it, so no object with a destructor lives in static storage. Readers share
// the figure; whoever reads the keys again has it alone.
SRWLOCK g_lock = SRWLOCK_INIT;
Cache* g_cache = nullptr;

std::wstring Above(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Every watch first, then the read: a change made after the read is one
// that the watches report. False where a key cannot be watched (its ACL
// refuses it): the keys are then read at every creation.
bool Arm(Cache& cache) {
  for (Watch& watch : cache.watches) watch.Close();
  ::ResetEvent(cache.changed.get());
  for (int k = 0; k < kPolicyKeyCount; ++k) {
    const PolicyKey& key = kPolicyKeys[k];
    const std::wstring path = key.path;
    const LSTATUS own = cache.watches[2 * k].Arm(
        key.root, path, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY, cache.changed.get());
    if (own != ERROR_SUCCESS && own != ERROR_FILE_NOT_FOUND) return false;
    // A key that is not there is watched for through the nearest one above
    // it that is; the root of a hive always is.
    std::wstring above = Above(path);
    while (cache.watches[2 * k + 1].Arm(key.root, above, REG_NOTIFY_CHANGE_NAME, cache.changed.get()) != ERROR_SUCCESS) {
      if (above.empty()) return false;
      above = Above(above);
    }
  }
  return true;
}

// One look at the event, no wait (it is set from the change on), and the
// figure's age.
bool Fresh(const Cache& cache) noexcept {
  return cache.armed && ::GetTickCount64() - cache.readAt < kLongestAgeMs &&
         ::WaitForSingleObject(cache.changed.get(), 0) == WAIT_TIMEOUT;
}

Cache* MadeCache() noexcept {
  if (g_cache) return g_cache;
  auto* cache = new (std::nothrow) Cache;
  if (!cache) return nullptr;
  cache->changed.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cache->changed) {
    delete cache;
    return nullptr;
  }
  g_cache = cache;
  return cache;
}

}  // namespace

Policy CurrentAdministratorPolicy() noexcept {
  try {
    {
      const SharedLock shared(g_lock);
      if (g_cache && Fresh(*g_cache)) return g_cache->policy;
    }
    const ExclusiveLock exclusive(g_lock);
    Cache* cache = MadeCache();
    if (!cache) return ReadAdministratorPolicy();
    // Another thread may have read it again while this one waited.
    if (!Fresh(*cache)) {
      cache->armed = false;
      const bool watched = Arm(*cache);
      cache->readAt = ::GetTickCount64();
      cache->policy = ReadAdministratorPolicy();
      cache->armed = watched;
    }
    return cache->policy;
  } catch (...) {
    // Out of memory for a copy: the keys themselves, as without the watch.
    return ReadAdministratorPolicy();
  }
}

void EndPolicyWatch() noexcept {
  const ExclusiveLock exclusive(g_lock);
  delete g_cache;
  g_cache = nullptr;
}

}  // namespace quillmark
