/*
 * Answers file, clock, settings, shell and user calls from memory, with scripted sets of missing,
 * held or read-only paths deciding what is refused. The bytes of a file sit in a shared Contents
 * object that files_ reaches by path and an open File reaches by its own pointer, so a rename or
 * deletion of the name leaves an open file with its bytes. OpenLog or OpenExistingLog puts a File
 * into open_, its methods work on the shared contents, and Close takes it out again. Calls leave
 * entries in one journal, and Fail marks the latest entry before it throws, so an entry must be
 * made before its call can fail.
 */
#include "tests/doubles/FakeHost.h"

#include "collector/SyslogMessage.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "history/LogCalendar.h"
#include "history/LogHistory.h"
#include "host/Text.h"

namespace quillmark {

namespace {

// The journal shows texts as the platform would get them.
std::string Quoted(const Text* text) {
  // A null text shows without quotation marks, which keeps it apart from an empty text, shown as a
  // pair of them.
  if (text == nullptr) return "null";
  return "\"" + AnsiBytes(*text) + "\"";
}

// True when AnsiBytes would keep each unit as it is, that is, when none is above 0xFF. Null
// passes, because a null section, key or value is a request of its own to the settings calls.
bool HeldExactly(const Text* text) {
  return text == nullptr || std::all_of(text->begin(), text->end(), [](char16_t c) { return c <= 0xFF; });
}

// Both kinds of slash end a folder here, while FolderPart knows the backslash alone. A path that
// ends in a slash gives an empty name.
Text LastName(const Text& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == Text::npos ? path : path.substr(slash + 1);
}

// NUL, CON, AUX, PRN, COM1-9, LPT1-9, in any case.
bool IsDeviceName(const Text& name) {
  std::string upper;
  // Units above 0x7F become "?" before the cast to char. Cast directly, U+014E would be cut to
  // 0x4E, the letter N, and a harmless name could pass for a device.
  for (char16_t c : name) upper += static_cast<char>(std::toupper(c <= 0x7F ? static_cast<int>(c) : '?'));
  if (upper == "NUL" || upper == "CON" || upper == "AUX" || upper == "PRN") return true;
  // The exact length of 4 and the digit range leave COM0 and COM10 as ordinary names.
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// What the platform refuses before any call (see HostServices.h), and the
// characters no file name can hold (the OS refuses them: 52 as well); the
// "?" of a \\?\ prefix is no part of a name.
bool NamesNoFile(const Text& path) {
  // 259 characters still pass and 260 are refused; a text with an embedded NUL or a unit above
  // 0xFF is refused at any length.
  if (path.size() > 259 || path.find(u'\0') != Text::npos || !HeldExactly(&path)) return true;
  const bool prefixed = path.rfind(u"\\\\?\\", 0) == 0;
  // With the prefix the search starts at index 4, past its "?" at index 2: \\?\C:\a.log passes,
  // while \\?\C:\a?.log is refused.
  if (path.find_first_of(u"<>|\"*?", prefixed ? 4 : 0) != Text::npos) return true;
  return IsDeviceName(LastName(path));
}

// The result has no trailing backslash, C:\logs\a.log giving C:\logs, so the entries of
// missingFolders_ must be written that way to match. A path without a backslash gives an empty
// folder.
Text FolderPart(const Text& path) {
  const auto last = path.rfind(u'\\');
  return last == Text::npos ? Text() : path.substr(0, last);
}

// Takes off spaces but not tabs, and gives an empty text for one of spaces alone.
Text Trimmed(const Text& text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == Text::npos) return Text();
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

// Gives one byte for a unit up to 0xFF and a "?" for what does not fit. Both the journal and the
// classic log encoding go through here, so a change shows in the printed bytes as well as in the
// entries.
std::string AnsiBytes(const Text& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit <= 0xFF) {
      bytes.push_back(static_cast<char>(unit));
      continue;
    }
    bytes.push_back('?');
    // A surrogate pair is one character and so becomes one "?": a, D83D, DE00, b gives "a?b". A
    // high surrogate without its partner also gives "?", and the unit after it is then converted
    // on its own.
    const bool pairStarts = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pairStarts) ++i;
  }
  return bytes;
}

// ---------------------------------------------------------------- scripting

void FakeHost::QueueTimeTexts(std::initializer_list<Text> times) {
  // Queued texts are handed out one per call in the order given; once the queue is empty,
  // CurrentTimeText returns the same fixed text each time. The dates and stamps below work alike.
  queuedTimes_.insert(queuedTimes_.end(), times.begin(), times.end());
}

void FakeHost::QueueDateTexts(std::initializer_list<Text> dates) {
  queuedDates_.insert(queuedDates_.end(), dates.begin(), dates.end());
}

void FakeHost::QueueTimeStamps(std::initializer_list<Text> stamps) {
  queuedStamps_.insert(queuedStamps_.end(), stamps.begin(), stamps.end());
}

void FakeHost::SetDiskFree(uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint32_t freeClusters,
                           uint32_t totalClusters) {
  diskFree_ = FreeSpaceFigures{sectorsPerCluster, bytesPerSector, freeClusters, totalClusters};
}

// Into the file of the name, as a program that rewrites it would: whoever
// holds it open sees the new bytes.
void FakeHost::PutFile(const Text& path, std::string bytes) {
  ContentsPtr& contents = files_[path];
  if (!contents) contents = std::make_shared<Contents>();
  contents->bytes = std::move(bytes);
  // A reported length overrides the byte count in Length and FileLength, so it has to go together
  // with the bytes it was set for.
  contents->reportedLength.reset();
  contents->lastWritten = moment_;
}

std::string FakeHost::FileBytes(const Text& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? std::string() : found->second->bytes;
}

std::vector<Text> FakeHost::FileNames() const {
  std::vector<Text> names;
  for (const auto& entry : files_) names.push_back(entry.first);
  return names;
}

// Removes the name alone. A File that is open on these contents keeps them alive and goes on
// reading and writing them, though no path leads there any more.
void FakeHost::DropFile(const Text& path) { files_.erase(path); }

void FakeHost::RenameFile(const Text& from, const Text& to) {
  // The source must exist, since at() throws otherwise; a file already under the new name is
  // replaced there. Open files follow the contents to the new name.
  files_[to] = files_.at(from);
  files_.erase(from);
}

std::vector<std::string> FakeHost::JournalOf(std::initializer_list<std::string_view> kinds) const {
  std::vector<std::string> chosen;
  for (const std::string& entry : journal_) {
    // The kind is the first word of an entry, or the whole entry when it has no space. A failed
    // call keeps its kind, because Fail adds its text at the end.
    const std::string_view kind = std::string_view(entry).substr(0, entry.find(' '));
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) chosen.push_back(entry);
  }
  return chosen;
}

// Every call that can fail journals itself first: the failure is added to
// the entry that was made last.
void FakeHost::Fail(int32_t number) {
  journal_.back() += " -> error " + std::to_string(number);
  throw RunTimeError(number);
}

bool FakeHost::OnMissingVolume(const Text& path) const {
  for (const Text& root : missingVolumes_)
    if (path.compare(0, root.size(), root) == 0) return true;
  return false;
}

// Gives 0 when the path may be opened. The order of the checks decides which error wins: a bad
// name in a missing folder is reported as the missing path. A file that does not exist is no
// refusal, because OpenLog creates it.
int32_t FakeHost::OpenRefusal(const Text& path) const {
  if (path.empty() || missingFolders_.count(FolderPart(path)) != 0 || OnMissingVolume(path)) {
    return RunTimeErrorNumber::PathNotFound;
  }
  if (NamesNoFile(path)) return RunTimeErrorNumber::BadFileNameOrNumber;
  // back() needs a path that is not empty, which the first check has made certain.
  if (path.back() == u'\\') {
    // The folder itself, named with its trailing "\".
    return folders_.count(path.substr(0, path.size() - 1)) != 0 ? RunTimeErrorNumber::PathFileAccessError
                                                                 : RunTimeErrorNumber::BadFileNameOrNumber;
  }
  if (folders_.count(path) != 0 || readOnly_.count(path) != 0) return RunTimeErrorNumber::PathFileAccessError;
  if (heldElsewhere_.count(path) != 0) return RunTimeErrorNumber::PermissionDenied;
  return 0;
}

// Two ways of being held: heldElsewhere_ also refuses opening and probing, while heldUndeletable_
// lets the file be opened and written but not renamed or deleted.
bool FakeHost::HeldAgainstDeletion(const Text& path) const {
  return heldElsewhere_.count(path) != 0 || heldUndeletable_.count(path) != 0;
}

// Unlike OpenRefusal, this refuses a missing file but lets a read-only or held one through, since
// its length can still be read. Callers that delete must therefore test for those two themselves.
int32_t FakeHost::MeasureRefusal(const Text& path) const {
  if (path.empty() || missingFolders_.count(FolderPart(path)) != 0 || OnMissingVolume(path)) {
    return RunTimeErrorNumber::PathNotFound;
  }
  if (NamesNoFile(path)) return RunTimeErrorNumber::BadFileNameOrNumber;
  if (folders_.count(path) != 0) return RunTimeErrorNumber::PathFileAccessError;
  if (files_.count(path) == 0) return RunTimeErrorNumber::FileNotFound;
  return 0;
}

// ---------------------------------------------------------- runtime services

ComponentVersion FakeHost::ComponentVersionNumbers() {
  ++versionReads_;
  return version_;
}

Text FakeHost::CurrentTimeText() {
  if (queuedTimes_.empty()) return timeText_;
  Text time = queuedTimes_.front();
  queuedTimes_.pop_front();
  return time;
}

Text FakeHost::CurrentDateText() {
  if (queuedDates_.empty()) return dateText_;
  Text date = queuedDates_.front();
  queuedDates_.pop_front();
  return date;
}

// The moment read by the offset in force at that moment.
std::optional<int64_t> FakeHost::LocalDayOf(int64_t moment) {
  constexpr int64_t kMomentsPerMinute = 600000000;
  // upper_bound finds the first change after the moment and std::prev steps back to the one in
  // force. With offsets of 60 from 0 and 120 from 1000, moment 999 uses 60 and moment 1000 uses
  // 120. offsets_ must hold an entry no later than the moment, or there is nothing to step back
  // to.
  const int offset = std::prev(offsets_.upper_bound(moment))->second;
  const int64_t day = DayOfMoment(moment + offset * kMomentsPerMinute);
  if (moment < 0 || day > DayNumber(CivilDate{9999, 12, 31})) return std::nullopt;
  return day;
}

Text FakeHost::CurrentTimeStamp() {
  if (queuedStamps_.empty()) return timeStamp_;
  Text stamp = queuedStamps_.front();
  queuedStamps_.pop_front();
  return stamp;
}

// --------------------------------------------------------------------- files

int FakeHost::FreeFileNumber() {
  // Gives the lowest number not in open_, so with 1 and 3 open the answer is 2. The number is not
  // reserved: until a file is opened under it, the next call gives the same one.
  for (int number = 1; number <= 255; ++number) {
    if (open_.count(number) == 0) return number;
  }
  // A successful search is not journaled; this entry is made so that Fail does not mark that of an
  // earlier call.
  journal_.push_back("free-number");
  Fail(RunTimeErrorNumber::TooManyFiles);
}

// The journal shows the options only when they are not the classic ones.
SequentialFile& FakeHost::OpenLog(int fileNumber, const Text& path, const LogOptions& options) {
  std::string entry = "open-log " + std::to_string(fileNumber) + " " + AnsiBytes(path);
  if (options.encoding == LogEncoding::Utf8) entry += " utf-8";
  if (options.keptFiles > 0) entry += " keep " + std::to_string(options.keptFiles);
  // Indexed by the value of newLogEvery, so the order of these texts must match the order of the
  // enumeration.
  const char* const every[] = {"", " every day", " every week", " every month"};
  entry += every[static_cast<int>(options.newLogEvery)];
  journal_.push_back(entry);
  if (fileNumber < 1 || fileNumber > 511) Fail(RunTimeErrorNumber::BadFileNameOrNumber);
  if (open_.count(fileNumber) != 0) Fail(RunTimeErrorNumber::FileAlreadyOpen);
  const int32_t refusal = OpenRefusal(path);
  if (refusal != 0) Fail(refusal);
  // Reached after all refusals, so a refused open leaves no empty file behind under the name.
  ContentsPtr& contents = files_[path];
  if (!contents) contents = std::make_shared<Contents>();  // created empty when missing
  // open_ owns the File, so the returned reference ends when Close erases the number.
  return open_.emplace(fileNumber, File(*this, fileNumber, path, options, contents)).first->second;
}

// Answers with a null pointer where OpenLog would raise an error, and does not create a missing
// file. fileNumber is set, and " as N" added to the entry, when the open succeeds; otherwise the
// caller's value is untouched.
SequentialFile* FakeHost::OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) {
  journal_.push_back("open-existing " + AnsiBytes(path));
  int number = 1;
  while (number <= 255 && open_.count(number) != 0) ++number;
  if (number > 255 || OpenRefusal(path) != 0) return nullptr;
  const auto found = files_.find(path);
  if (found == files_.end()) return nullptr;
  journal_.back() += " as " + std::to_string(number);
  fileNumber = number;
  return &open_.emplace(number, File(*this, number, path, options, found->second)).first->second;
}

// Single-threaded: a turn that another number holds never comes (70).
bool FakeHost::File::TurnIsFree() const {
  for (const auto& [number, other] : host_.open_) {
    // Contents are compared by identity, not by path: two files opened under one name stop
    // competing once one of them has moved to new contents.
    if (number != number_ && other.contents_ == contents_ && other.turn_) return false;
  }
  return true;
}

void FakeHost::File::TakeTurn() {
  // The hook is taken out before it runs, so it runs once, even if it makes another file take its
  // turn.
  if (host_.beforeTurn_) std::exchange(host_.beforeTurn_, nullptr)();
  host_.journal_.push_back("turn " + std::to_string(number_));
  if (turn_) return;
  if (!TurnIsFree()) host_.Fail(RunTimeErrorNumber::PermissionDenied);
  // A log kept as NAME.N.EXT goes on with the file its name has now.
  if (options_.KeepsNumberedHistory()) MoveToTheName();
  // Set last, so that a refusal in either step above leaves this file without the turn.
  turn_ = true;
}

bool FakeHost::File::MoveToTheName() {
  // True means the name still leads to the contents already held, false that this file has just
  // switched to others. A name that has gone is created anew as an empty file.
  ContentsPtr& current = host_.files_[path_];
  if (!current) current = std::make_shared<Contents>();
  if (current == contents_) return true;
  contents_ = current;
  // The check made before was for the old contents; another number may hold the turn on the new
  // ones.
  if (!TurnIsFree()) host_.Fail(RunTimeErrorNumber::PermissionDenied);
  return false;
}

bool FakeHost::File::FollowName() {
  host_.journal_.push_back("follow-name " + std::to_string(number_));
  // The turn is kept if already held and taken otherwise. The move to the name then happens
  // whatever the options say, unlike in TakeTurn.
  if (!turn_) {
    if (!TurnIsFree()) host_.Fail(RunTimeErrorNumber::PermissionDenied);
    turn_ = true;
  }
  return MoveToTheName();
}

int64_t FakeHost::File::Length() {
  host_.journal_.push_back("length-open " + std::to_string(number_));
  if (contents_->reportedLength) return *contents_->reportedLength;
  return static_cast<int64_t>(contents_->bytes.size());
}

void FakeHost::File::Truncate() {
  host_.journal_.push_back("truncate " + std::to_string(number_));
  contents_->bytes.clear();
  contents_->reportedLength.reset();
  contents_->lastWritten = host_.moment_;
}

// The files shift up to the first gap in the history, or the oldest goes
// when there is none; a link or a folder among the names ends the history
// before it. A name held elsewhere refuses its rename; what was shifted
// before it leaves a gap that the next try fills first, so a refusal
// repeated never costs another earlier file.
bool FakeHost::File::KeepAsHistory() {
  host_.journal_.push_back("keep-history " + std::to_string(number_));
  const auto rename = [this](const Text& from, const Text& to) {
    if (host_.HeldAgainstDeletion(from) || host_.HeldAgainstDeletion(to)) return false;
    host_.files_[to] = host_.files_.at(from);
    host_.files_.erase(from);
    return true;
  };
  // All names are checked before the first rename, so an unusable one cannot leave the files half
  // shifted.
  for (int n = 1; n <= options_.keptFiles; ++n) {
    if (NamesNoFile(HistoryName(path_, n))) return false;  // a log of such a name goes on growing
  }
  // top is the number at which the shift ends. With three kept files and .1 and .2 present, top is
  // 3 and nothing is deleted; with .3 present too, top is 3 and the old .3 goes. A link at .3
  // gives top 2, so .2 goes and the link stays. A link at .1, or no kept files at all, gives 0 and
  // the log stays as it is.
  int top = 0;
  bool oldestGoes = false;
  for (int n = 1; n <= options_.keptFiles; ++n) {
    const Text name = HistoryName(path_, n);
    if (host_.LeftAlone(name)) {
      top = n - 1;
      oldestGoes = true;
      break;
    }
    if (host_.files_.count(name) == 0) {
      top = n;
      break;
    }
    if (n == options_.keptFiles) {
      top = n;
      oldestGoes = true;
    }
  }
  if (top == 0) return false;
  if (oldestGoes) {
    const Text oldest = HistoryName(path_, top);
    // Asked before anything is erased, so this refusal leaves the whole history as it was.
    if (host_.HeldAgainstDeletion(oldest)) return false;
    host_.files_.erase(oldest);
  }
  // Runs downwards so that each target is already free: for top 3, .2 becomes .3 and then .1
  // becomes .2. Upwards, .1 would overwrite .2.
  for (int n = top - 1; n >= 1; --n) {
    if (!rename(HistoryName(path_, n), HistoryName(path_, n + 1))) return false;
  }
  if (!rename(path_, HistoryName(path_, 1))) return false;
  // The name is free until this file holds it anew, as on the platform: a
  // file that another writer began meanwhile is the one this file goes on with.
  if (host_.onKeepAsHistory_) host_.onKeepAsHistory_();
  ContentsPtr& current = host_.files_[path_];
  if (!current) current = std::make_shared<Contents>();
  contents_ = current;
  return true;
}

// The rename is by name, as on the platform. A name that is taken stays as
// it is; the log's own name held against deletion, or naming no file now,
// refuses the rename.
KeptAs FakeHost::File::KeepAs(const Text& keptPath) {
  host_.journal_.push_back("keep-as " + std::to_string(number_) + " " + AnsiBytes(keptPath));
  if (NamesNoFile(keptPath) || host_.HeldAgainstDeletion(path_) || host_.files_.count(path_) == 0) {
    return KeptAs::Refused;
  }
  if (host_.files_.count(keptPath) != 0 || host_.folders_.count(keptPath) != 0 || host_.links_.count(keptPath) != 0) {
    return KeptAs::NameTaken;
  }
  // The kept name gets whatever the log's name holds now, which need not be the contents this file
  // had open. Only this file moves to the new empty log; other numbers open on the old contents go
  // on writing to the kept one.
  host_.files_[keptPath] = host_.files_.at(path_);
  contents_ = std::make_shared<Contents>();
  contents_->lastWritten = host_.moment_;
  host_.files_[path_] = contents_;
  return KeptAs::Kept;
}

bool FakeHost::File::QueryVolumeFreeSpace(FreeSpaceFigures& figures) {
  host_.journal_.push_back("diskfree-open " + std::to_string(number_));
  if (!host_.diskFree_) return false;
  figures = *host_.diskFree_;
  return true;
}

void FakeHost::File::PrintLine(const Text& text) {
  const std::string line = (options_.encoding == LogEncoding::Utf8 ? Utf8Bytes(text) : AnsiBytes(text)) + "\r\n";
  host_.journal_.push_back("print " + std::to_string(number_) + " " + line.substr(0, line.size() - 2));
  std::string& bytes = contents_->bytes;
  contents_->lastWritten = host_.moment_;
  auto& left = host_.diskSpaceLeft_;
  // A line that does not fit is cut, as on a full disk: with 10 bytes left, a line of 14 leaves
  // its first 10 in the file and then fails. The journal still shows the whole line. An exact fit
  // succeeds and leaves 0.
  if (left && line.size() > *left) {
    bytes.append(line, 0, *left);
    left = 0;
    host_.Fail(RunTimeErrorNumber::DiskFull);
  }
  bytes += line;
  if (left) *left -= line.size();
}

void FakeHost::Close(int fileNumber) {
  journal_.push_back("close " + std::to_string(fileNumber));
  if (fileNumber < 1 || fileNumber > 511) Fail(RunTimeErrorNumber::BadFileNameOrNumber);
  open_.erase(fileNumber);  // a number that is not open: nothing happens
}

int64_t FakeHost::FileLength(const Text& path) {
  journal_.push_back("length " + AnsiBytes(path));
  const int32_t refusal = MeasureRefusal(path);
  if (refusal != 0) Fail(refusal);
  // MeasureRefusal has returned 0, so the path is in files_ and at() finds it.
  const Contents& contents = *files_.at(path);
  if (contents.reportedLength) return *contents.reportedLength;
  return static_cast<int64_t>(contents.bytes.size());
}

bool FakeHost::ProbeFileForReading(const Text& path) {
  journal_.push_back("probe " + AnsiBytes(path));
  // A read-only file can still be read and passes; one held elsewhere does not.
  if (NamesNoFile(path) || heldElsewhere_.count(path) != 0) return false;
  return files_.count(path) != 0 && folders_.count(path) == 0;
}

bool FakeHost::RemoveFile(const Text& path) {
  journal_.push_back("delete " + AnsiBytes(path));
  if (MeasureRefusal(path) != 0 || readOnly_.count(path) != 0 || HeldAgainstDeletion(path)) return false;
  DropFile(path);
  return true;
}

std::vector<Text> FakeHost::FileNamesStartingWith(const Text& pathPrefix) {
  journal_.push_back("list " + AnsiBytes(pathPrefix));
  // For a prefix of C:\logs\a. this is 8, and C:\logs\a.1.log is listed as a.1.log. Without a
  // backslash, npos + 1 wraps round to 0 and the names stay whole.
  const size_t folderEnd = pathPrefix.rfind(u'\\') + 1;  // 0 for a prefix without a folder
  std::vector<Text> names;
  for (const auto& entry : files_) {
    const Text& path = entry.first;
    // Files of the folder itself, not of folders within it.
    if (path.compare(0, pathPrefix.size(), pathPrefix) != 0) continue;
    if (path.find(u'\\', pathPrefix.size()) != Text::npos) continue;
    names.push_back(path.substr(folderEnd));
  }
  // Links are stored apart from files, but a listing shows both; ArePlainKeptFiles is what tells
  // them apart.
  for (const auto& entry : links_) {
    const Text& path = entry.first;
    if (path.compare(0, pathPrefix.size(), pathPrefix) != 0) continue;
    if (path.find(u'\\', pathPrefix.size()) != Text::npos) continue;
    names.push_back(path.substr(folderEnd));
  }
  return names;
}

// Besides answering, this journals a link or folder the first time it is met. told_ remembers the
// path, so later questions about it add no entry.
bool FakeHost::LeftAlone(const Text& path) {
  if (links_.count(path) == 0 && folders_.count(path) == 0) return false;
  if (told_.insert(path).second) journal_.push_back("told " + AnsiBytes(path));
  return true;
}

std::vector<bool> FakeHost::ArePlainKeptFiles(const std::vector<Text>& paths) {
  std::vector<bool> plain;
  for (const Text& path : paths) {
    journal_.push_back("examine " + AnsiBytes(path));
    // The order matters: a name that can hold no file is not journaled as told, and a link is told
    // even when files_ has no such path. The answers stand in the order of the paths.
    plain.push_back(!NamesNoFile(path) && !LeftAlone(path) && files_.count(path) != 0);
  }
  return plain;
}

KeptRemoval FakeHost::RemoveKeptFile(const Text& path) {
  journal_.push_back("delete " + AnsiBytes(path));  // to the platform a deletion like any other
  if (NamesNoFile(path)) return KeptRemoval::Refused;
  // Comes before MeasureRefusal, which would turn a folder into a plain refusal and hide that it
  // was left alone on purpose.
  if (LeftAlone(path)) return KeptRemoval::LeftAlone;
  if (MeasureRefusal(path) != 0 || readOnly_.count(path) != 0 || HeldAgainstDeletion(path)) {
    return KeptRemoval::Refused;
  }
  DropFile(path);
  return KeptRemoval::Removed;
}

bool FakeHost::QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) {
  journal_.push_back("diskfree " + AnsiBytes(rootPath));
  if (!diskFree_ || NamesNoFile(rootPath) || OnMissingVolume(rootPath)) return false;
  figures = *diskFree_;
  return true;
}

// ------------------------------------------------------------ settings file

Text FakeHost::ReadProfileValue(const Text* section, const Text* key, const Text& fileName) {
  journal_.push_back("getprofile " + Quoted(section) + " " + Quoted(key) + " " + Quoted(&fileName));
  // An unusable request gives an empty text, the same answer as a missing file, section or key, so
  // the caller cannot tell these from an empty value.
  if (!HeldExactly(section) || !HeldExactly(key) || NamesNoFile(fileName)) return Text();
  const auto profile = profiles_.find(fileName);
  if (profile == profiles_.end()) return Text();
  const Profile& sections = profile->second;
  Text list;
  // A null section lists the section names and a null key the keys of the section, each name ended
  // by a NUL: sections A and B give A, NUL, B, NUL.
  if (section == nullptr) {
    for (const auto& entry : sections) list += entry.first + u'\0';
    return list;
  }
  for (const auto& entry : sections) {
    if (entry.first != Trimmed(*section)) continue;
    for (const auto& pair : entry.second) {
      if (key == nullptr) list += pair.first + u'\0';
      else if (pair.first == Trimmed(*key)) return pair.second;
    }
  }
  return list;
}

int32_t FakeHost::WriteProfileValue(const Text* section, const Text* key, const Text* value,
                                    const Text& fileName) {
  journal_.push_back("writeprofile " + Quoted(section) + " " + Quoted(key) + " " + Quoted(value) + " " +
                     Quoted(&fileName));
  if (section == nullptr || !HeldExactly(section) || !HeldExactly(key) || !HeldExactly(value)) return 0;
  // Tested as for opening, not measuring: a settings file that does not exist yet may be written,
  // while a read-only or held one is refused with 0.
  if (OpenRefusal(fileName) != 0) return 0;
  Profile& sections = profiles_[fileName];
  const Text wantedSection = Trimmed(*section);
  auto found = std::find_if(sections.begin(), sections.end(),
                            [&](const auto& entry) { return entry.first == wantedSection; });
  // A null key removes the whole section and, further down, a null value removes the one key.
  // Removing something that is not there still counts as success and answers 1.
  if (key == nullptr) {
    if (found != sections.end()) sections.erase(found);
  } else {
    if (found == sections.end()) found = sections.insert(sections.end(), {wantedSection, Keys()});
    Keys& keys = found->second;
    const Text wantedKey = Trimmed(*key);
    auto pair = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == wantedKey; });
    if (value == nullptr) {
      if (pair != keys.end()) keys.erase(pair);
    } else if (pair != keys.end()) {
      pair->second = Trimmed(*value);
    } else {
      keys.emplace_back(wantedKey, Trimmed(*value));
    }
  }
  RenderProfile(fileName);
  return 1;
}

// Rewrites the whole file from profiles_, so section s with key k and value 1 becomes "[s]" and
// "k=1" on lines of their own. ReadProfileValue answers from profiles_, not from these bytes.
void FakeHost::RenderProfile(const Text& fileName) {
  std::string bytes;
  for (const auto& entry : profiles_[fileName]) {
    bytes += "[" + AnsiBytes(entry.first) + "]\r\n";
    for (const auto& pair : entry.second) bytes += AnsiBytes(pair.first) + "=" + AnsiBytes(pair.second) + "\r\n";
  }
  PutFile(fileName, std::move(bytes));
}

// ----------------------------------------------------------------- the shell

int32_t FakeHost::RecycleFile(const Text& path) {
  journal_.push_back("recycle " + AnsiBytes(path));
  // A scripted result comes before any look at the file, which then stays. Further down, a
  // read-only file is recycled, whereas RemoveFile refuses it.
  if (shellResult_ != 0) return shellResult_;
  if (MeasureRefusal(path) != 0) return 2;                // as the shell answers
  if (HeldAgainstDeletion(path)) return 32;
  DropFile(path);
  return 0;
}

// ------------------------------------------------------------------ the user

void FakeHost::ShowBox(const Text& caption, const Text& text, int32_t style) {
  journal_.push_back("box " + std::to_string(style) + " " + AnsiBytes(caption) + " | " + AnsiBytes(text));
  boxes_.push_back(BoxRecord{text, style, caption});
  // Runs after the box is journaled and stored, so whatever the callback does on this host is
  // journaled after the box it reacts to.
  if (onBox_) onBox_(boxes_.back());
}

void FakeHost::PlayAlertSound(uint32_t type) { journal_.push_back("sound " + std::to_string(type)); }

void FakeHost::RecordAlert(const Text& caption, const Text& text, int32_t style) {
  journal_.push_back("record " + std::to_string(style) + " " + AnsiBytes(caption) + " | " + AnsiBytes(text));
}

void FakeHost::SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept {
  // Indexed by the transport's value, so the order must follow the enumeration. The number in
  // angle brackets below is the syslog priority: facility 16 with severity 6 gives 16 * 8 + 6 =
  // 134.
  const char* const transports[] = {"none", "udp", "tcp", "tls"};
  journal_.push_back("collector " + std::string(transports[static_cast<int>(collector.transport)]) + " " +
                     collector.host + ":" + std::to_string(collector.port) + " " +
                     std::string(syslog::MessageId(record.kind)) + " <" +
                     std::to_string(record.facility * 8 + record.severity) + "> " + AnsiBytes(record.text) + " | " +
                     AnsiBytes(record.logFile));
  collected_.push_back(record);
}

// ---------------------------------------------------------------- per thread

ApartmentData& FakeHost::Apartment() { return apartments_[std::this_thread::get_id()]; }

// References that this thread got from Apartment end here; a later call on the same thread starts
// with a new entry.
void FakeHost::EndThread() { apartments_.erase(std::this_thread::get_id()); }

// --------------------------------------------------------------- EventRaiser

void FakeHost::RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) {
  std::string entry = "event " + std::to_string(static_cast<int32_t>(event));
  // The number is read before the handler runs, so a value the handler writes through the pointer
  // does not show in this entry.
  if (runTimeErrorNum != nullptr) entry += " " + std::to_string(*runTimeErrorNum);
  journal_.push_back(entry);
  if (onEvent_) onEvent_(event, runTimeErrorNum);
}

}  // namespace quillmark
