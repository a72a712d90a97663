// The seam between the portable core and the platform.
//
// Everything the logger and the utilities need beyond their own memory goes
// through HostServices (files, clock, regional texts, the box and the sound,
// the settings file, the recycle bin) or EventRaiser (the object's
// connection point). The core never includes <windows.h>; Win32Host
// implements this on Windows, FakeHost in the native tests as a file model
// with a journal, and FaultyHost wraps either to fail the Nth call.
//
// This header is the contract: both hosts answer every case below alike,
// and tests/contract/HostContractTest.cpp checks them against one table.
//
// Texts are automation strings: UTF-16. Where a null string must stay distinct
// from an empty one (the settings calls give a null section, key or value a
// meaning of its own) the parameter is a pointer and nullptr is null.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "policy/Policy.h"

namespace quillmark {

using Text = std::u16string;

// The classic automation run-time error numbers the component raises or tells
// apart. Only the host services pick a number for an OS failure, in one
// mapping (platform/win32/RunTimeErrors.h); docs/errors.md lists them for host
// authors.
namespace RunTimeErrorNumber {
constexpr int32_t Overflow = 6;
constexpr int32_t OutOfMemory = 7;
constexpr int32_t BadFileNameOrNumber = 52;
constexpr int32_t FileNotFound = 53;
constexpr int32_t FileAlreadyOpen = 55;  // a file number used twice, not an OS failure
constexpr int32_t DeviceIOError = 57;
constexpr int32_t DiskFull = 61;
constexpr int32_t TooManyFiles = 67;
constexpr int32_t PermissionDenied = 70;
constexpr int32_t DiskNotReady = 71;
constexpr int32_t PathFileAccessError = 75;
constexpr int32_t PathNotFound = 76;
}  // namespace RunTimeErrorNumber

// A failing runtime operation. Inside a routine whose failure path is armed it
// is caught there; anywhere else it ends the public call and reaches the host
// as that call's error (0x800A0000 + number).
class RunTimeError : public std::exception {
 public:
  explicit RunTimeError(int32_t number) noexcept : number_(number) {}
  int32_t Number() const noexcept { return number_; }
  const char* what() const noexcept override { return "Quillmark run-time error"; }

 private:
  int32_t number_;
};

struct ComponentVersion {
  int16_t Major = 0;
  int16_t Minor = 0;
  int16_t Revision = 0;
};

// The four figures of a volume's free space, as the OS gives them (DWORDs).
struct FreeSpaceFigures {
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t NumberOfFreeClusters = 0;
  uint32_t TotalNumberOfClusters = 0;
};

// The platform's numbers for the sound and the two box styles. They carry
// other names than <windows.h> (MB_ICONEXCLAMATION, MB_ICONHAND, ...)
// because those are macros there: the core cannot include it, and the names
// would collide wherever both are seen.
constexpr uint32_t ExclamationSound = 0x30;
constexpr int32_t CriticalBox = 16;     // stop icon, OK
constexpr int32_t InformationBox = 64;  // information icon, OK

// Module-level data that the runtime keeps once per apartment (thread).
struct ApartmentData {
  Text IniPath;
};

// How a log is written: the bytes of its lines, how many earlier files it
// keeps when it is started afresh (NAME.1.EXT to NAME.N.EXT), and whether it
// is begun anew by the calendar (kept as NAME.PERIOD.EXT).
struct LogOptions {
  LogEncoding encoding = LogEncoding::Ansi;
  int keptFiles = 0;
  LogPeriod newLogEvery = LogPeriod::Never;
  // The NAME.N.EXT history: a writer that waited for the turn may hold a
  // file renamed to NAME.1.EXT meanwhile, and goes on with the file the name
  // has now (in every turn). By the calendar no such check is made: the
  // writer's decision in the turn finds the file it holds of an ended period
  // (or too long), and a restart follows the name first (FollowName).
  bool KeepsNumberedHistory() const noexcept { return keptFiles > 0 && newLogEvery == LogPeriod::Never; }
};

// What became of a file that was to be kept under a name of its own.
enum class KeptAs { Kept, NameTaken, Refused };

// What became of a kept file that was due for deletion.
enum class KeptRemoval { Removed, LeftAlone, Refused };

// What a collector receives (the Forward policy): one line of the log, an
// unseen alert, or the count of messages that had to be dropped.
enum class CollectorKind { Header, Event, End, Alert, Dropped };

struct CollectorRecord {
  CollectorKind kind = CollectorKind::Event;
  int facility = 1;
  int severity = 6;
  Text text;
  Text logFile;
  uint64_t dropped = 0;  // for Dropped
};

// One open file of the host's file-number table, from OpenLog until the
// Close of its number. Every failure throws RunTimeError.
class SequentialFile {
 public:
  // Waits for the writers' turn on the file: while one writer holds it no
  // other writer changes the file's end, so a length measured now still
  // holds when the caller prints. The wait is bounded (five seconds on
  // Windows); a turn that does not come in time is a locked file (70).
  // Taking a turn already held does nothing; Close ends it. For a log that
  // keeps NAME.N.EXT (LogOptions::KeepsNumberedHistory) the turn is taken on
  // the file the name has now: one that another writer renamed into the
  // history while this one waited is left for the new one.
  virtual void TakeTurn() = 0;
  // The real 64-bit length of the file.
  virtual int64_t Length() = 0;
  // Before a restart (a cut or a rotation), in the turn: makes sure that
  // this object holds the file that the name has now. True when it did.
  // False when the file was renamed away since it was opened (by a writer
  // of another policy, a log shipper, an administrator): the object now
  // holds the file of the name (created when missing) with its turn, and the
  // caller decides afresh from what that file holds. So a writer begins
  // again only the file of the name, whatever renamed the one it opened; a
  // line appended without a restart goes to the file held, renamed or not,
  // and stays there. Costs an open of the name: asked only before a restart.
  virtual bool FollowName() = 0;
  // Cuts the file to length 0, on the open file itself, never by name: a
  // writer that waits for the turn then prints after the new beginning.
  virtual void Truncate() = 0;
  // Writes the text followed by CR LF at the end of the file, all or nothing
  // as far as the caller can tell: a short write is a full disk (61). In the
  // ANSI code page a character it lacks is written as "?"; in UTF-8 every
  // character is kept (no byte-order mark).
  virtual void PrintLine(const Text& text) = 0;
  // In the turn, for a log that keeps earlier files: the file becomes
  // NAME.1.EXT (NAME.1 becomes NAME.2 and so on up to the first missing
  // one; with none missing NAME.N, the oldest, is deleted), and this
  // object then holds a file of the name anew, with its turn (another writer
  // may have begun it meanwhile: measure it). Only plain files of the log's
  // folder are renamed or deleted, and nothing is renamed over another
  // file: a name among NAME.1 to NAME.N that is anything else (see
  // ArePlainKeptFiles) is left alone and told, and the history ends before
  // it (NAME.K-1 is then the oldest; with NAME.1 such a name, nothing is
  // kept). False when nothing can be kept or the platform refuses a rename
  // or a deletion (an earlier file or the log held open without delete
  // sharing): no line is lost, the caller goes on with the file it has, and
  // what was shifted leaves a gap that the next try fills first.
  virtual bool KeepAsHistory() = 0;
  // In the turn, for a log that keeps earlier files: the file is renamed to
  // `keptPath` (in the log's folder) and this object then holds a file of
  // the name anew, with its turn, as after KeepAsHistory. A name that is
  // taken is never replaced: NameTaken, and nothing moves. Refused, and
  // nothing moves, where the platform refuses the rename (the log held open
  // without delete sharing) or `keptPath` names no file (too long).
  virtual KeptAs KeepAs(const Text& keptPath) = 0;
  // The moment of the file's last write as the file system records it (a
  // moment as CurrentMoment counts); none where the platform keeps none.
  // Never fails.
  virtual std::optional<int64_t> LastWritten() = 0;
  // Records `moment` as the file's last write, so that the file tells the
  // writer's own clock rather than the file system's (a file server's clock,
  // a coarser tick). Never fails: where the platform refuses, the file keeps
  // the time it was given by the write.
  virtual void MarkWritten(int64_t moment) = 0;
  // The figures of the volume that holds the open file, asked of the file
  // itself (no root is opened); false when the OS cannot tell.
  virtual bool QueryVolumeFreeSpace(FreeSpaceFigures& figures) = 0;

 protected:
  ~SequentialFile() = default;
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  // --- the automation runtime's services ---
  virtual Text ComponentTitle() = 0;  // "Quillmark"
  // Folder of the component's own module file, without a trailing "\"
  // unless it is a drive root.
  virtual Text ComponentFolder() = 0;
  // From the module's version block, read afresh at every call; 0.0.0
  // without one.
  virtual ComponentVersion ComponentVersionNumbers() = 0;
  // Present time of day / today's date as text by the user's regional
  // settings.
  virtual Text CurrentTimeText() = 0;
  virtual Text CurrentDateText() = 0;
  // The present moment as ISO 8601 local time with milliseconds and the
  // offset from UTC: 2026-12-22T09:48:22.123+01:00.
  virtual Text CurrentTimeStamp() = 0;
  // The present moment: UTC, in 100-nanosecond units since 1601-01-01 (the
  // count of a FILETIME). Never fails.
  virtual int64_t CurrentMoment() = 0;
  // The local calendar day of a moment (history/LogCalendar.h counts the days),
  // by the time zone's rule for that moment: a moment in summer is read with
  // summer's offset whatever the season now (Win32Host sees a change of
  // zone within a second). None for a moment before 1601 or after 9999.
  // Never fails.
  virtual std::optional<int64_t> LocalDayOf(int64_t moment) = 0;
  // What an administrator set (policy/Policy.h), as it is at the call: a
  // change is seen by every call that begins after the one that made it
  // has returned. Never fails: what cannot be read is the default.
  virtual Policy ReadPolicy() = 0;

  // --- files ---
  //
  // A name that names no file answers as the OS answers for a name it
  // refuses, before any OS call: 52 where a failure is a run-time error,
  // false or nothing elsewhere. Such a name holds a NUL, is longer than 259
  // characters (the ANSI calls take no more; some keep the length modulo
  // 65,536), holds a character that the ANSI code page cannot hold exactly
  // (best fit would make it another name), or is a device (NUL, COM1).
  // A name ending in "\" names a folder: 75 when that folder exists (as the
  // folder itself), 52 otherwise.
  //
  // The lowest file number that no open file uses, from 1 to 255; 67 when
  // all are taken.
  virtual int FreeFileNumber() = 0;
  // Opens the log under `fileNumber` (1 to 511, else 52; 55 when open
  // already) for reading and writing, creating it when missing, with full
  // sharing: readers and other writers are never locked out. Whether the
  // file is new, empty or long is the caller's to decide, in the turn.
  // Failures: 76 for a missing folder or drive (also an empty name), 75 for
  // a folder or a file that cannot be written, 70 for a file held without
  // sharing, 52 for a name that names no file.
  virtual SequentialFile& OpenLog(int fileNumber, const Text& path, const LogOptions& options) = 0;
  // OpenLog of a file that is there now, under the lowest free number (given
  // back in `fileNumber`): nothing is created. Never fails: null, with
  // nothing opened, wherever FreeFileNumber or OpenLog would fail or OpenLog
  // would create the file; the caller then goes the road of those two.
  virtual SequentialFile* OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) = 0;
  // Ends the turn, closes the file and releases the number, even when the
  // close fails. Closing a number that is not open does nothing, as the
  // runtime's Close does.
  virtual void Close(int fileNumber) = 0;
  // The real 64-bit length of a named file: 53 when missing, 76 when its
  // folder is, 75 for a folder.
  virtual int64_t FileLength(const Text& path) = 0;
  // The existence probe: an open for reading with full sharing, closed at
  // once. Never fails: false for an empty name, a folder, a device and
  // whatever the OS refuses.
  virtual bool ProbeFileForReading(const Text& path) = 0;
  // Deletes a file at once; false for whatever the OS refuses (missing,
  // read-only, a folder, in use without delete sharing).
  virtual bool RemoveFile(const Text& path) = 0;
  // The names, without the folder, of the files of one folder whose full
  // names begin with `pathPrefix` ("C:\logs\app." lists app.1.log and
  // app.2026-12-25.log), compared as the platform compares names (Windows:
  // without regard to case); nothing for a folder that cannot be listed.
  // Folders are not listed, links to folders are (for the caller to leave
  // alone, see ArePlainKeptFiles). Never fails.
  virtual std::vector<Text> FileNamesStartingWith(const Text& pathPrefix) = 0;
  // --- a log's kept files ---
  //
  // A log's history deletes and counts only plain files of the log's own
  // folder. A name there that is anything else is left alone: a link (a
  // symbolic link, a junction, any other reparse point), a folder, or a
  // name whose file is not the file the folder holds under that name (Wine
  // shows a Unix symbolic link as the file it names, wherever that is).
  // Each such name is told once per process to the debugger's output.
  //
  // For each path, whether it names a plain file of its folder now (the
  // paths of one folder are examined together, the folder opened once).
  // Never fails: false for a missing file, a name that names no file,
  // anything left alone, and whatever cannot be examined.
  virtual std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) = 0;
  // Deletes `path` at once when it is a plain file of its folder, through
  // the very handle that examined it: nothing put in its place meanwhile is
  // deleted. LeftAlone for anything else there (told, as above); Refused for
  // whatever the OS refuses (missing, read-only, in use without delete
  // sharing, a name that names no file).
  virtual KeptRemoval RemoveKeptFile(const Text& path) = 0;
  // The figures of the volume whose root is given ("C:\", "\\server\share\");
  // false when the OS cannot tell.
  virtual bool QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) = 0;

  // --- the settings file, by the platform's private-profile rules ---
  //
  // The value of the key (with a null key: the section's keys, with a null
  // section: the sections, each followed by a NUL), whole; "" for a missing
  // file, section or key, and for a section or key that the ANSI code page
  // cannot hold exactly.
  virtual Text ReadProfileValue(const Text* section, const Text* key, const Text& fileName) = 0;
  // Non-zero when written. A null value deletes the key, a null key the
  // section. 0 when the platform refuses, and without a call for a section,
  // key or value that the ANSI code page cannot hold exactly or a settings
  // file that is a device.
  virtual int32_t WriteProfileValue(const Text* section, const Text* key, const Text* value,
                                    const Text& fileName) = 0;

  // --- the shell ---
  //
  // Hands the file to the shell to delete with undo (into the recycle bin),
  // with no confirmation, no progress and no owner window; the name is the
  // shell's to resolve (a relative one against the current folder). 0 on
  // success. Never destroys the file: where the shell would delete it for
  // good (no usable bin) the file stays and the answer is non-zero.
  virtual int32_t RecycleFile(const Text& path) = 0;

  // --- the user ---
  //
  // A modal box; returns when dismissed. Where nobody can see a box (a
  // process without a visible window station) it goes to the debugger's
  // output instead and returns at once.
  virtual void ShowBox(const Text& caption, const Text& text, int32_t style) = 0;
  // The system sound of that type; its result is not looked at.
  virtual void PlayAlertSound(uint32_t type) = 0;
  // An alert that no one is to see (Alerts = Silent): to the Application
  // event log, source "Quillmark", as an error, a warning or an information
  // by the style's icon, and to the debugger's output. Never fails.
  virtual void RecordAlert(const Text& caption, const Text& text, int32_t style) = 0;

  // --- the central collector ---
  //
  // Hands a record to the collector as a syslog message (collector/SyslogMessage.h)
  // and returns at once: it never waits on the network, never fails and
  // never tells anyone. What cannot be sent yet waits in a bounded queue.
  virtual void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept = 0;

  // --- per thread ---
  //
  // The calling thread's module-level data; starts empty on every thread.
  virtual ApartmentData& Apartment() = 0;
};

enum class QuillEvent : int32_t {
  SuccessfulWriteToLogFile = 1,
  ErrorWritingToLogFile = 2,
};

// Raises an event to every handler the host connected; returns when all of
// them have returned. `runTimeErrorNum` is the by-reference argument of
// ErrorWritingToLogFile (null for SuccessfulWriteToLogFile): a handler's store
// through it is in the variable when the call returns.
class EventRaiser {
 public:
  virtual ~EventRaiser() = default;
  virtual void RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) = 0;
};

}  // namespace quillmark
