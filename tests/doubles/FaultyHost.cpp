/*
 * Faults are decided here before a call reaches the wrapped host, so apart from Close a failed
 * call leaves that host untouched. Calls that report by exception go through Throw, while those
 * that report by their answer test Hit and return the refusal themselves. Both opens put a File
 * around the inner file, so that the verbs of an open log are counted too. The counters belong to
 * the host and not to a file: with two logs open, the second PrintLine may be the first one of the
 * second log.
 */
#include "tests/doubles/FaultyHost.h"

namespace quillmark {

const char* SeamCallName(SeamCall call) noexcept {
  static const char* const kNames[] = {
      "ComponentFolder",   "CurrentTimeText",     "CurrentDateText", "CurrentTimeStamp",      "FreeFileNumber",
      "OpenLog",           "OpenExistingLog",     "TakeTurn",        "FollowName",            "Length",
      "Truncate",          "PrintLine",           "KeepAsHistory",   "KeepAs",                "LastWritten",
      "MarkWritten",       "QueryVolumeFreeSpace", "Close",          "FileLength",            "ProbeFileForReading",
      "RemoveFile",        "FileNamesStartingWith", "ArePlainKeptFiles", "RemoveKeptFile",    "LocalDayOf",
      "QueryFreeSpace",    "ReadProfileValue",    "WriteProfileValue", "RecycleFile",         "Apartment"};
  // Checks the number of names but not their order: two names swapped against the enum would still
  // compile and mislabel both kinds.
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(SeamCall::Count));
  return kNames[static_cast<int>(call)];
}

// Replaces whatever was set for this kind, its call count included, so a kind holds one fault at a
// time and nth counts from here. The total of faults hit is left as it was; ClearFaults resets it.
void FaultyHost::InjectFault(SeamCall call, int nth, int32_t number, FaultMode mode) {
  faults_[static_cast<int>(call)] = Fault{true, nth, number, mode, 0};
}

void FaultyHost::ClearFaults() {
  for (Fault& fault : faults_) fault = Fault{};
  faultsHit_ = 0;
}

// Counts first and compares after, so the first call is number 1. With nth 3, calls 1 and 2 pass
// and call 3 fails; call 4 passes again under Once but fails under FromThenOn.
std::optional<int32_t> FaultyHost::Hit(SeamCall call) {
  Fault& fault = faults_[static_cast<int>(call)];
  ++fault.calls;
  if (!fault.armed) return std::nullopt;
  const bool hits = fault.calls == fault.nth || (fault.mode == FaultMode::FromThenOn && fault.calls > fault.nth);
  if (!hits) return std::nullopt;
  ++faultsHit_;
  return fault.number;
}

void FaultyHost::Throw(SeamCall call) {
  if (const std::optional<int32_t> number = Hit(call)) throw RunTimeError(*number);
}

Text FaultyHost::ComponentFolder() {
  Throw(SeamCall::ComponentFolder);
  return ForwardingHost::ComponentFolder();
}

Text FaultyHost::CurrentTimeText() {
  Throw(SeamCall::CurrentTimeText);
  return ForwardingHost::CurrentTimeText();
}

Text FaultyHost::CurrentDateText() {
  Throw(SeamCall::CurrentDateText);
  return ForwardingHost::CurrentDateText();
}

Text FaultyHost::CurrentTimeStamp() {
  Throw(SeamCall::CurrentTimeStamp);
  return ForwardingHost::CurrentTimeStamp();
}

// The chosen number is dropped here, as in the other calls that answer with a refusal; it only
// matters to calls that throw and to RecycleFile.
std::optional<int64_t> FaultyHost::LocalDayOf(int64_t moment) {
  if (Hit(SeamCall::LocalDayOf)) return std::nullopt;
  return ForwardingHost::LocalDayOf(moment);
}

int FaultyHost::FreeFileNumber() {
  Throw(SeamCall::FreeFileNumber);
  return ForwardingHost::FreeFileNumber();
}

SequentialFile& FaultyHost::OpenLog(int fileNumber, const Text& path, const LogOptions& options) {
  Throw(SeamCall::OpenLog);
  SequentialFile& inner = ForwardingHost::OpenLog(fileNumber, path, options);
  // The emplace of a map keeps an existing entry, so a wrapper left under this number would go on
  // pointing at the earlier inner file. Map nodes do not move, so the reference returned stays
  // good while other numbers are opened or closed.
  files_.erase(fileNumber);
  return files_.emplace(fileNumber, File(*this, inner)).first->second;
}

SequentialFile* FaultyHost::OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) {
  // On a fault fileNumber is left as the caller set it, and nothing is opened that would need
  // closing.
  if (Hit(SeamCall::OpenExistingLog)) return nullptr;
  SequentialFile* inner = ForwardingHost::OpenExistingLog(path, options, fileNumber);
  if (!inner) return nullptr;
  files_.erase(fileNumber);
  return &files_.emplace(fileNumber, File(*this, *inner)).first->second;
}

void FaultyHost::Close(int fileNumber) {
  // Ends the life of the wrapper, so a reference got from OpenLog or OpenExistingLog must not be
  // used after this, even when Close throws.
  files_.erase(fileNumber);
  const std::optional<int32_t> number = Hit(SeamCall::Close);
  ForwardingHost::Close(fileNumber);
  // Thrown only after the inner close, so the number is released. If the inner close throws by
  // itself, its own error goes out instead, though the fault has been counted.
  if (number) throw RunTimeError(*number);
}

void FaultyHost::File::TakeTurn() {
  host_.Throw(SeamCall::TakeTurn);
  inner_.TakeTurn();
}

bool FaultyHost::File::FollowName() {
  host_.Throw(SeamCall::FollowName);
  return inner_.FollowName();
}

int64_t FaultyHost::File::Length() {
  host_.Throw(SeamCall::Length);
  return inner_.Length();
}

void FaultyHost::File::Truncate() {
  host_.Throw(SeamCall::Truncate);
  inner_.Truncate();
}

void FaultyHost::File::PrintLine(const Text& text) {
  host_.Throw(SeamCall::PrintLine);
  inner_.PrintLine(text);
}

bool FaultyHost::File::KeepAsHistory() {
  if (host_.Hit(SeamCall::KeepAsHistory)) return false;
  return inner_.KeepAsHistory();
}

KeptAs FaultyHost::File::KeepAs(const Text& keptPath) {
  if (host_.Hit(SeamCall::KeepAs)) return KeptAs::Refused;
  return inner_.KeepAs(keptPath);
}

std::optional<int64_t> FaultyHost::File::LastWritten() {
  if (host_.Hit(SeamCall::LastWritten)) return std::nullopt;
  return inner_.LastWritten();
}

void FaultyHost::File::MarkWritten(int64_t moment) {
  // The caller gets no sign of this failure; it shows only in FaultsHit and in the unchanged time
  // of the file.
  if (host_.Hit(SeamCall::MarkWritten)) return;
  inner_.MarkWritten(moment);
}

bool FaultyHost::File::QueryVolumeFreeSpace(FreeSpaceFigures& figures) {
  if (host_.Hit(SeamCall::QueryVolumeFreeSpace)) return false;
  return inner_.QueryVolumeFreeSpace(figures);
}

int64_t FaultyHost::FileLength(const Text& path) {
  Throw(SeamCall::FileLength);
  return ForwardingHost::FileLength(path);
}

bool FaultyHost::ProbeFileForReading(const Text& path) {
  if (Hit(SeamCall::ProbeFileForReading)) return false;
  return ForwardingHost::ProbeFileForReading(path);
}

bool FaultyHost::RemoveFile(const Text& path) {
  if (Hit(SeamCall::RemoveFile)) return false;
  return ForwardingHost::RemoveFile(path);
}

std::vector<Text> FaultyHost::FileNamesStartingWith(const Text& pathPrefix) {
  // Looks to the caller just like a folder without matching names.
  if (Hit(SeamCall::FileNamesStartingWith)) return {};
  return ForwardingHost::FileNamesStartingWith(pathPrefix);
}

std::vector<bool> FaultyHost::ArePlainKeptFiles(const std::vector<Text>& paths) {
  // One false for each path asked about, so the answer still lines up with the caller's list by
  // index.
  if (Hit(SeamCall::ArePlainKeptFiles)) return std::vector<bool>(paths.size(), false);
  return ForwardingHost::ArePlainKeptFiles(paths);
}

KeptRemoval FaultyHost::RemoveKeptFile(const Text& path) {
  if (Hit(SeamCall::RemoveKeptFile)) return KeptRemoval::Refused;
  return ForwardingHost::RemoveKeptFile(path);
}

bool FaultyHost::QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) {
  if (Hit(SeamCall::QueryFreeSpace)) return false;
  return ForwardingHost::QueryFreeSpace(rootPath, figures);
}

Text FaultyHost::ReadProfileValue(const Text* section, const Text* key, const Text& fileName) {
  if (Hit(SeamCall::ReadProfileValue)) return Text();
  return ForwardingHost::ReadProfileValue(section, key, fileName);
}

int32_t FaultyHost::WriteProfileValue(const Text* section, const Text* key, const Text* value,
                                      const Text& fileName) {
  if (Hit(SeamCall::WriteProfileValue)) return 0;
  return ForwardingHost::WriteProfileValue(section, key, value, fileName);
}

int32_t FaultyHost::RecycleFile(const Text& path) {
  // A zero from the shell means success, so a fault set with number 0 answers 1; a fault set with
  // 70 answers 70.
  if (const std::optional<int32_t> number = Hit(SeamCall::RecycleFile)) return *number != 0 ? *number : 1;
  return ForwardingHost::RecycleFile(path);
}

ApartmentData& FaultyHost::Apartment() {
  Throw(SeamCall::Apartment);
  return ForwardingHost::Apartment();
}

}  // namespace quillmark
