// Four processes write 10,000 lines each into one log whose small maximum
// they cross again and again, with KeepLogFiles 0, 3 and 99 set in the real
// registry. Afterwards every file (the log and each kept one) must begin with
// exactly one header, hold only whole lines that a writer wrote, each once;
// each writer's lines must run without a hole from some line to its last
// one across the files, oldest first (with 99 kept files: from its first
// line); every kept file must be longer than the maximum, which it is only
// when exactly one writer rotated it at its crossing; and the files kept
// must be as many as KeepLogFiles keeps (0, 3) or, with 99, as many as the
// run's lines fill.
//
// The program is also its own writer process (--rotation-writer). Every
// process of the session reads the policy: this program runs alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"
#include "tests/wine/support/WriterLines.h"

namespace quillmark::test {
namespace {

constexpr int kWriters = 4;
constexpr int kLines = 10000;
constexpr long kMaximum = 32768;

// --rotation-writer LOG WRITER GO: one writer; exits 0 when every write
// reported success.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() != 4 || arguments[0] != L"--rotation-writer") return 0;
  const int writer = std::stoi(arguments[2]);
  Apartment apartment;
  ConnectedQuill connected = ConnectQuill();
  if (!connected.Ok()) ::ExitProcess(1);
  Bstr name(arguments[1]);
  connected.quill->put_LogFileName(name.get());
  connected.quill->put_MaximumLogFileSize(kMaximum);
  UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, arguments[3].c_str()));
  if (go) ::WaitForSingleObject(go.get(), INFINITE);
  for (int line = 1; line <= kLines; ++line) {
    Bstr data(WriterLineText(writer, line));
    connected.quill->WriteEventToLogFile(data.InOut());
  }
  const bool allSucceeded = connected.sink->Count(kSuccessEvent) == static_cast<size_t>(kLines) &&
                            connected.sink->Events().size() == static_cast<size_t>(kLines);
  ::ExitProcess(allSucceeded ? 0 : 2);
}

// Runs before GoogleTest's main: a writer never reaches the tests.
const int kWriterChecked = RunWriterIfAsked();

// What the files hold, judged line by line, oldest file first.
struct Verdict {
  int files = 0;
  int headers = 0;
  int filesNotBegunByOneHeader = 0;
  int keptFilesWithinTheMaximum = 0;  // rotated early: two writers rotated at one crossing
  int malformed = 0;
  int duplicated = 0;
  int outOfOrder = 0;
  int holes = 0;       // a writer's line missing after a later one of its own is there
  int lostByDesign = 0;  // older than the oldest file kept
  int eventLines = 0;
  std::string firstBad;

  bool Sound(bool everyLine) const {
    return filesNotBegunByOneHeader == 0 && keptFilesWithinTheMaximum == 0 && malformed == 0 && duplicated == 0 &&
           outOfOrder == 0 && holes == 0 && (!everyLine || lostByDesign == 0);
  }
  std::string Describe() const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%d files, %d headers, %d files not begun by exactly one header, %d kept files within the "
                  "maximum, %d malformed, %d duplicated, %d out of order, %d holes, %d event lines, %d lines "
                  "older than the oldest kept file",
                  files, headers, filesNotBegunByOneHeader, keptFilesWithinTheMaximum, malformed, duplicated,
                  outOfOrder, holes, eventLines, lostByDesign);
    return text + (firstBad.empty() ? std::string() : " first malformed: [" + firstBad + "]");
  }
};

Verdict Judge(const std::vector<std::string>& oldestFirst) {
  Verdict verdict;
  WriterLines written(kWriters, kLines);
  for (size_t f = 0; f < oldestFirst.size(); ++f) {
    ++verdict.files;
    const bool kept = f + 1 < oldestFirst.size();
    if (kept && oldestFirst[f].size() <= static_cast<size_t>(kMaximum)) ++verdict.keptFilesWithinTheMaximum;
    const std::vector<std::string> lines = SplitLines(oldestFirst[f]);
    int headersHere = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.rfind("Quillmark Logfile started ", 0) == 0) {
        ++verdict.headers;
        headersHere = i == 0 ? 1 : 2;  // 2: a header inside a file
      } else if (!(i == 1 && line.empty()) && !written.Count(line)) {
        if (verdict.malformed++ == 0) verdict.firstBad = line;
      }
    }
    if (headersHere != 1) ++verdict.filesNotBegunByOneHeader;
  }
  verdict.eventLines = written.EventLines();
  verdict.duplicated = written.Duplicated();
  verdict.outOfOrder = written.OutOfOrder();
  for (int w = 1; w <= kWriters; ++w) {
    const int first = written.FirstSeen(w);
    verdict.lostByDesign += first - 1;
    const auto [inside, atEnd] = written.MissingFrom(w, first);
    verdict.holes += inside + atEnd;
  }
  return verdict;
}

// How many times the run can have started the log afresh, from the lines
// the writers write and the lengths of the time texts and headers in the
// files. In a turn the length decides, so every file but the current one
// ends with the line that took it over the maximum: it holds more than the
// maximum and at most the maximum and one line; each file begins with one
// header and its empty line.
struct Rotations {
  int64_t fewest = 0;
  int64_t most = 0;
};

Rotations RotationsOfTheRun(const std::vector<std::string>& oldestFirst) {
  size_t shortestTime = SIZE_MAX, longestTime = 0, shortestHeader = SIZE_MAX, longestHeader = 0;
  for (const std::string& file : oldestFirst) {
    for (const std::string& line : SplitLines(file)) {
      if (line.rfind("Quillmark Logfile started ", 0) == 0) {
        shortestHeader = std::min(shortestHeader, line.size() + 4);  // its CR LF and the empty line
        longestHeader = std::max(longestHeader, line.size() + 4);
      } else if (const size_t dash = line.find(" - "); dash != std::string::npos) {
        shortestTime = std::min(shortestTime, dash);
        longestTime = std::max(longestTime, dash);
      }
    }
  }
  if (longestTime == 0 || longestHeader == 0) return {};
  int64_t fewestEventBytes = 0, mostEventBytes = 0, longestLine = 0;
  for (int w = 1; w <= kWriters; ++w) {
    for (int l = 1; l <= kLines; ++l) {
      const auto text = static_cast<int64_t>(Ansi(WriterLineText(w, l)).size()) + 5;  // " - ", CR LF
      fewestEventBytes += static_cast<int64_t>(shortestTime) + text;
      mostEventBytes += static_cast<int64_t>(longestTime) + text;
      longestLine = std::max(longestLine, static_cast<int64_t>(longestTime) + text);
    }
  }
  // files * (maximum + longest line) >= all bytes >= event bytes + files * shortest header
  const int64_t eventsPerFile = kMaximum + longestLine - static_cast<int64_t>(shortestHeader);
  const int64_t fewestFiles = (fewestEventBytes + eventsPerFile - 1) / eventsPerFile;
  // (files - 1) * maximum < kept bytes < event bytes + files * longest header, so
  // files * (maximum - longest header) < event bytes + maximum
  const int64_t keptPerFile = kMaximum - static_cast<int64_t>(longestHeader);
  const int64_t mostFiles = (mostEventBytes + kMaximum + keptPerFile - 1) / keptPerFile - 1;
  return {fewestFiles - 1, mostFiles - 1};
}

class RotationTest : public testing::TestWithParam<int> {
 protected:
  Apartment apartment_;
  PolicyValues policy_;
  TempFolder folder_;
};

TEST_P(RotationTest, FourProcessesCrossingASmallMaximumLoseNoLineToTheHistory) {
  const int kept = GetParam();
  policy_.SetNumber(PolicyKey::UserPreference, L"KeepLogFiles", static_cast<DWORD>(kept));
  const std::wstring log = folder_ / L"rotated.log";
  const std::wstring go = L"Local\\quillmark-rotation-go-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(kept);
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  ASSERT_TRUE(goEvent);
  std::vector<UniqueHandle> children;
  for (int w = 1; w <= kWriters; ++w) {
    children.push_back(StartSelf(L"--rotation-writer \"" + log + L"\" " + std::to_wstring(w) + L" " + go));
    ASSERT_TRUE(children.back()) << "CreateProcessW: " << ::GetLastError();
  }
  ::Sleep(300);  // the children wait on the event once their objects are made
  const ULONGLONG start = ::GetTickCount64();
  ::SetEvent(goEvent.get());
  for (auto& child : children) EXPECT_EQ(WaitForExit(child), 0u) << "a writer saw anything but success";
  const ULONGLONG elapsed = ::GetTickCount64() - start;

  // The kept files are rotated.1.log on without a gap. The run starts the
  // log afresh more often than 3 files keep, and less often than 99: with 3
  // every kept file is there, with 99 every file that the run began.
  const auto history = [&](int k) { return folder_ / (L"rotated." + std::to_wstring(k) + L".log"); };
  int present = 0;
  while (present < kept && FileExists(history(present + 1))) ++present;
  for (int k = present + 1; k <= kept + 1; ++k) EXPECT_FALSE(FileExists(history(k))) << "a gap before " << k;
  std::vector<std::string> oldestFirst;
  for (int k = present; k >= 1; --k) oldestFirst.push_back(ReadFileBytes(history(k)));
  oldestFirst.push_back(ReadFileBytes(log));
  const Verdict verdict = Judge(oldestFirst);
  const Rotations rotations = RotationsOfTheRun(oldestFirst);
  std::printf("[figures] KeepLogFiles %d, %d processes x %d lines, maximum %ld: %d kept files (the run starts "
              "the log afresh %lld to %lld times), %s; %llu ms\n",
              kept, kWriters, kLines, kMaximum, present, static_cast<long long>(rotations.fewest),
              static_cast<long long>(rotations.most), verdict.Describe().c_str(),
              static_cast<unsigned long long>(elapsed));
  std::fflush(stdout);
  ASSERT_GT(rotations.fewest, 3) << "the run must rotate more often than 3 files keep";
  ASSERT_LT(rotations.most, 99) << "the run must rotate less often than 99 files keep";
  if (kept < 99) {
    EXPECT_EQ(present, kept);
  } else {
    EXPECT_GE(present, rotations.fewest) << "fewer files than the lines fill: lost, or continued past the maximum";
    EXPECT_LE(present, rotations.most) << "more files than the lines fill: started afresh too early";
  }
  // With 99 files kept nothing is old enough to leave: every line is there.
  EXPECT_TRUE(verdict.Sound(kept == 99)) << verdict.Describe();
  EXPECT_EQ(verdict.headers, verdict.files);
}

INSTANTIATE_TEST_SUITE_P(KeepLogFiles, RotationTest, testing::Values(0, 3, 99),
                         [](const testing::TestParamInfo<int>& param) { return "Keep" + std::to_string(param.param); });

}  // namespace
}  // namespace quillmark::test
