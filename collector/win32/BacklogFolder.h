// A collector's backlog folder over real files: the BacklogFiles of
// collector/Backlog.h on Windows.
//
// Why this shape:
// - The folder is made readable and writable by its user alone (a protected
//   DACL inherited by every file in it: the user and SYSTEM, as Windows' own
//   profile folders keep SYSTEM), so no other user's process can add to the
//   backlog or read it.
// - Both locks are byte-range locks on one file ("lock") held open by the
//   object: byte 0 the turn of changes, byte 1 the sender's. The system drops
//   them when the process ends, however it ends, and they are owned by the
//   handle, so two objects of one process exclude each other as two
//   processes do (measured under Wine too). A named mutex would be abandoned
//   as well, but it belongs to a thread (it nests within one and must be
//   released by it) and lives in the session's namespace, where another
//   user's process could take the name first.
// - A segment's file is flushed before it is renamed into place: it may be
//   the only copy of its messages, and a machine that stops (not a process
//   that ends: that needs no flush) must not leave a name for bytes that
//   never reached the disk. The state is not flushed: losing it costs only
//   messages sent again, and it is written after every delivery.
// - A name that leads out of the folder (a link; Wine follows one made from
//   Linux and would remove or write the file it leads to) is left alone.
// - Our own files are the user's own: a read-only one in our way (a removal,
//   a replacement) has its read-only attribute cleared.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "collector/Backlog.h"
#include "platform/win32/Handles.h"
#include "policy/Policy.h"

namespace quillmark {

// The folder's name for a collector, from its Forward value: e.g.
// "relp_logs.corp.test_2514", only [A-Za-z0-9._-] kept (an IPv6 address's
// colons become '-', any other character '_'), never "." or "..", the host
// lower-cased (DNS names are case-insensitive: one backlog per collector), a
// host too long for one name cut and told apart by a checksum of it whole.
std::string BacklogFolderName(const Collector& to);

class BacklogFolder final : public BacklogFiles {
 public:
  // %LOCALAPPDATA%\Quillmark\Backlog\<BacklogFolderName(to)>; made on Ready().
  // Without LOCALAPPDATA (or with one that is not a full path) the folder is
  // empty and Ready() fails.
  explicit BacklogFolder(const Collector& to);
  // For tests: a given folder (a full path).
  explicit BacklogFolder(std::wstring folder);
  ~BacklogFolder() override;  // unlocks and closes what it holds
  BacklogFolder(const BacklogFolder&) = delete;
  BacklogFolder& operator=(const BacklogFolder&) = delete;

  // Makes the folder (and its parents) if missing, the folder itself with a
  // protected DACL of the current user and SYSTEM, and opens the lock file.
  // False when it cannot be had (a file in its place, no LOCALAPPDATA,
  // access denied): every call below then fails.
  bool Ready() noexcept;
  const std::wstring& Folder() const noexcept { return folder_; }

  // Names are plain ASCII file names inside the folder: one with a path
  // separator, a drive's colon or "..", or with a character no file name
  // takes, is refused.
  bool List(std::vector<Entry>& entries) noexcept override;
  // Refuses (unread) a file longer than kLongestBacklogSegment.
  bool Read(const std::string& name, std::string& bytes) noexcept override;
  // Creates or truncates, writes all; on any failure the file is removed.
  bool Write(const std::string& name, std::string_view bytes) noexcept override;
  bool Rename(const std::string& from, const std::string& to, bool replace) noexcept override;
  bool Remove(const std::string& name) noexcept override;

  // Waits 2 s at most.
  bool LockChanges() noexcept override;
  void UnlockChanges() noexcept override;
  // Never waits; false also when this object holds it already.
  bool TryLockSending() noexcept override;
  void UnlockSending() noexcept override;

 private:
  // The full name of a file of ours; empty when `name` is refused.
  std::wstring PathOf(const std::string& name) const;
  // What a name of the folder is: a plain file of ours, nothing, or
  // anything else (a folder, a link, a file elsewhere that a link made from
  // Linux leads to), which is left alone.
  enum class What { Missing, Ours, Foreign };
  What Examine(HANDLE file, const std::string& name) const;
  What Look(const std::wstring& path, const std::string& name) const;

  std::wstring folder_;
  std::vector<unsigned char> security_;  // the folder's descriptor, for its files
  std::wstring folderName_;              // on its volume, as the system names it
  UniqueHFile lock_;
  std::atomic<bool> changesHeld_{false};
  std::atomic<bool> sendingHeld_{false};
};

}  // namespace quillmark
