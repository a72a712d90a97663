// Every file operation of a write fails in turn, once and from then on, as a
// fault-injecting file layer does it: N = 1, 2, 3 ... until a run hits no
// fault. Each run must end in an allowed outcome with no file left open and
// nothing raised to the host.
#include <functional>
#include <optional>
#include <set>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

struct Scenario {
  const char* name;
  std::optional<std::string> before;  // the log's bytes before the call; none: missing
  int32_t maximum;
  bool endMarker;                     // EndLogFileEvents instead of a write
  bool truncates;
  Lines prints;                       // the bytes of each print of a successful call
};

const std::string kMarker = "\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n";

const Scenario kScenarios[] = {
    {"new file", std::nullopt, 0, false, true, {kHeader, EventLine("x")}},
    {"append", std::string("old\r\n"), 0, false, false, {EventLine("x")}},
    {"restart beyond the maximum", std::string("old\r\n"), 4, false, true, {kHeader, EventLine("x")}},
    {"end marker", std::string("old\r\n"), 0, true, false, {kMarker}},
};

const FileOperation kOperations[] = {FileOperation::OpenLog,   FileOperation::TakeTurn,
                                     FileOperation::OpenFileLength, FileOperation::Truncate,
                                     FileOperation::PrintLine, FileOperation::Close};

// What the file may hold after a failed call: untouched, or opened (and
// truncated, for a new file) with any number of whole prints in it.
std::set<std::optional<std::string>> AllowedAfterFailure(const Scenario& s) {
  std::set<std::optional<std::string>> allowed{s.before};
  std::string bytes = s.truncates ? std::string() : s.before.value_or("");
  allowed.insert(bytes);
  for (const std::string& print : s.prints) allowed.insert(bytes += print);
  return allowed;
}

std::string AfterSuccess(const Scenario& s) {
  std::string bytes = s.truncates ? std::string() : s.before.value_or("");
  for (const std::string& print : s.prints) bytes += print;
  return bytes;
}

class Attempt {
 public:
  explicit Attempt(const Scenario& s) : scenario_(s) {
    host.SetTimeText(u"10:15:02");
    host.SetDateText(u"12/21/1997");
    quill.put_LogFileName(u"a.log");
    quill.put_MaximumLogFileSize(s.maximum);
    quill.put_OverwriteLogFile(1);  // not a request, and must not be cleared by a failure
    if (s.before) host.PutFile(kLogPath, *s.before);
  }

  void Call() {
    host.ClearJournal();
    if (scenario_.endMarker) {
      quill.EndLogFileEvents();
    } else {
      quill.WriteEventToLogFile(u"x");
    }
  }

  std::optional<std::string> Log() const {
    if (!host.HasFile(kLogPath)) return std::nullopt;
    return host.FileBytes(kLogPath);
  }

  FakeHost host;
  Quill quill{host, host};

 private:
  const Scenario& scenario_;
};

TEST(WriteFaultLoop, EveryFailingOperationEndsInAnAllowedOutcome) {
  for (const Scenario& s : kScenarios) {
    for (const FileOperation operation : kOperations) {
      for (const FaultMode mode : {FaultMode::Once, FaultMode::FromThenOn}) {
        bool reachedNoFault = false;
        for (int nth = 1; nth <= 10 && !reachedNoFault; ++nth) {
          SCOPED_TRACE(::testing::Message() << s.name << ", operation " << static_cast<int>(operation) << ", "
                                            << (mode == FaultMode::Once ? "once" : "from then on") << ", call "
                                            << nth);
          Attempt run(s);
          run.host.InjectFault(operation, nth, 57, mode);
          ASSERT_NO_THROW(run.Call());
          EXPECT_EQ(run.host.OpenFileCount(), 0u);
          const Lines alerts = run.host.JournalOf({"sound", "event", "box"});

          if (run.host.FaultsHit() == 0) {
            reachedNoFault = true;
            EXPECT_EQ(run.Log(), AfterSuccess(s));
            EXPECT_EQ(alerts, s.endMarker ? Lines{} : Lines{"event 1"});
            EXPECT_EQ(run.quill.get_OverwriteLogFile(), s.endMarker ? 1 : AutomationFalse);
            continue;
          }
          EXPECT_EQ(alerts, (Lines{"sound 48", "event 2 57", FailureBoxEntry("Device I/O Error!")}));
          EXPECT_EQ(AllowedAfterFailure(s).count(run.Log()), 1u) << run.Log().value_or("(missing)");
          EXPECT_EQ(run.quill.get_OverwriteLogFile(), 1);

          // Nothing is held over: once the fault is gone the next call works.
          run.host.ClearFaults();
          ASSERT_NO_THROW(run.Call());
          EXPECT_EQ(run.host.OpenFileCount(), 0u);
          EXPECT_EQ(run.host.JournalOf({"sound", "box"}), Lines{});
        }
        EXPECT_TRUE(reachedNoFault) << s.name;
      }
    }
  }
}

TEST(WriteFaultLoop, ADiskThatFillsAfterAnyByteLeavesThePartThatFitted) {
  for (const Scenario& s : kScenarios) {
    const std::string complete = AfterSuccess(s);
    const std::size_t written = complete.size() - (s.truncates ? 0 : s.before->size());
    for (std::size_t space = 0; space <= written; ++space) {
      SCOPED_TRACE(::testing::Message() << s.name << ", " << space << " bytes free");
      Attempt run(s);
      run.host.SetDiskSpaceLeft(space);
      ASSERT_NO_THROW(run.Call());
      EXPECT_EQ(run.host.OpenFileCount(), 0u);
      if (space == written) {
        EXPECT_EQ(run.Log(), complete);
        continue;
      }
      EXPECT_EQ(run.Log(), complete.substr(0, complete.size() - written + space));
      EXPECT_EQ(run.host.JournalOf({"sound", "event", "box"}),
                (Lines{"sound 48", "event 2 61", FailureBoxEntry("Disk is Full!")}));
    }
  }
}

}  // namespace
}  // namespace quillmark::test
