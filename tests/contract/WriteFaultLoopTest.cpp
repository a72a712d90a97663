// Every call of the seam that a write or an end marker makes fails in turn,
// once and from then on, as a fault-injecting file layer does it: N = 1, 2,
// 3 ... until a run hits no fault. Each run must end in an allowed outcome:
// no file left open, nothing raised to the host, the file either untouched
// or holding whole prints of the call, and the failure reported (or, for a
// call that fails by its answer, the outcome that answer means). Built into
// the native tests over FakeHost and into a Windows-side test over Win32Host
// on real files.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/doubles/FaultyHost.h"
#include "history/LogCalendar.h"
#include "logger/Quill.h"
#include "tests/contract/HostWorld.h"
#include "tests/contract/Recorder.h"

namespace quillmark::test {
namespace {

using Lines = std::vector<std::string>;

const std::string kAdvice = "Please consult the author of the application for any assistance.";
const std::string kHeader = "Quillmark Logfile started 10:15:02 12/21/1997\r\n\r\n";
const std::string kLine = "10:15:02 - x\r\n";
const std::string kMarker = "\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n";

struct Scenario {
  const char* name;
  std::optional<std::string> before;  // the log's bytes before the call; none: missing
  int32_t maximum;
  bool endMarker;                     // EndLogFileEvents instead of a write
  bool truncates;                     // (or keeps the old file elsewhere)
  Lines prints;                       // the bytes of each print of a successful call
  // By the calendar: the log was last written the day before and is kept
  // under that day's name; a call refused by its answer may append instead.
  bool newDay = false;
};

const Scenario kScenarios[] = {
    {"new file", std::nullopt, 0, false, true, {kHeader, kLine}},
    {"append", std::string("old\r\n"), 0, false, false, {kLine}},
    {"restart beyond the maximum", std::string("old\r\n"), 4, false, true, {kHeader, kLine}},
    {"end marker", std::string("old\r\n"), 0, true, false, {kMarker}},
    {"a new day", std::string("old\r\n"), 0, false, true, {kHeader, kLine}, true},
};

// The calls that fail by their answer, not by a run-time error.
bool FailsByItsAnswer(SeamCall call) {
  return call == SeamCall::OpenExistingLog || call == SeamCall::QueryVolumeFreeSpace ||
         call == SeamCall::ProbeFileForReading || call == SeamCall::RemoveFile ||
         call == SeamCall::QueryFreeSpace || call == SeamCall::ReadProfileValue ||
         call == SeamCall::WriteProfileValue || call == SeamCall::RecycleFile || call == SeamCall::KeepAs ||
         call == SeamCall::LastWritten || call == SeamCall::MarkWritten || call == SeamCall::LocalDayOf ||
         call == SeamCall::FileNamesStartingWith || call == SeamCall::ArePlainKeptFiles ||
         call == SeamCall::RemoveKeptFile;
}

// What the file may hold after a failed call: untouched, or opened (and cut,
// when the call starts afresh) with any number of whole prints in it.
std::set<std::optional<std::string>> AllowedAfterFailure(const Scenario& s) {
  std::set<std::optional<std::string>> allowed{s.before};
  std::string bytes = s.before.value_or("");
  allowed.insert(bytes);
  if (s.truncates) allowed.insert(bytes = "");
  for (const std::string& print : s.prints) allowed.insert(bytes += print);
  return allowed;
}

std::string AfterSuccess(const Scenario& s) {
  std::string bytes = s.truncates ? std::string() : s.before.value_or("");
  for (const std::string& print : s.prints) bytes += print;
  return bytes;
}

std::string Box(const std::string& heading, const std::string& detail) {
  return "box 16 " + heading + "\r\n" + detail + "\r\n" + kAdvice;
}

class Attempt {
 public:
  explicit Attempt(const Scenario& s) : scenario_(s) {
    if (s.newDay) {
      // An old kept file is due, so that its deletion is a call of the run.
      Policy policy;
      policy.startNewLogEvery = LogPeriod::Day;
      policy.keptLogDays = 1;
      recorder_.SetPolicy(policy);
    }
    quill_ = std::make_unique<Quill>(faults_, recorder_);
    quill_->put_LogFileName(log_);
    quill_->put_MaximumLogFileSize(s.maximum);
    quill_->put_OverwriteLogFile(1);  // not a request, and must not be cleared by a failure
    if (s.before) world_->PutFile(log_, *s.before);
    if (s.newDay) {
      const int64_t yesterday = world_->Host().CurrentMoment() - kMomentsPerDay;
      world_->SetLastWritten(log_, yesterday);
      kept_ = KeptName(log_, PeriodOf(LogPeriod::Day, *world_->Host().LocalDayOf(yesterday)), 0);
      world_->PutFile(world_->Path(u"a.2000-01-01.log"), "due\r\n");
    }
  }

  void Call() {
    recorder_.Clear();
    if (scenario_.endMarker) {
      quill_->EndLogFileEvents();
    } else {
      quill_->WriteEventToLogFile(u"x");
    }
  }

  std::optional<std::string> Log() const { return world_->FileBytes(log_); }
  // The file the log was kept as by the calendar; none when it was not.
  std::optional<std::string> Kept() const {
    return kept_.empty() ? std::nullopt : world_->FileBytes(kept_);
  }
  std::string LogName() const { return AnsiBytes(log_); }
  bool NothingOpen() { return world_->Host().FreeFileNumber() == 1; }

  FaultyHost& Faults() noexcept { return faults_; }
  const Lines& Journal() const noexcept { return recorder_.Journal(); }
  Quill& Logger() noexcept { return *quill_; }

 private:
  const Scenario& scenario_;
  std::unique_ptr<HostWorld> world_ = MakeHostWorld();
  Text log_ = world_->Path(u"a.log");
  Recorder recorder_{world_->Host()};
  FaultyHost faults_{recorder_};
  std::unique_ptr<Quill> quill_;
  Text kept_;
};

TEST(WriteFaultLoop, EveryFailingCallEndsInAnAllowedOutcome) {
  int faultPoints = 0;
  for (const Scenario& s : kScenarios) {
    for (int kind = 0; kind < static_cast<int>(SeamCall::Count); ++kind) {
      const auto call = static_cast<SeamCall>(kind);
      for (const FaultMode mode : {FaultMode::Once, FaultMode::FromThenOn}) {
        bool reachedNoFault = false;
        for (int nth = 1; nth <= 12 && !reachedNoFault; ++nth) {
          SCOPED_TRACE(::testing::Message() << s.name << ", " << SeamCallName(call) << " call " << nth << ", "
                                            << (mode == FaultMode::Once ? "once" : "from then on"));
          Attempt run(s);
          run.Faults().InjectFault(call, nth, 57, mode);
          ASSERT_NO_THROW(run.Call());
          EXPECT_TRUE(run.NothingOpen());

          // By the calendar the old bytes are in the log or in the kept file,
          // never in both and never lost.
          if (s.newDay) {
            const bool inLog = run.Log() && run.Log()->rfind(*s.before, 0) == 0;
            EXPECT_NE(inLog, run.Kept() == s.before) << run.Log().value_or("(missing)");
          }
          if (run.Faults().FaultsHit() == 0) {
            reachedNoFault = true;
            EXPECT_EQ(run.Log(), AfterSuccess(s));
            EXPECT_EQ(run.Journal(), s.endMarker ? Lines{} : Lines{"event 1"});
            EXPECT_EQ(run.Logger().get_OverwriteLogFile(), s.endMarker ? 1 : AutomationFalse);
            continue;
          }
          ++faultPoints;
          if (FailsByItsAnswer(call)) {
            // The free space unknown: no warning. The end marker's probe
            // refused: the log counts as missing.
            if (call == SeamCall::ProbeFileForReading) {
              EXPECT_EQ(run.Journal(), (Lines{"sound 48", Box("Device I/O Error!", "Unable to close " + run.LogName() +
                                                                                       ", file not found!")}));
              EXPECT_EQ(run.Log(), s.before);
            } else {
              EXPECT_EQ(run.Journal(), s.endMarker ? Lines{} : Lines{"event 1"});
              // A refused keep, an unknown time or day: the line goes on in the old file.
              if (!(s.newDay && run.Log() == *s.before + kLine)) {
                EXPECT_EQ(run.Log(), AfterSuccess(s));
              }
            }
            continue;
          }
          EXPECT_EQ(run.Journal(),
                    (Lines{"sound 48", "event 2 57",
                           Box("Device I/O Error!", "Unable to open " + run.LogName() + " on the local drive.")}));
          EXPECT_EQ(AllowedAfterFailure(s).count(run.Log()), 1u) << run.Log().value_or("(missing)");
          EXPECT_EQ(run.Logger().get_OverwriteLogFile(), 1);

          // Nothing is held over: once the fault is gone the next call works.
          run.Faults().ClearFaults();
          ASSERT_NO_THROW(run.Call());
          EXPECT_TRUE(run.NothingOpen());
          EXPECT_EQ(run.Journal(), s.endMarker ? Lines{} : Lines{"event 1"});
        }
        EXPECT_TRUE(reachedNoFault) << s.name;
      }
    }
  }
  std::printf("[figures] write fault loop: %d runs with a fault injected\n", faultPoints);
}

}  // namespace
}  // namespace quillmark::test
