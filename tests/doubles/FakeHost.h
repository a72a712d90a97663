// An in-memory model of the seam for the native tests: files, folders, a
// settings store, a scripted clock and volume, and an ordered journal of
// everything the user, the host or the OS would see. It answers every case
// of host/HostServices.h as Win32Host does (tests/contract checks both
// against one table); faults are injected by wrapping it in a FaultyHost.
//
// What it models, beyond the contract:
// - Paths are compared exactly (no case folding). The platform sees ANSI as
//   Latin-1: characters up to 0xFF are one byte each, any other names no
//   file and is printed as "?".
// - Devices are the last name NUL, CON, AUX, PRN, COM1-9, LPT1-9, in any
//   folder or after \\.\.
// - A disk of limited space (SetDiskSpaceLeft): the print that crosses it
//   fails with 61 after keeping the bytes that fit, as a real full disk does.
// - A name refers to a file's contents as a directory entry does: an open
//   file follows its contents through a rename, and contents whose name was
//   dropped stay with the files that hold them open.
// - The settings store keeps sections and keys in the order written and
//   renders them into the file's bytes, so the file exists for the probe.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/HostServices.h"

namespace quillmark {

struct BoxRecord {
  Text text;
  int32_t style = 0;
  Text caption;
};

// The platform's view of a text: one byte per character up to 0xFF, "?" for
// any other character (a surrogate pair is one character).
std::string AnsiBytes(const Text& text);

class FakeHost final : public HostServices, public EventRaiser {
 public:
  FakeHost() = default;

  // --- scripting ---
  void SetComponentFolder(Text folder) { componentFolder_ = std::move(folder); }
  void SetVersion(ComponentVersion version) { version_ = version; }
  int VersionReads() const { return versionReads_; }
  // The steady time/date text, and texts to give first, one per read.
  void SetTimeText(Text time) { timeText_ = std::move(time); }
  void QueueTimeTexts(std::initializer_list<Text> times);
  void SetDateText(Text date) { dateText_ = std::move(date); }
  void QueueDateTexts(std::initializer_list<Text> dates);
  // The steady ISO 8601 stamp, and stamps to give first, one per read.
  void SetTimeStamp(Text stamp) { timeStamp_ = std::move(stamp); }
  void QueueTimeStamps(std::initializer_list<Text> stamps);
  // The present moment (CurrentMoment), and the zone's offset from UTC in
  // minutes: from now on for every moment, or for the moments from `from`
  // on (a change of daylight saving time or of zone, by the zone's rule).
  void SetMoment(int64_t moment) { moment_ = moment; }
  void AdvanceMoment(int64_t by) { moment_ += by; }
  int64_t Moment() const { return moment_; }
  void SetUtcOffset(int minutes) { offsets_ = {{INT64_MIN, minutes}}; }
  void SetUtcOffsetFrom(int64_t from, int minutes) { offsets_[from] = minutes; }
  // What ReadPolicy answers.
  void SetPolicy(const Policy& policy) { policy_ = policy; }
  // The figures of every volume, or none (the query fails, by root and of
  // an open file alike). Unless told, the volume is as large as the figures
  // can tell, far beyond what is free: a reader of the volume's size where
  // the free clusters belong is seen by every test of a small free space.
  void SetDiskFree(uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint32_t freeClusters,
                   uint32_t totalClusters = 0xFFFFFFFFu);
  void SetDiskFreeQueryFails() { diskFree_.reset(); }
  // A root whose volume does not exist: its query fails.
  void SetMissingVolume(const Text& root) { missingVolumes_.insert(root); }
  // What the shell answers; a bin that cannot be used keeps the file and
  // answers non-zero.
  void SetShellResult(int32_t result) { shellResult_ = result; }

  // --- files and folders ---
  void PutFile(const Text& path, std::string bytes);
  bool HasFile(const Text& path) const { return files_.count(path) != 0; }
  // The names of the files, in order.
  std::vector<Text> FileNames() const;
  std::string FileBytes(const Text& path) const;  // "" when missing
  void DropFile(const Text& path);  // gone, as if deleted by another program
  // Renamed by another program (a log shipper, an administrator): the files
  // open on it follow it to its new name.
  void RenameFile(const Text& from, const Text& to);
  void AddFolder(const Text& path) { folders_.insert(path); }
  // A symbolic link at `path` to `target` (a file, a folder or nothing). It
  // is listed, its name is taken, and the history leaves it alone; the other
  // calls do not see it.
  void AddLink(const Text& path, Text target) { links_[path] = std::move(target); }
  // The link's target; none where `path` is no link.
  std::optional<Text> LinkTarget(const Text& path) const {
    const auto link = links_.find(path);
    if (link == links_.end()) return std::nullopt;
    return link->second;
  }
  void AddMissingFolder(const Text& path) { missingFolders_.insert(path); }
  void SetReadOnly(const Text& path) { readOnly_.insert(path); }
  // A file held open by another program without sharing (70).
  void SetHeldElsewhere(const Text& path) { heldElsewhere_.insert(path); }
  void ReleaseHeldElsewhere(const Text& path) {
    heldElsewhere_.erase(path);
    heldUndeletable_.erase(path);
  }
  // A file held open by another program that shares reading and writing but
  // not deletion (a log viewer): it opens, but neither a rename nor a
  // deletion of it is allowed.
  void SetHeldWithoutDeleteSharing(const Text& path) { heldUndeletable_.insert(path); }
  // A length to report instead of the bytes held (for files beyond 2 GiB);
  // forgotten when the file is truncated or replaced. The file must exist.
  void SetReportedLength(const Text& path, int64_t length) { files_.at(path)->reportedLength = length; }
  // Prints may add this many bytes in all; the print that crosses it fails.
  void SetDiskSpaceLeft(std::optional<std::size_t> bytes) { diskSpaceLeft_ = bytes; }
  std::size_t OpenFileCount() const { return open_.size(); }
  // A file's last write as the file system records it: the moment of the
  // last print, cut or PutFile, or of a mark. The file must exist.
  void SetLastWritten(const Text& path, int64_t moment) { files_.at(path)->lastWritten = moment; }
  int64_t LastWrittenOf(const Text& path) const { return files_.at(path)->lastWritten; }

  // --- hooks: the host's code running inside a call ---
  void OnEvent(std::function<void(QuillEvent, int16_t*)> handler) { onEvent_ = std::move(handler); }
  void OnBox(std::function<void(const BoxRecord&)> handler) { onBox_ = std::move(handler); }
  // Runs once, at the next TakeTurn, before the turn is taken: what another
  // writer or program does while this one waits for its turn.
  void BeforeNextTurn(std::function<void()> action) { beforeTurn_ = std::move(action); }
  // Another writer's code, run inside KeepAsHistory once the log's name is
  // free and before the file holds the name anew: it may begin the new file.
  void OnKeepAsHistory(std::function<void()> handler) { onKeepAsHistory_ = std::move(handler); }

  // --- the journal ---
  const std::vector<std::string>& Journal() const { return journal_; }
  // The entries whose first word is one of `kinds`, in order.
  std::vector<std::string> JournalOf(std::initializer_list<std::string_view> kinds) const;
  void ClearJournal() { journal_.clear(); }
  const std::vector<BoxRecord>& Boxes() const { return boxes_; }

  // --- HostServices ---
  Text ComponentTitle() override { return u"Quillmark"; }
  Text ComponentFolder() override { return componentFolder_; }
  ComponentVersion ComponentVersionNumbers() override;
  Text CurrentTimeText() override;
  Text CurrentDateText() override;
  Text CurrentTimeStamp() override;
  int64_t CurrentMoment() override { return moment_; }
  std::optional<int64_t> LocalDayOf(int64_t moment) override;
  Policy ReadPolicy() override { return policy_; }
  int FreeFileNumber() override;
  SequentialFile& OpenLog(int fileNumber, const Text& path, const LogOptions& options) override;
  SequentialFile* OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) override;
  void Close(int fileNumber) override;
  int64_t FileLength(const Text& path) override;
  bool ProbeFileForReading(const Text& path) override;
  bool RemoveFile(const Text& path) override;
  std::vector<Text> FileNamesStartingWith(const Text& pathPrefix) override;
  // Journaled "examine PATH" and "delete PATH"; a name left alone is
  // journaled "told PATH", once per name.
  std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) override;
  KeptRemoval RemoveKeptFile(const Text& path) override;
  bool QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) override;
  Text ReadProfileValue(const Text* section, const Text* key, const Text& fileName) override;
  int32_t WriteProfileValue(const Text* section, const Text* key, const Text* value,
                            const Text& fileName) override;
  int32_t RecycleFile(const Text& path) override;
  void ShowBox(const Text& caption, const Text& text, int32_t style) override;
  void PlayAlertSound(uint32_t type) override;
  void RecordAlert(const Text& caption, const Text& text, int32_t style) override;
  // Journals "collector MSGID PRI TEXT | LOGFILE" and keeps the record.
  void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept override;
  const std::vector<CollectorRecord>& CollectorRecords() const { return collected_; }
  // Kept per thread, as the runtime keeps it per apartment.
  ApartmentData& Apartment() override;
  // Forgets the calling thread's data, as the thread's end would.
  void EndThread();

  // --- EventRaiser ---
  void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) override;

 private:
  // The contents of a file, shared by its name and the files open on it.
  struct Contents {
    std::string bytes;
    std::optional<int64_t> reportedLength;
    int64_t lastWritten = 0;
  };
  using ContentsPtr = std::shared_ptr<Contents>;

  // One open file of the table.
  class File final : public SequentialFile {
   public:
    File(FakeHost& host, int number, Text path, const LogOptions& options, ContentsPtr contents)
        : host_(host), number_(number), path_(std::move(path)), options_(options), contents_(std::move(contents)) {}
    void TakeTurn() override;
    bool FollowName() override;
    int64_t Length() override;
    void Truncate() override;
    void PrintLine(const Text& text) override;
    bool KeepAsHistory() override;
    KeptAs KeepAs(const Text& keptPath) override;
    std::optional<int64_t> LastWritten() override { return contents_->lastWritten; }
    void MarkWritten(int64_t moment) override { contents_->lastWritten = moment; }
    bool QueryVolumeFreeSpace(FreeSpaceFigures& figures) override;

   private:
    bool TurnIsFree() const;
    // Holds the contents of the name (created when missing); false when it
    // had to move to them. 70 when another number holds their turn.
    bool MoveToTheName();

    FakeHost& host_;
    int number_;
    Text path_;
    LogOptions options_;
    ContentsPtr contents_;
    bool turn_ = false;
  };
  using Keys = std::vector<std::pair<Text, Text>>;
  using Profile = std::vector<std::pair<Text, Keys>>;

  [[noreturn]] void Fail(int32_t number);  // journals it on the entry just made
  int32_t OpenRefusal(const Text& path) const;  // 0 when the path can be opened
  int32_t MeasureRefusal(const Text& path) const;
  bool OnMissingVolume(const Text& path) const;
  bool HeldAgainstDeletion(const Text& path) const;
  // A kept file's name that is a link or a folder: told once, true.
  bool LeftAlone(const Text& path);
  void RenderProfile(const Text& fileName);

  Text componentFolder_ = u"C:\\App";
  ComponentVersion version_{1, 1, 1};
  int versionReads_ = 0;
  Text timeText_ = u"10:15:02";
  std::deque<Text> queuedTimes_;
  Text dateText_ = u"12/21/1997";
  std::deque<Text> queuedDates_;
  Text timeStamp_ = u"1997-12-21T10:15:02.000+01:00";
  std::deque<Text> queuedStamps_;
  // 1997-12-21T10:15:02Z, in a zone of UTC itself.
  int64_t moment_ = 125271729020000000;
  std::map<int64_t, int> offsets_{{INT64_MIN, 0}};
  Policy policy_;
  // About 77 GB free, as on the test machines: more than a 32-bit figure holds.
  std::optional<FreeSpaceFigures> diskFree_ = FreeSpaceFigures{8, 512, 19000000, 30000000};
  int32_t shellResult_ = 0;

  std::map<Text, ContentsPtr> files_;
  std::set<Text> folders_;
  std::map<Text, Text> links_;
  std::set<Text> told_;
  std::set<Text> missingFolders_;
  std::set<Text> readOnly_;
  std::set<Text> heldElsewhere_;
  std::set<Text> heldUndeletable_;
  std::map<int, File> open_;
  std::map<Text, Profile> profiles_;
  std::optional<std::size_t> diskSpaceLeft_;
  std::set<Text> missingVolumes_;

  std::function<void(QuillEvent, int16_t*)> onEvent_;
  std::function<void(const BoxRecord&)> onBox_;
  std::function<void()> beforeTurn_;
  std::function<void()> onKeepAsHistory_;

  std::vector<std::string> journal_;
  std::vector<BoxRecord> boxes_;
  std::vector<CollectorRecord> collected_;
  std::map<std::thread::id, ApartmentData> apartments_;
};

}  // namespace quillmark
