// Many writers, one log, at the moments where the writer decides how the file
// begins: the first lines of a log that does not exist yet, and a small
// maximum that every writer crosses again and again. Processes and STA
// threads (each with its own object) start together on one event, so their
// first calls collide. Afterwards the file must begin with exactly one
// header, hold no torn or merged line and no NUL byte, and hold every line
// written since its last start, once and in each writer's order.
//
// The program is also its own writer process: started again with
// --concurrent-writer it does that one job and exits before GoogleTest runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"
#include "tests/wine/support/WriterLines.h"

namespace quillmark::test {
namespace {

constexpr DISPID kSuccessEvent = 1;

struct WriterJob {
  std::wstring log;
  int writer = 0;
  int lines = 0;
  long maximum = 0;
  std::wstring goEvent;  // every writer starts when this is set
};

// What one writer saw of its own calls: all successes, or why not.
struct WriterOutcome {
  int successes = 0;
  int otherEvents = 0;
  int boxes = 0;
  bool created = false;
};

WriterOutcome RunWriter(const WriterJob& job) {
  WriterOutcome outcome;
  ComPtr<_Quill> quill = CreateQuill();
  if (!quill) return outcome;
  ComPtr<EventSink> sink = EventSink::Create();
  EventConnection connection(quill.get(), sink.get());
  if (FAILED(connection.Result())) return outcome;
  outcome.created = true;
  BoxWatcher watcher;  // a box would stop this writer for good
  Bstr name(job.log);
  quill->put_LogFileName(name.get());
  quill->put_MaximumLogFileSize(job.maximum);
  UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, job.goEvent.c_str()));
  if (go) ::WaitForSingleObject(go.get(), INFINITE);
  for (int line = 1; line <= job.lines; ++line) {
    Bstr data(WriterLineText(job.writer, line));
    quill->WriteEventToLogFile(data.InOut());
  }
  outcome.successes = static_cast<int>(sink->Count(kSuccessEvent));
  outcome.otherEvents = static_cast<int>(sink->Events().size()) - outcome.successes;
  outcome.boxes = static_cast<int>(watcher.Boxes().size());
  return outcome;
}

// What the file holds, judged line by line.
struct LogVerdict {
  size_t headers = 0;          // "Quillmark Logfile started" lines anywhere
  bool beginsWithHeader = false;
  size_t nulBytes = 0;
  size_t malformed = 0;        // neither a header, its empty line nor a known event line
  size_t duplicated = 0;
  size_t outOfOrder = 0;       // a writer's line after a later one of its own
  size_t gaps = 0;             // lines missing inside a writer's run of lines
  size_t missingAtEnd = 0;     // a writer's last lines missing
  size_t eventLines = 0;
  std::string firstBad;        // the first malformed line, to show how it broke

  bool Sound() const {
    return headers == 1 && beginsWithHeader && nulBytes == 0 && malformed == 0 && duplicated == 0 &&
           outOfOrder == 0 && gaps == 0 && missingAtEnd == 0;
  }
};

// Every line the file holds must be one that a writer wrote. Each writer's
// lines must form the end of its own sequence: after the last start of the
// file everything that a writer wrote is there, so its lines there run from
// some line on to its last one, without a hole. `wholeRun` asks for all of
// them (a file that was never started afresh).
LogVerdict Judge(const std::string& bytes, int writers, int lines, bool wholeRun) {
  LogVerdict verdict;
  verdict.nulBytes = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  WriterLines written(writers, lines);
  const LogFileLines file = SortLogFileLines(bytes);
  verdict.headers = static_cast<size_t>(file.headers);
  verdict.beginsWithHeader = file.beginsWithHeader;
  for (const std::string& line : file.others) {
    if (!written.Count(line) && verdict.malformed++ == 0) verdict.firstBad = line;
  }
  verdict.eventLines = static_cast<size_t>(written.EventLines());
  verdict.duplicated = static_cast<size_t>(written.Duplicated());
  verdict.outOfOrder = static_cast<size_t>(written.OutOfOrder());
  for (int w = 1; w <= writers; ++w) {
    const auto [inside, atEnd] = written.MissingFrom(w, wholeRun ? 1 : written.FirstSeen(w));
    verdict.gaps += static_cast<size_t>(inside);
    verdict.missingAtEnd += static_cast<size_t>(atEnd);
  }
  return verdict;
}

std::string Describe(const LogVerdict& v) {
  char text[300];
  std::snprintf(text, sizeof text,
                "%zu headers (first line one: %s), %zu NUL bytes, %zu malformed, %zu duplicated, "
                "%zu out of order, %zu missing inside a run, %zu missing at the end, %zu event lines",
                v.headers, v.beginsWithHeader ? "yes" : "no", v.nulBytes, v.malformed, v.duplicated,
                v.outOfOrder, v.gaps, v.missingAtEnd, v.eventLines);
  return text + (v.firstBad.empty() ? std::string() : " first malformed: [" + v.firstBad + "]");
}

// A reader beside the writers: every state of the file that it catches must
// already be sound as far as its complete lines go (the line being written
// may be cut). A writer that starts the file afresh outside the others' turn
// shows here as an event line before the header, a header further down, a
// line merged into another or a run of NUL bytes.
class Watcher {
 public:
  Watcher(std::wstring log, int writers, int lines)
      : log_(std::move(log)), writers_(writers), lines_(lines), thread_([this] { Run(); }) {}
  ~Watcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Samples() const { return samples_; }
  int BadSamples() const { return bad_; }
  const std::string& FirstBad() const { return firstBad_; }

 private:
  void Run() {
    while (!stop_) {
      bool ok = false;
      std::string bytes = ReadFileBytes(log_, &ok);
      if (!ok) continue;
      const size_t end = bytes.rfind("\r\n");
      bytes.resize(end == std::string::npos ? 0 : end + 2);
      if (bytes.empty()) continue;
      ++samples_;
      LogVerdict v = Judge(bytes, writers_, lines_, false);
      // Lines still to come are no fault of a sample.
      if (v.headers != 1 || !v.beginsWithHeader || v.nulBytes || v.malformed || v.duplicated ||
          v.outOfOrder) {
        if (bad_++ == 0) firstBad_ = Describe(v);
      }
    }
  }

  std::wstring log_;
  int writers_, lines_;
  volatile bool stop_ = false;
  int samples_ = 0, bad_ = 0;
  std::string firstBad_;
  std::thread thread_;
};

enum class Writers { Processes, Threads };

// Runs `writers` writers of `lines` lines each against one log, all started
// at the same moment; true when every writer saw only successes.
bool RunTogether(Writers kind, const std::wstring& log, int writers, int lines, long maximum,
                 int round) {
  const std::wstring go = L"Local\\quillmark-concurrency-go-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(round);
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  EXPECT_TRUE(goEvent);
  bool allSucceeded = true;
  if (kind == Writers::Processes) {
    std::vector<UniqueHandle> children;
    for (int w = 1; w <= writers; ++w) {
      children.push_back(StartSelf(L"--concurrent-writer \"" + log + L"\" " + std::to_wstring(w) +
                                   L" " + std::to_wstring(lines) + L" " + std::to_wstring(maximum) +
                                   L" " + go));
      EXPECT_TRUE(children.back()) << "CreateProcessW: " << ::GetLastError();
    }
    // The children are waiting on the event once they have made their objects.
    ::Sleep(300);
    ::SetEvent(goEvent.get());
    for (auto& child : children) allSucceeded &= child && WaitForExit(child) == 0;
  } else {
    std::vector<WriterOutcome> outcomes(writers);
    std::vector<std::thread> threads;
    for (int w = 1; w <= writers; ++w) {
      threads.emplace_back([&, w] {
        Apartment apartment;
        outcomes[w - 1] = RunWriter({log, w, lines, maximum, go});
      });
    }
    ::Sleep(300);
    ::SetEvent(goEvent.get());
    for (auto& thread : threads) thread.join();
    for (const WriterOutcome& o : outcomes)
      allSucceeded &= o.created && o.successes == lines && o.otherEvents == 0 && o.boxes == 0;
  }
  return allSucceeded;
}

class ConcurrencyTest : public testing::TestWithParam<Writers> {
 protected:
  void SetUp() override { ASSERT_HRESULT_SUCCEEDED(apartment_.Result()); }

  // Rounds of writers against a fresh log each; prints the figures and
  // expects every round sound.
  void Rounds(const char* what, int rounds, int writers, int lines, long maximum, bool wholeRun) {
    const char* kind = GetParam() == Writers::Processes ? "processes" : "threads";
    int unsound = 0, failedWrites = 0, samples = 0, badSamples = 0;
    size_t lost = 0, eventLines = 0;
    for (int round = 1; round <= rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::wstring log = folder_ / (L"shared-" + std::to_wstring(round) + L".log");
      Watcher watcher(log, writers, lines);
      if (!RunTogether(GetParam(), log, writers, lines, maximum, round)) ++failedWrites;
      watcher.Stop();
      samples += watcher.Samples();
      badSamples += watcher.BadSamples();
      EXPECT_EQ(watcher.BadSamples(), 0) << watcher.FirstBad();
      const LogVerdict verdict = Judge(ReadFileBytes(log), writers, lines, wholeRun);
      eventLines += verdict.eventLines;
      lost += verdict.gaps + verdict.missingAtEnd;
      if (!verdict.Sound()) {
        ++unsound;
        ADD_FAILURE() << Describe(verdict);
      }
    }
    std::printf("[figures] %s, %s: %d rounds of %d writers x %d lines: %d final files unsound, %zu "
                "lines lost, %zu event lines in the final files; %d of %d states read meanwhile "
                "unsound; %d rounds with a writer that saw anything but success\n",
                what, kind, rounds, writers, lines, unsound, lost, eventLines, badSamples, samples,
                failedWrites);
    std::fflush(stdout);
    EXPECT_EQ(failedWrites, 0) << "every write reports success";
  }

  Apartment apartment_;
  TempFolder folder_;
};

TEST_P(ConcurrencyTest, FirstLinesOfAMissingLogAreAllKeptUnderOneHeader) {
  Rounds("first lines of a missing log", 15, 4, 25, 100000000, true);
}

TEST_P(ConcurrencyTest, WritersCrossingASmallMaximumLoseNothingSinceTheLastStart) {
  Rounds("writers crossing a 1,500-byte maximum", 20, 8, 40, 1500, false);
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrencyTest,
                         testing::Values(Writers::Processes, Writers::Threads),
                         [](const testing::TestParamInfo<Writers>& param) {
                           return param.param == Writers::Processes ? "Processes" : "Threads";
                         });

// The first objects of a freshly loaded DLL, made by several threads at
// once: each round loads the DLL, lets the threads create together (the
// type library is loaded by whichever comes first), releases everything and
// lets the DLL go, so that every round meets a DLL without its type library.
// A copy of the library loaded twice and released by the thread that lost
// the race once crashed inside the platform's type-library code.
TEST(FirstObjectsTest, ThreadsCreatingTheFirstObjectsAtOnceAllGetWorkingOnes) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  constexpr int kRounds = 300;
  constexpr int kThreads = 8;
  int failed = 0;
  for (int round = 1; round <= kRounds; ++round) {
    const LoadedModule dll(DllPath());
    ASSERT_TRUE(dll);
    const auto get = dll.Export<GetClassObject>("DllGetClassObject");
    const auto canUnload = dll.Export<ServerEntry>("DllCanUnloadNow");
    ASSERT_TRUE(get && canUnload);
    UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Apartment apartment;
        ComPtr<IClassFactory> factory;
        if (FAILED(get(CLSID_Quill, IID_IClassFactory, PutVoid(factory)))) return;
        ::WaitForSingleObject(go.get(), INFINITE);
        ComPtr<_Quill> quill;
        HRESULT hr = factory->CreateInstance(nullptr, IID__Quill, PutVoid(quill));
        ComPtr<ITypeInfo> info;
        if (SUCCEEDED(hr)) hr = quill->GetTypeInfo(0, 0x409, info.put());
        results[t] = hr;
      });
    }
    ::Sleep(5);
    ::SetEvent(go.get());
    for (auto& thread : threads) thread.join();
    for (const HRESULT hr : results) failed += FAILED(hr) ? 1 : 0;
    // Everything released: the DLL lets go of its type library.
    EXPECT_EQ(S_OK, canUnload()) << "round " << round;
  }
  EXPECT_EQ(failed, 0);
}

// --concurrent-writer LOG WRITER LINES MAXIMUM GO: one writer process.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() != 6 || arguments[0] != L"--concurrent-writer") return 0;
  Apartment apartment;
  const WriterJob job{arguments[1], std::stoi(arguments[2]), std::stoi(arguments[3]),
                      std::stol(arguments[4]), arguments[5]};
  const WriterOutcome o = RunWriter(job);
  UINT code = 0;
  if (!o.created) code = 1;
  else if (o.successes != job.lines || o.otherEvents != 0) code = 2;
  else if (o.boxes != 0) code = 3;
  ::ExitProcess(code);
}

// Runs before GoogleTest's main: a writer never reaches the tests.
const int kWriterChecked = RunWriterIfAsked();

}  // namespace
}  // namespace quillmark::test
