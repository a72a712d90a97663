#include "host/FakeHost.h"

#include <algorithm>
#include <cstdio>

namespace quillmark {

namespace {

// The journal shows texts as the platform would get them.
std::string Quoted(const Text* text) {
  if (text == nullptr) return "null";
  return "\"" + AnsiBytes(*text) + "\"";
}

Text FromAnsi(const std::string& bytes) {
  Text text;
  for (unsigned char byte : bytes) text.push_back(static_cast<char16_t>(byte));
  return text;
}

// What the platform keeps of a text: its ANSI form.
Text AnsiRoundTrip(const Text& text) { return FromAnsi(AnsiBytes(text)); }

// What the platform refuses before any call: see FakeHost.h.
bool NamesNoFile(const Text& path) {
  if (path.size() > 259 || path.find(u'\0') != Text::npos) return true;
  for (char16_t unit : path)
    if (unit > 0xFF) return true;
  return false;
}

bool NotExact(const Text* text) {
  if (text == nullptr) return false;
  for (char16_t unit : *text)
    if (unit > 0xFF) return true;
  return false;
}

Text FolderPart(const Text& path) {
  const auto last = path.rfind(u'\\');
  return last == Text::npos ? Text() : path.substr(0, last);
}

// Hands out what fits into a buffer of `size` characters the way the
// platform does: `room` characters at most, and the count placed.
int32_t Place(const Text& whole, int32_t size, int32_t room, Text& returned) {
  if (size <= 0 || room <= 0) {
    returned.clear();
    return 0;
  }
  if (whole.size() + 1 <= static_cast<std::size_t>(size)) {
    returned = whole;
  } else {
    returned = whole.substr(0, static_cast<std::size_t>(room));
  }
  return static_cast<int32_t>(returned.size());
}

}  // namespace

std::string AnsiBytes(const Text& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit <= 0xFF) {
      bytes.push_back(static_cast<char>(unit));
      continue;
    }
    bytes.push_back('?');
    const bool pairStarts = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pairStarts) ++i;
  }
  return bytes;
}

// ---------------------------------------------------------------- scripting

void FakeHost::QueueTimeTexts(std::initializer_list<Text> times) {
  queuedTimes_.insert(queuedTimes_.end(), times.begin(), times.end());
}

void FakeHost::QueueDateTexts(std::initializer_list<Text> dates) {
  queuedDates_.insert(queuedDates_.end(), dates.begin(), dates.end());
}

void FakeHost::SetDiskFree(uint32_t sectorsPerCluster, uint32_t bytesPerSector, uint32_t freeClusters) {
  diskFree_ = DiskFreeSpaceFigures{sectorsPerCluster, bytesPerSector, freeClusters, freeClusters};
}

void FakeHost::PutFile(const Text& path, std::string bytes) {
  files_[path] = std::move(bytes);
  reportedLengths_.erase(path);
}

std::string FakeHost::FileBytes(const Text& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? std::string() : found->second;
}

void FakeHost::RemoveFile(const Text& path) {
  files_.erase(path);
  reportedLengths_.erase(path);
}

void FakeHost::InjectFault(FileOperation operation, int nth, int32_t number, FaultMode mode) {
  faults_[static_cast<int>(operation)] = Fault{true, nth, number, mode, 0};
}

void FakeHost::ClearFaults() {
  for (Fault& fault : faults_) fault = Fault{};
  diskSpaceLeft_.reset();
  faultsHit_ = 0;
}

std::vector<std::string> FakeHost::JournalOf(std::initializer_list<std::string_view> kinds) const {
  std::vector<std::string> chosen;
  for (const std::string& entry : journal_) {
    const std::string_view kind = std::string_view(entry).substr(0, entry.find(' '));
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) chosen.push_back(entry);
  }
  return chosen;
}

void FakeHost::CountCall(FileOperation operation) {
  Fault& fault = faults_[static_cast<int>(operation)];
  ++fault.calls;
  if (!fault.armed) return;
  const bool hits = fault.calls == fault.nth || (fault.mode == FaultMode::FromThenOn && fault.calls > fault.nth);
  if (!hits) return;
  ++faultsHit_;
  Fail(fault.number);
}

void FakeHost::Fail(int32_t number) {
  journal_.back() += " -> error " + std::to_string(number);
  throw RuntimeError(number);
}

int32_t FakeHost::OpenRefusal(const Text& path) const {
  if (path.empty()) return RunTimeErrorNumber::PathNotFound;
  if (NamesNoFile(path)) return RunTimeErrorNumber::BadFileNameOrNumber;
  if (path.back() == u'\\') return RunTimeErrorNumber::BadFileNameOrNumber;
  if (missingFolders_.count(FolderPart(path)) != 0) return RunTimeErrorNumber::PathNotFound;
  if (folders_.count(path) != 0 || readOnly_.count(path) != 0) return RunTimeErrorNumber::PathFileAccessError;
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

int FakeHost::FreeFileNumber() {
  int number = 1;
  while (openFiles_.count(number) != 0) ++number;
  return number;
}

void FakeHost::OpenLog(int fileNumber, const Text& path) {
  journal_.push_back("open-log " + std::to_string(fileNumber) + " " + AnsiBytes(path));
  CountCall(FileOperation::OpenLog);
  if (openFiles_.count(fileNumber) != 0) Fail(55);
  const int32_t refusal = OpenRefusal(path);
  if (refusal != 0) Fail(refusal);
  files_[path];  // created empty when missing
  openFiles_[fileNumber] = path;
}

const Text& FakeHost::OpenPath(int fileNumber) {
  const auto open = openFiles_.find(fileNumber);
  if (open == openFiles_.end()) Fail(RunTimeErrorNumber::BadFileNameOrNumber);
  return open->second;
}

void FakeHost::TakeTurn(int fileNumber) {
  journal_.push_back("turn " + std::to_string(fileNumber));
  CountCall(FileOperation::TakeTurn);
  OpenPath(fileNumber);
}

int64_t FakeHost::OpenFileLength(int fileNumber) {
  journal_.push_back("length-open " + std::to_string(fileNumber));
  CountCall(FileOperation::OpenFileLength);
  const Text& path = OpenPath(fileNumber);
  const auto reported = reportedLengths_.find(path);
  if (reported != reportedLengths_.end()) return reported->second;
  return static_cast<int64_t>(files_[path].size());
}

void FakeHost::Truncate(int fileNumber) {
  journal_.push_back("truncate " + std::to_string(fileNumber));
  CountCall(FileOperation::Truncate);
  const Text& path = OpenPath(fileNumber);
  files_[path].clear();
  reportedLengths_.erase(path);
}

void FakeHost::PrintLine(int fileNumber, const Text& text) {
  journal_.push_back("print " + std::to_string(fileNumber) + " " + AnsiBytes(text));
  CountCall(FileOperation::PrintLine);
  const std::string line = AnsiBytes(text) + "\r\n";
  std::string& bytes = files_[OpenPath(fileNumber)];
  if (diskSpaceLeft_ && line.size() > *diskSpaceLeft_) {
    bytes.append(line, 0, *diskSpaceLeft_);
    diskSpaceLeft_ = 0;
    Fail(RunTimeErrorNumber::DiskFull);
  }
  bytes += line;
  if (diskSpaceLeft_) *diskSpaceLeft_ -= line.size();
}

void FakeHost::Close(int fileNumber) {
  journal_.push_back("close " + std::to_string(fileNumber));
  if (openFiles_.erase(fileNumber) == 0) Fail(RunTimeErrorNumber::BadFileNameOrNumber);
  CountCall(FileOperation::Close);
}

int64_t FakeHost::FileLength(const Text& path) {
  journal_.push_back("length " + AnsiBytes(path));
  CountCall(FileOperation::FileLength);
  if (NamesNoFile(path)) Fail(RunTimeErrorNumber::BadFileNameOrNumber);
  const auto file = files_.find(path);
  if (file == files_.end()) Fail(RunTimeErrorNumber::FileNotFound);
  const auto reported = reportedLengths_.find(path);
  if (reported != reportedLengths_.end()) return reported->second;
  return static_cast<int64_t>(file->second.size());
}

void FakeHost::MessageBoxA(const Text& text, int32_t style, const Text& caption) {
  journal_.push_back("box " + std::to_string(style) + " " + AnsiBytes(caption) + " | " + AnsiBytes(text));
  boxes_.push_back(BoxRecord{text, style, caption});
  if (onBox_) onBox_(boxes_.back());
}

// --------------------------------------------------------------- Win32 calls

bool FakeHost::ProbeFileForReading(const Text& path) {
  journal_.push_back("probe " + AnsiBytes(path));
  if (NamesNoFile(path)) return false;
  return files_.count(path) != 0 && folders_.count(path) == 0;
}

bool FakeHost::GetDiskFreeSpaceA(const Text& rootPath, DiskFreeSpaceFigures& figures) {
  journal_.push_back("diskfree " + AnsiBytes(rootPath));
  if (!diskFree_) return false;
  figures = *diskFree_;
  return true;
}

bool FakeHost::DeleteFileA(const Text& path) {
  journal_.push_back("delete " + AnsiBytes(path));
  if (NamesNoFile(path) || files_.count(path) == 0 || readOnly_.count(path) != 0) return false;
  RemoveFile(path);
  return true;
}

int32_t FakeHost::GetPrivateProfileStringA(const Text* section, const Text* key, const Text& defaultValue,
                                           Text& returned, int32_t size, const Text& fileName) {
  journal_.push_back("getprofile " + Quoted(section) + " " + Quoted(key) + " " + Quoted(&defaultValue) + " " +
                     std::to_string(size) + " " + Quoted(&fileName));
  returned.clear();
  if (NotExact(section) || NotExact(key) || NamesNoFile(fileName)) return 0;
  const auto profile = profiles_.find(fileName);
  const Profile empty;
  const Profile& sections = profile == profiles_.end() ? empty : profile->second;

  if (section == nullptr || key == nullptr) {
    Text list;
    if (section == nullptr) {
      for (const auto& entry : sections) list += entry.first + u'\0';
    } else {
      const Text wanted = AnsiRoundTrip(*section);
      for (const auto& entry : sections) {
        if (entry.first != wanted) continue;
        for (const auto& pair : entry.second) list += pair.first + u'\0';
      }
    }
    // A list always ends in NUL NUL, so a cut one leaves room for both.
    return Place(list, size, size - 2, returned);
  }

  const Text wantedSection = AnsiRoundTrip(*section);
  const Text wantedKey = AnsiRoundTrip(*key);
  Text value = AnsiRoundTrip(defaultValue);
  for (const auto& entry : sections) {
    if (entry.first != wantedSection) continue;
    for (const auto& pair : entry.second) {
      if (pair.first == wantedKey) value = pair.second;
    }
  }
  return Place(value, size, size - 1, returned);
}

int32_t FakeHost::WritePrivateProfileStringA(const Text* section, const Text* key, const Text* value,
                                             const Text& fileName) {
  journal_.push_back("writeprofile " + Quoted(section) + " " + Quoted(key) + " " + Quoted(value) + " " +
                     Quoted(&fileName));
  if (section == nullptr || NotExact(section) || NotExact(key) || NotExact(value) ||
      OpenRefusal(fileName) != 0) {
    return 0;
  }
  Profile& sections = profiles_[fileName];
  const Text wantedSection = AnsiRoundTrip(*section);
  auto found = std::find_if(sections.begin(), sections.end(),
                            [&](const auto& entry) { return entry.first == wantedSection; });
  if (key == nullptr) {
    if (found != sections.end()) sections.erase(found);
  } else {
    if (found == sections.end()) found = sections.insert(sections.end(), {wantedSection, Keys()});
    Keys& keys = found->second;
    const Text wantedKey = AnsiRoundTrip(*key);
    auto pair = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == wantedKey; });
    if (value == nullptr) {
      if (pair != keys.end()) keys.erase(pair);
    } else if (pair != keys.end()) {
      pair->second = AnsiRoundTrip(*value);
    } else {
      keys.emplace_back(wantedKey, AnsiRoundTrip(*value));
    }
  }
  RenderProfile(fileName);
  return 1;
}

void FakeHost::RenderProfile(const Text& fileName) {
  std::string bytes;
  for (const auto& entry : profiles_[fileName]) {
    bytes += "[" + AnsiBytes(entry.first) + "]\r\n";
    for (const auto& pair : entry.second) bytes += AnsiBytes(pair.first) + "=" + AnsiBytes(pair.second) + "\r\n";
  }
  PutFile(fileName, std::move(bytes));
}

int32_t FakeHost::SHFileOperationA(const ShellFileOperation& request) {
  std::string from;
  for (char byte : AnsiBytes(request.pFrom)) from += byte == '\0' ? std::string("\\0") : std::string(1, byte);
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%04X", static_cast<unsigned>(request.fFlags));
  journal_.push_back("shell hwnd=" + std::to_string(request.hwnd) + " func=" + std::to_string(request.wFunc) +
                     " flags=" + flags + " from=" + from);
  shellRequests_.push_back(request);
  if (shellResult_ == 0) RemoveFile(request.pFrom.substr(0, request.pFrom.find(u'\0')));
  return shellResult_;
}

void FakeHost::MessageBeep(uint32_t type) { journal_.push_back("sound " + std::to_string(type)); }

// --------------------------------------------------------------- EventRaiser

void FakeHost::RaiseEvent(QuillEvent event, int16_t* runTimeErrorNum) {
  std::string entry = "event " + std::to_string(static_cast<int32_t>(event));
  if (runTimeErrorNum != nullptr) entry += " " + std::to_string(*runTimeErrorNum);
  journal_.push_back(entry);
  if (onEvent_) onEvent_(event, runTimeErrorNum);
}

}  // namespace quillmark
