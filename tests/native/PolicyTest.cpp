// What an administrator's policy changes in the bytes, the files and the
// alerts, on the fake host. Each logger is made after its policy is set: a
// logger reads the policy once, when it is made.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "TestSupport.h"
#include "history/LogHistory.h"

namespace quillmark::test {
namespace {

const Text kFirstHistory = u"C:\\App\\a.1.log";
const Text kSecondHistory = u"C:\\App\\a.2.log";
const Text kThirdHistory = u"C:\\App\\a.3.log";

class PolicyTest : public ::testing::Test {
 protected:
  Quill& Make(const Policy& policy) {
    host.SetPolicy(policy);
    quill = std::make_unique<Quill>(faults, host);
    quill->put_LogFileName(u"a.log");
    return *quill;
  }
  static Policy Keeping(int files) {
    Policy policy;
    policy.keptLogFiles = files;
    return policy;
  }
  std::string Bytes(const Text& path) const { return host.FileBytes(path); }

  FakeHost host;
  FaultyHost faults{host};
  std::unique_ptr<Quill> quill;
};

// --- Encoding and TimeStamps --------------------------------------------------

TEST_F(PolicyTest, EncodingAndStampsShapeTheHeaderTheLineAndTheEndMarker) {
  const Text data = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
  const std::string utf8Data = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  const std::string ansiData = "Gr\xFC\xDF" "e ?? ?";
  const std::string stamp = "2026-12-22T09:48:22.123+01:00";
  const struct {
    LogEncoding encoding;
    TimeStampStyle stamps;
    std::string log;
  } cases[] = {
      {LogEncoding::Ansi, TimeStampStyle::Classic,
       "Quillmark Logfile started 10:15:02 12/21/1997\r\n\r\n10:15:02 - " + ansiData +
           "\r\n\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n"},
      {LogEncoding::Utf8, TimeStampStyle::Classic,
       "Quillmark Logfile started 10:15:02 12/21/1997\r\n\r\n10:15:02 - " + utf8Data +
           "\r\n\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n"},
      {LogEncoding::Ansi, TimeStampStyle::Iso8601,
       "Quillmark Logfile started " + stamp + "\r\n\r\n" + stamp + " - " + ansiData +
           "\r\n\r\nQuillmark Logfile ended " + stamp + "\r\n\r\n"},
      {LogEncoding::Utf8, TimeStampStyle::Iso8601,
       "Quillmark Logfile started " + stamp + "\r\n\r\n" + stamp + " - " + utf8Data +
           "\r\n\r\nQuillmark Logfile ended " + stamp + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    host.DropFile(kLogPath);
    host.SetTimeStamp(u"2026-12-22T09:48:22.123+01:00");
    Policy policy;
    policy.encoding = c.encoding;
    policy.timeStamps = c.stamps;
    Quill& logger = Make(policy);
    logger.WriteEventToLogFile(data);
    logger.EndLogFileEvents();
    EXPECT_EQ(Bytes(kLogPath), c.log);
    // The size and the maximum stay in bytes.
    EXPECT_EQ(logger.get_SizeOfCurrentLogFile(), static_cast<int32_t>(c.log.size()));
  }
}

// Every line reads its own moment: the header's stamp and the line's differ
// when the clock moves between them, and the classic texts are not read.
TEST_F(PolicyTest, IsoStampsAreReadForEveryLine) {
  Policy policy;
  policy.timeStamps = TimeStampStyle::Iso8601;
  Quill& logger = Make(policy);
  host.QueueTimeStamps({u"2026-10-25T02:59:59.999+02:00", u"2026-10-25T02:00:00.000+01:00"});
  host.SetTimeText(u"not read");
  host.SetDateText(u"not read");
  logger.WriteEventToLogFile(u"x");
  EXPECT_EQ(Bytes(kLogPath),
            "Quillmark Logfile started 2026-10-25T02:59:59.999+02:00\r\n\r\n"
            "2026-10-25T02:00:00.000+01:00 - x\r\n");
}

// --- KeepLogFiles ---------------------------------------------------------------

TEST(KeepLogFilesValue, TakesZeroToNinetyNineAndRefusesTheRest) {
  const struct {
    uint32_t number;
    std::optional<int> kept;
  } cases[] = {
      {0, 0}, {1, 1}, {98, 98}, {99, 99}, {100, std::nullopt}, {0x7FFFFFFF, std::nullopt}, {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(policy::KeptLogFilesFrom(c.number), c.kept) << c.number;
  EXPECT_EQ(Policy{}.keptLogFiles, 0) << "no history unless set";
}

TEST_F(PolicyTest, ALogBeyondTheMaximumIsKeptAndTheOldestFileLeaves) {
  Quill& logger = Make(Keeping(2));
  logger.put_MaximumLogFileSize(10);
  for (const char16_t* data : {u"one", u"two", u"three", u"four"}) logger.WriteEventToLogFile(data);
  const std::string header = "Quillmark Logfile started 10:15:02 12/21/1997\r\n\r\n";
  EXPECT_EQ(Bytes(kLogPath), header + EventLine("four"));
  EXPECT_EQ(Bytes(kFirstHistory), header + EventLine("three"));
  EXPECT_EQ(Bytes(kSecondHistory), header + EventLine("two"));
  EXPECT_EQ(host.FileNames(), (std::vector<Text>{kFirstHistory, kSecondHistory, kLogPath}));
  EXPECT_EQ(host.JournalOf({"truncate", "sound", "box"}), Lines{});
}

// Between the rename and the open of the new file another writer may begin
// it: this write then continues that file, which keeps its one header.
TEST_F(PolicyTest, AWriteAfterTheRenameContinuesTheNewFileThatAnotherWriterBegan) {
  Quill& logger = Make(Keeping(2));
  logger.put_MaximumLogFileSize(10);
  host.PutFile(kLogPath, "an old log, longer than the maximum\r\n");
  Quill other(faults, host);
  other.put_LogFileName(u"a.log");
  host.OnKeepAsHistory([&, first = true]() mutable {
    if (std::exchange(first, false)) other.WriteEventToLogFile(u"other");
  });
  logger.WriteEventToLogFile(u"this");
  EXPECT_EQ(Bytes(kLogPath), kHeader + EventLine("other") + EventLine("this"));
  EXPECT_EQ(Bytes(kFirstHistory), "an old log, longer than the maximum\r\n");
  EXPECT_EQ(host.FileNames(), (std::vector<Text>{kFirstHistory, kLogPath}));
  EXPECT_EQ(host.JournalOf({"sound", "box", "event"}), (Lines{"event 1", "event 1"}));
}

// The request keeps the history too: the old file is kept, not cut, and the
// request is consumed as it always was. An empty log leaves nothing to keep.
TEST_F(PolicyTest, AnOverwriteRequestKeepsTheOldFile) {
  Quill& logger = Make(Keeping(3));
  host.PutFile(kLogPath, "old\r\n");
  logger.put_OverwriteLogFile(AutomationTrue);
  logger.WriteEventToLogFile(u"x");
  EXPECT_EQ(Bytes(kLogPath), kHeader + EventLine("x"));
  EXPECT_EQ(Bytes(kFirstHistory), "old\r\n");
  EXPECT_EQ(logger.get_OverwriteLogFile(), AutomationFalse);

  host.PutFile(kLogPath, "");
  host.ClearJournal();
  logger.put_OverwriteLogFile(AutomationTrue);
  logger.WriteEventToLogFile(u"y");
  EXPECT_EQ(Bytes(kLogPath), kHeader + EventLine("y"));
  EXPECT_EQ(Bytes(kFirstHistory), "old\r\n");
  EXPECT_EQ(host.JournalOf({"keep-history"}), Lines{});
}

// The log is renamed away while a writer waits for its turn, by a writer of
// another policy or by another program (a log shipper): a restart cuts or
// moves only the file the name has now, and decides again from what that
// file holds; a line that continues the file it opened stays in that file.
TEST_F(PolicyTest, ARestartActsOnlyOnTheFileTheNameHasNow) {
  const Text away = u"C:\\App\\a.log.shipped";
  const std::string kLong = "long enough\r\n";  // 13 bytes: beyond the maximum of 10
  const std::string kShort = "old\r\n";
  const struct {
    const char* what;
    int kept;
    bool overwrite;
    std::string renamed;         // what the writer opened, renamed away before its turn
    const char* nameHas;         // what the name then names (nullptr: nothing)
    std::string renamedAfter;    // "": as it was
    std::string nameAfter;
    std::string firstHistory;    // a.1.log
  } cases[] = {
      {"a long file renamed, the name free", 0, false, kLong, nullptr, "", kHeader + EventLine("x"), ""},
      {"a long file renamed, a short one in its place", 0, false, kLong, "new\r\n", "", "new\r\n" + EventLine("x"), ""},
      {"a long file renamed, a long one in its place", 0, false, kLong, "LONG ENOUGH\r\n", "", kHeader + EventLine("x"), ""},
      {"a short file renamed: the line stays with it", 0, false, kShort, nullptr, kShort + EventLine("x"), "", ""},
      {"an overwrite request cuts the name's file", 0, true, kShort, "new\r\n", "", kHeader + EventLine("x"), ""},
      {"a keeper: the name free", 3, false, kLong, nullptr, "", kHeader + EventLine("x"), ""},
      {"a keeper: the name's long file is kept", 3, false, kLong, "LONG ENOUGH\r\n", "", kHeader + EventLine("x"),
       "LONG ENOUGH\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.DropFile(kLogPath);
    host.DropFile(away);
    host.DropFile(kFirstHistory);
    Quill& logger = Make(Keeping(c.kept));
    logger.put_MaximumLogFileSize(10);
    logger.put_OverwriteLogFile(c.overwrite ? AutomationTrue : AutomationFalse);
    host.PutFile(kLogPath, c.renamed);
    host.BeforeNextTurn([&] {
      host.RenameFile(kLogPath, away);
      if (c.nameHas != nullptr) host.PutFile(kLogPath, c.nameHas);
    });
    logger.WriteEventToLogFile(u"x");
    EXPECT_EQ(Bytes(away), c.renamedAfter.empty() ? c.renamed : c.renamedAfter);
    EXPECT_EQ(host.HasFile(kLogPath), !c.nameAfter.empty() || c.nameHas != nullptr);
    EXPECT_EQ(Bytes(kLogPath), c.nameAfter);
    EXPECT_EQ(Bytes(kFirstHistory), c.firstHistory);
    EXPECT_EQ(host.OpenFileCount(), 0u);
    EXPECT_EQ(host.JournalOf({"sound", "box"}), Lines{});
  }
}

// A viewer holds the log without delete sharing: the rename is refused, the
// line goes to the file as it is, the request stays, and the next write
// tries again. The earlier files already shifted are not shifted again.
TEST_F(PolicyTest, ARefusedRotationLosesNoLineAndNoEarlierFile) {
  Quill& logger = Make(Keeping(3));
  host.PutFile(kLogPath, "current\r\n");
  host.PutFile(kFirstHistory, "first\r\n");
  host.PutFile(kSecondHistory, "second\r\n");
  host.PutFile(kThirdHistory, "third\r\n");
  host.SetHeldWithoutDeleteSharing(kLogPath);
  logger.put_OverwriteLogFile(AutomationTrue);
  logger.WriteEventToLogFile(u"a");
  logger.WriteEventToLogFile(u"b");
  EXPECT_EQ(Bytes(kLogPath), "current\r\n" + EventLine("a") + EventLine("b"));
  EXPECT_EQ(logger.get_OverwriteLogFile(), AutomationTrue);
  EXPECT_FALSE(host.HasFile(kFirstHistory));
  EXPECT_EQ(Bytes(kSecondHistory), "first\r\n");
  EXPECT_EQ(Bytes(kThirdHistory), "second\r\n");
  EXPECT_EQ(host.JournalOf({"sound", "box", "event"}), (Lines{"event 1", "event 1"}));

  host.ReleaseHeldElsewhere(kLogPath);
  logger.WriteEventToLogFile(u"c");
  EXPECT_EQ(Bytes(kLogPath), kHeader + EventLine("c"));
  EXPECT_EQ(Bytes(kFirstHistory), "current\r\n" + EventLine("a") + EventLine("b"));
  EXPECT_EQ(Bytes(kSecondHistory), "first\r\n");
  EXPECT_EQ(Bytes(kThirdHistory), "second\r\n");
  EXPECT_EQ(logger.get_OverwriteLogFile(), AutomationFalse);
}

TEST_F(PolicyTest, HistoryNamesPutTheNumberBeforeTheExtension) {
  const struct {
    Text path;
    int n;
    Text history;
  } cases[] = {
      {u"C:\\logs\\app.log", 1, u"C:\\logs\\app.1.log"},
      {u"C:\\logs\\app.log", 99, u"C:\\logs\\app.99.log"},
      {u"C:\\logs\\a.b.log", 2, u"C:\\logs\\a.b.2.log"},
      {u"C:\\logs\\app", 3, u"C:\\logs\\app.3"},
      {u"C:\\logs.d\\app", 1, u"C:\\logs.d\\app.1"},
      {u"C:\\logs\\.log", 1, u"C:\\logs\\.log.1"},
      {u"\\\\server\\share\\x.txt", 4, u"\\\\server\\share\\x.4.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(HistoryName(c.path, c.n)), Narrow(c.history));
}

// --- Alerts ---------------------------------------------------------------------

TEST_F(PolicyTest, SilentAlertsAreRecordedAndTheEventsAreUnchanged) {
  Policy policy;
  policy.alerts = AlertMode::Silent;
  Quill& logger = Make(policy);
  faults.InjectFault(SeamCall::OpenLog, 1, 70, FaultMode::Once);
  logger.WriteEventToLogFile(u"x");
  logger.put_LogFileName(u"gone.log");
  logger.DeleteLogFile();
  EXPECT_EQ(host.JournalOf({"sound", "box", "record", "event"}),
            (Lines{"event 2 70",
                   "record 16 " + kCaption + " | Run Time Error Number 70 occurred.\r\nUnable to open " + kLogPathAnsi +
                       " on the local drive.\r\n" + kAdvice,
                   "record 64 " + kCaption + " | Unable to delete file C:\\App\\gone.log or file not found!"}));
}

TEST_F(PolicyTest, ALoggerKeepsThePolicyItWasMadeWith) {
  Policy silent;
  silent.alerts = AlertMode::Silent;
  Quill& logger = Make(silent);
  host.SetPolicy(Policy{});
  logger.StripPath(u"C:\\nowhere.txt");
  EXPECT_EQ(host.JournalOf({"sound", "box", "record"}).size(), 1u);
  EXPECT_EQ(host.JournalOf({"record"}).size(), 1u);
}

}  // namespace
}  // namespace quillmark::test
