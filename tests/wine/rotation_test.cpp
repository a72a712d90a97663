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
#include <thread>
#include <vector>

#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Robust.h"
#include "tests/wine/support/Texts.h"
#include "tests/wine/support/WriterLines.h"

namespace quillmark::test {
namespace {

constexpr int kWriters = 4;
constexpr int kLines = 10000;
constexpr long kMaximum = 32768;

// --rotation-writer LOG WRITER GO [READY LINES MAXIMUM]: one writer; with
// READY it signals that event once its object is made (it has read the
// policy then). Exits 0 when every write reported success.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if ((arguments.size() != 4 && arguments.size() != 7) || arguments[0] != L"--rotation-writer") return 0;
  const int writer = std::stoi(arguments[2]);
  const int lines = arguments.size() == 7 ? std::stoi(arguments[5]) : kLines;
  const long maximum = arguments.size() == 7 ? std::stol(arguments[6]) : kMaximum;
  Apartment apartment;
  ConnectedQuill connected = ConnectQuill();
  if (!connected.Ok()) ::ExitProcess(1);
  Bstr name(arguments[1]);
  connected.quill->put_LogFileName(name.get());
  connected.quill->put_MaximumLogFileSize(maximum);
  if (arguments.size() == 7) {
    UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[4].c_str()));
    if (ready) ::SetEvent(ready.get());
  }
  UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, arguments[3].c_str()));
  if (go) ::WaitForSingleObject(go.get(), INFINITE);
  for (int line = 1; line <= lines; ++line) {
    Bstr data(WriterLineText(writer, line));
    connected.quill->WriteEventToLogFile(data.InOut());
  }
  const bool allSucceeded = connected.sink->Count(kSuccessEvent) == static_cast<size_t>(lines) &&
                            connected.sink->Events().size() == static_cast<size_t>(lines);
  ::ExitProcess(allSucceeded ? 0 : 2);
}

// Runs before GoogleTest's main: a writer never reaches the tests.
const int kWriterChecked = RunWriterIfAsked();

// What the files hold, judged line by line, oldest file first.
struct Verdict {
  int files = 0;
  int headers = 0;
  int filesNotBegunByOneHeader = 0;
  int keptFilesWithinTheMaximum = 0;  // rotated early, or a kept file begun again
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

// `writers` wrote `lines` each; `judged` (when given) keeps the
// bookkeeping for the caller.
Verdict Judge(const std::vector<std::string>& oldestFirst, int writers = kWriters, int lines = kLines,
              long maximum = kMaximum, WriterLines* judged = nullptr) {
  Verdict verdict;
  WriterLines own(writers, lines);
  WriterLines& written = judged != nullptr ? *judged : own;
  for (size_t f = 0; f < oldestFirst.size(); ++f) {
    ++verdict.files;
    written.EnterFile(static_cast<int>(f));
    const bool kept = f + 1 < oldestFirst.size();
    if (kept && oldestFirst[f].size() <= static_cast<size_t>(maximum)) ++verdict.keptFilesWithinTheMaximum;
    const LogFileLines file = SortLogFileLines(oldestFirst[f]);
    verdict.headers += file.headers;
    for (const std::string& line : file.others) {
      if (!written.Count(line) && verdict.malformed++ == 0) verdict.firstBad = line;
    }
    if (!file.OneHeaderFirst()) ++verdict.filesNotBegunByOneHeader;
  }
  verdict.eventLines = written.EventLines();
  verdict.duplicated = written.Duplicated();
  verdict.outOfOrder = written.OutOfOrder();
  for (int w = 1; w <= writers; ++w) {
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

// The files of a log, oldest first: NAME.N.EXT down to NAME.1.EXT, then
// NAME.EXT.
std::vector<std::string> OldestFirst(const TempFolder& folder, const std::wstring& stem, int kept) {
  const auto history = [&](int k) { return folder / (stem + L"." + std::to_wstring(k) + L".log"); };
  int present = 0;
  while (present < kept && FileExists(history(present + 1))) ++present;
  std::vector<std::string> oldestFirst;
  for (int k = present; k >= 1; --k) oldestFirst.push_back(ReadFileBytes(history(k)));
  oldestFirst.push_back(ReadFileBytes(folder / (stem + L".log")));
  return oldestFirst;
}

class MixedPoliciesTest : public testing::Test {
 protected:
  Apartment apartment_;
  PolicyValues policy_;
  TempFolder folder_;
};

// Writers of one log need not share a policy: an object made before the
// administrator set KeepLogFiles keeps what it read, a service and a user
// read different keys. One writer with 0 and three with 99 cross a small
// maximum together. A writer begins again only the file the name has then:
// no kept file is begun again (each stays beyond the maximum), no line is
// in two files, and a line is missing only where the writer with 0 began
// the log afresh, as its policy says.
TEST_F(MixedPoliciesTest, AWriterBeginsAgainOnlyTheFileTheNameHas) {
  constexpr int kMixedLines = 1000;
  const int lines = static_cast<int>(LongMode() ? 3 * kMixedLines : kMixedLines);
  constexpr long kSmall = 3000;
  const std::wstring log = folder_ / L"mixed.log";
  const std::wstring id = std::to_wstring(::GetCurrentProcessId());
  const std::wstring go = L"Local\\quillmark-mixed-go-" + id;
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  ASSERT_TRUE(goEvent);
  std::vector<UniqueHandle> children;
  for (int w = 1; w <= kWriters; ++w) {
    // Each writer reads the policy as it is when its object is made.
    policy_.SetNumber(PolicyKey::UserPreference, L"KeepLogFiles", w == 1 ? 0 : 99);
    const std::wstring ready = L"Local\\quillmark-mixed-ready-" + id + L"-" + std::to_wstring(w);
    UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    children.push_back(StartSelf(L"--rotation-writer \"" + log + L"\" " + std::to_wstring(w) + L" " + go + L" " + ready +
                                 L" " + std::to_wstring(lines) + L" " + std::to_wstring(kSmall)));
    ASSERT_TRUE(children.back());
    ASSERT_EQ(::WaitForSingleObject(readyEvent.get(), 30000), WAIT_OBJECT_0) << "writer " << w << " made no object";
  }
  ::SetEvent(goEvent.get());
  for (auto& child : children) EXPECT_EQ(WaitForExit(child), 0u) << "a writer saw anything but success";

  const std::vector<std::string> oldestFirst = OldestFirst(folder_, L"mixed", 99);
  WriterLines written(kWriters, lines);
  Verdict verdict = Judge(oldestFirst, kWriters, lines, kSmall, &written);
  // The files that the writer with 0 began afresh: its line comes first.
  std::vector<bool> begunByTheFirst;
  for (const std::string& file : oldestFirst) {
    const std::vector<std::string> fileLines = SplitLines(file);
    begunByTheFirst.push_back(fileLines.size() > 2 && written.WriterOf(fileLines[2]) == 1);
  }
  // A run of a writer's missing lines is what a restart by the writer with
  // 0 cut when such a file lies after the line before the run and no later
  // than the line after it.
  // With every kept file there, a writer's first lines may also have left
  // with the oldest one.
  const bool historyFull = oldestFirst.size() == 100;
  int cutByItsPolicy = 0;
  int unexplained = 0;
  const int last = static_cast<int>(oldestFirst.size()) - 1;
  for (int w = 1; w <= kWriters; ++w) {
    for (int l = 1; l <= lines; ++l) {
      if (written.FileOf(w, l) >= 0) continue;
      int end = l;
      while (end + 1 <= lines && written.FileOf(w, end + 1) < 0) ++end;
      const int before = l == 1 ? -1 : written.FileOf(w, l - 1);
      const int after = end < lines ? written.FileOf(w, end + 1) : last;
      bool explained = l == 1 && historyFull;
      for (int f = before + 1; f <= after; ++f) explained = explained || begunByTheFirst[f];
      (explained ? cutByItsPolicy : unexplained) += end - l + 1;
      l = end;
    }
  }
  std::printf("[figures] KeepLogFiles 0 and 99, %d processes x %d lines, maximum %ld: %s; kept files begun again "
              "(within the maximum): %d; lines cut by the restarts of the writer with 0 (or gone with the oldest file): %d; "
              "other lines missing: %d\n",
              kWriters, lines, kSmall, verdict.Describe().c_str(), verdict.keptFilesWithinTheMaximum, cutByItsPolicy,
              unexplained);
  std::fflush(stdout);
  EXPECT_EQ(verdict.keptFilesWithinTheMaximum, 0) << "kept files begun again";
  EXPECT_EQ(verdict.filesNotBegunByOneHeader, 0);
  EXPECT_EQ(verdict.malformed, 0);
  EXPECT_EQ(verdict.duplicated, 0) << "a line in two files";
  EXPECT_EQ(verdict.outOfOrder, 0);
  EXPECT_EQ(unexplained, 0);
}

// Another program renames the log (a log shipper, an administrator) while a
// writer waits for its turn, here held by the test. A writer whose line
// begins the log again begins the file the name has now, never the renamed
// one; a line that continues the file goes to the renamed file and stays
// there.
TEST_F(MixedPoliciesTest, ALogRenamedWhileAWriterWaitsIsNeverBegunAgain) {
  const std::string kLong(200, 'l');  // beyond the maximum of 100
  const std::string kShort = "short\r\n";
  const struct {
    const char* what;
    int kept;
    std::string bytes;
    bool lineInRenamed;  // else in the new file of the name
  } cases[] = {
      {"KeepLogFiles 0, a long file", 0, kLong, false},
      {"KeepLogFiles 0, a short file", 0, kShort, true},
      {"KeepLogFiles 3, a long file", 3, kLong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy_.Clear();
    if (c.kept != 0) policy_.SetNumber(PolicyKey::UserPreference, L"KeepLogFiles", static_cast<DWORD>(c.kept));
    const std::wstring log = folder_ / (L"shipped" + std::to_wstring(&c - cases) + L".log");
    const std::wstring away = log + L".shipped";
    ASSERT_TRUE(WriteFileBytes(log, c.bytes));
    HeldTurn turn(log);
    ASSERT_TRUE(turn.Held());
    HRESULT written = E_PENDING;
    std::thread writer([&] {
      Apartment apartment;
      ComPtr<_Quill> quill = CreateQuill();
      if (!quill) return;
      Bstr name(log), data(L"after the rename");
      quill->put_LogFileName(name.get());
      quill->put_MaximumLogFileSize(100);
      written = quill->WriteEventToLogFile(data.InOut());
    });
    ::Sleep(500);  // the writer has opened the log and waits for the turn
    ASSERT_TRUE(::MoveFileExW(log.c_str(), away.c_str(), 0));
    turn.Release();
    writer.join();
    EXPECT_EQ(written, S_OK);
    const std::string line = "after the rename\r\n";
    const std::string renamed = ReadFileBytes(away);
    const std::string named = ReadFileBytes(log);
    if (c.lineInRenamed) {
      // The witness that the writer opened the log before the rename.
      EXPECT_EQ(renamed.substr(0, c.bytes.size()), c.bytes);
      EXPECT_NE(renamed.find(line), std::string::npos) << renamed;
      EXPECT_FALSE(FileExists(log));
    } else {
      EXPECT_EQ(renamed, c.bytes) << "the renamed file is left as it was";
      EXPECT_EQ(named.rfind("Quillmark Logfile started ", 0), 0u) << named;
      EXPECT_NE(named.find(line), std::string::npos) << named;
    }
    EXPECT_FALSE(FileExists(folder_ / (L"shipped" + std::to_wstring(&c - cases) + L".1.log"))) << "nothing to keep";
  }
}

}  // namespace
}  // namespace quillmark::test
