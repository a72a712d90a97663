// Fault injection for the tests, in the shape of a fault-injecting file
// layer: FaultyHost wraps any host (the fake natively, the real one under
// Wine), counts every call of the seam by kind, and fails the Nth call of a
// kind with a chosen run-time error number, once or from then on. A test
// loops N = 1, 2, 3 ... until a run hits no fault, so that every point where
// the platform can fail is reached.
//
// A call that fails by throwing (the clock texts, the file table, the open
// file's verbs, the per-thread data) throws the number; one that fails by
// its answer (the open of an existing log, the probe, a deletion, the free
// space, the settings calls, the shell, keeping a log as history or under a
// name, the local day, the file's time and its mark, the listing, a kept
// file's examination and deletion) gives the answer of a refusal. A failing
// Close still closes: the host releases the number whatever the close
// reports. The policy and the recording of an alert never fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "tests/doubles/ForwardingHost.h"

namespace quillmark {

enum class SeamCall {
  ComponentFolder,
  CurrentTimeText,
  CurrentDateText,
  CurrentTimeStamp,
  FreeFileNumber,
  OpenLog,
  OpenExistingLog,
  TakeTurn,
  FollowName,
  Length,
  Truncate,
  PrintLine,
  KeepAsHistory,
  KeepAs,
  LastWritten,
  MarkWritten,
  QueryVolumeFreeSpace,
  Close,
  FileLength,
  ProbeFileForReading,
  RemoveFile,
  FileNamesStartingWith,
  ArePlainKeptFiles,
  RemoveKeptFile,
  LocalDayOf,
  QueryFreeSpace,
  ReadProfileValue,
  WriteProfileValue,
  RecycleFile,
  Apartment,
  Count  // the number of kinds
};

const char* SeamCallName(SeamCall call) noexcept;

enum class FaultMode { Once, FromThenOn };

class FaultyHost final : public ForwardingHost {
 public:
  explicit FaultyHost(HostServices& inner) noexcept : ForwardingHost(inner) {}

  // Counts calls of that kind from now on; the Nth (from 1) fails.
  void InjectFault(SeamCall call, int nth, int32_t number, FaultMode mode);
  void ClearFaults();
  int FaultsHit() const noexcept { return faultsHit_; }

  Text ComponentFolder() override;
  Text CurrentTimeText() override;
  Text CurrentDateText() override;
  Text CurrentTimeStamp() override;
  std::optional<int64_t> LocalDayOf(int64_t moment) override;
  int FreeFileNumber() override;
  SequentialFile& OpenLog(int fileNumber, const Text& path, const LogOptions& options) override;
  SequentialFile* OpenExistingLog(const Text& path, const LogOptions& options, int& fileNumber) override;
  void Close(int fileNumber) override;
  int64_t FileLength(const Text& path) override;
  bool ProbeFileForReading(const Text& path) override;
  bool RemoveFile(const Text& path) override;
  std::vector<Text> FileNamesStartingWith(const Text& pathPrefix) override;
  std::vector<bool> ArePlainKeptFiles(const std::vector<Text>& paths) override;
  KeptRemoval RemoveKeptFile(const Text& path) override;
  bool QueryFreeSpace(const Text& rootPath, FreeSpaceFigures& figures) override;
  Text ReadProfileValue(const Text* section, const Text* key, const Text& fileName) override;
  int32_t WriteProfileValue(const Text* section, const Text* key, const Text* value,
                            const Text& fileName) override;
  int32_t RecycleFile(const Text& path) override;
  ApartmentData& Apartment() override;

 private:
  // The open file of a number, its verbs counted like the host's calls.
  class File final : public SequentialFile {
   public:
    File(FaultyHost& host, SequentialFile& inner) noexcept : host_(host), inner_(inner) {}
    void TakeTurn() override;
    bool FollowName() override;
    int64_t Length() override;
    void Truncate() override;
    void PrintLine(const Text& text) override;
    bool KeepAsHistory() override;
    KeptAs KeepAs(const Text& keptPath) override;
    std::optional<int64_t> LastWritten() override;
    void MarkWritten(int64_t moment) override;
    bool QueryVolumeFreeSpace(FreeSpaceFigures& figures) override;

   private:
    FaultyHost& host_;
    SequentialFile& inner_;
  };

  struct Fault {
    bool armed = false;
    int nth = 0;
    int32_t number = 0;
    FaultMode mode = FaultMode::Once;
    int calls = 0;
  };

  // Counts the call; the number to fail it with when it is to fail.
  std::optional<int32_t> Hit(SeamCall call);
  void Throw(SeamCall call);  // throws when the call is to fail

  Fault faults_[static_cast<int>(SeamCall::Count)];
  int faultsHit_ = 0;
  std::map<int, File> files_;
};

}  // namespace quillmark
