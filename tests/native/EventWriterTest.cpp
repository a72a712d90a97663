#include <cstdint>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

using EventWriter = LogTest;

TEST_F(EventWriter, AMissingLogIsCreatedWithHeaderEmptyLineAndEventLine) {
  host.QueueTimeTexts({u"10:15:02", u"10:15:03"});  // the clock passes a second between them
  quill.WriteEventToLogFile(u"Service started");
  EXPECT_EQ(LogBytes(),
            "Quillmark Logfile started 10:15:02 12/21/1997\r\n"
            "\r\n"
            "10:15:03 - Service started\r\n");
  EXPECT_EQ(Alerts(), Lines{"event 1"});
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

TEST_F(EventWriter, AnExistingLogGetsOnlyTheEventLineAppended) {
  host.PutFile(kLogPath, "old\r\n");
  quill.WriteEventToLogFile(u"Connection opened");
  quill.WriteEventToLogFile(u"");
  quill.WriteEventToLogFile(u"two\r\nlines");
  EXPECT_EQ(LogBytes(), "old\r\n" + EventLine("Connection opened") + EventLine("") + EventLine("two\r\nlines"));
  EXPECT_EQ(host.JournalOf({"truncate"}), Lines{});
}

TEST_F(EventWriter, TheLogStartsAfreshOnlyWhenLongerThanTheMaximum) {
  struct Case {
    int64_t length;
    int32_t maximum;
    bool restarts;
  };
  const Case cases[] = {
      {100, 100, false},
      {101, 100, true},
      {0, -1, true},  // a negative maximum: every length is greater
      {2000000, 0, false},
      {2000001, 0, true},
      // Beyond 2 GiB: the property saturates, but the real length decides.
      {int64_t{3} << 30, 2147483647, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " against " << c.maximum);
    host.PutFile(kLogPath, "old\r\n");
    host.SetReportedLength(kLogPath, c.length);
    quill.put_MaximumLogFileSize(c.maximum);
    quill.WriteEventToLogFile(u"x");
    EXPECT_EQ(LogBytes(), c.restarts ? kHeader + EventLine("x") : "old\r\n" + EventLine("x"));
  }
}

TEST_F(EventWriter, ALogBeyond2GiBRestartsWhileItsSizeReadsTheLargestValue) {
  host.PutFile(kLogPath, "old\r\n");
  host.SetReportedLength(kLogPath, int64_t{5} << 30);
  quill.put_MaximumLogFileSize(2147483647);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 2147483647);
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(LogBytes(), kHeader + EventLine("x"));
}

TEST_F(EventWriter, OnlyTrueRequestsAnOverwriteAndASuccessClearsIt) {
  struct Case {
    int16_t overwrite;
    bool restarts;
  };
  for (const Case c : {Case{AutomationTrue, true}, Case{1, false}, Case{AutomationFalse, false}}) {
    SCOPED_TRACE(c.overwrite);
    host.PutFile(kLogPath, "old\r\n");
    quill.put_OverwriteLogFile(c.overwrite);
    host.ClearJournal();
    quill.WriteEventToLogFile(u"x");
    EXPECT_EQ(LogBytes(), c.restarts ? kHeader + EventLine("x") : "old\r\n" + EventLine("x"));
    EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationFalse);
    // An overwrite does not measure the file.
    EXPECT_EQ(host.JournalOf({"length-open"}).size(), c.restarts ? 0u : 1u);
  }
}

TEST_F(EventWriter, AnOverwriteRequestSurvivesAFailedWrite) {
  host.PutFile(kLogPath, "old\r\n");
  quill.put_OverwriteLogFile(AutomationTrue);
  // Neither the open of the file that is there nor the open that would
  // create it succeeds.
  faults.InjectFault(SeamCall::OpenExistingLog, 1, 0, FaultMode::Once);
  faults.InjectFault(SeamCall::OpenLog, 1, 70, FaultMode::Once);
  quill.WriteEventToLogFile(u"lost");
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationTrue);
  EXPECT_EQ(LogBytes(), "old\r\n");

  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(LogBytes(), kHeader + EventLine("x"));
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationFalse);
}

TEST_F(EventWriter, TheOverwriteRequestIsClearedOnlyAfterTheSuccessHandlers) {
  host.PutFile(kLogPath, "old\r\n");
  quill.put_OverwriteLogFile(AutomationTrue);
  int depth = 0;
  Lines seenByHandlers;
  host.OnEvent([&](QuillEvent event, int16_t*) {
    ASSERT_EQ(event, QuillEvent::SuccessfulWriteToLogFile);
    seenByHandlers.push_back(std::to_string(quill.get_OverwriteLogFile()));
    if (depth++ == 0) quill.WriteEventToLogFile(u"inner");
  });
  quill.WriteEventToLogFile(u"outer");
  // The inner write still saw the request and started afresh in its turn.
  EXPECT_EQ(LogBytes(), kHeader + EventLine("inner"));
  EXPECT_EQ(seenByHandlers, (Lines{"-1", "-1"}));
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationFalse);
}

TEST_F(EventWriter, ARequestMadeInsideTheSuccessHandlerIsClearedWhenItReturns) {
  host.OnEvent([&](QuillEvent, int16_t*) { quill.put_OverwriteLogFile(AutomationTrue); });
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationFalse);
}

TEST_F(EventWriter, TheDefaultMaximumIsStoredEvenWhenTheWriteFails) {
  faults.InjectFault(SeamCall::OpenLog, 1, 57, FaultMode::FromThenOn);
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(quill.get_MaximumLogFileSize(), 2000000);
  EXPECT_EQ(host.JournalOf({"event"}), Lines{"event 2 57"});
}

TEST_F(EventWriter, LowSpaceWarnsThenWritesThenReportsSuccess) {
  host.SetDiskFree(1, 512, 3906);  // 1999872 bytes, just below the default maximum
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(host.JournalOf({"sound", "box", "print", "event"}),
            (Lines{"sound 48", StandardBoxEntry("Warning!", "Free drive space is getting low!"),
                   "print 1 Quillmark Logfile started 10:15:02 12/21/1997\r\n", "print 1 10:15:02 - x",
                   "event 1"}));
}

TEST_F(EventWriter, NoWarningWhenTheFreeSpaceEqualsTheMaximumOrTheMaximumIsNegative) {
  host.SetDiskFree(1, 1, 1000);
  quill.put_MaximumLogFileSize(1000);
  quill.WriteEventToLogFile(u"x");
  quill.put_MaximumLogFileSize(-1);
  quill.WriteEventToLogFile(u"y");
  EXPECT_EQ(Alerts(), (Lines{"event 1", "event 1"}));
}

TEST_F(EventWriter, AWriteFromBehindTheWarningBoxLosesNeitherLine) {
  host.SetDiskFree(1, 1, 10);
  int boxes = 0;
  host.OnBox([&](const BoxRecord&) {
    EXPECT_EQ(host.OpenFileCount(), 0u);
    if (boxes++ == 0) quill.WriteEventToLogFile(u"inner");
  });
  quill.WriteEventToLogFile(u"outer");
  // The inner write created the log; the outer one, probing after its box,
  // continues it with its own text: neither line is lost.
  EXPECT_EQ(LogBytes(), kHeader + EventLine("inner") + EventLine("outer"));
  EXPECT_EQ(host.JournalOf({"event"}), (Lines{"event 1", "event 1"}));
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

// The free space is asked of the log the write opens anyway; only a log that
// is not there (or a file that cannot tell) has the drive's root asked.
TEST_F(EventWriter, TheFreeSpaceIsAskedOfTheOpenLogAndOfTheRootOnlyWithoutOne) {
  const struct {
    const char* what;
    bool there;
    bool fileTells;
    Lines asked;
  } cases[] = {
      {"a log that is there", true, true, {"diskfree-open 1"}},
      {"a missing log", false, true, {"diskfree C:\\"}},
      // The fault layer refuses before the fake is asked.
      {"a log whose file cannot tell", true, false, {"diskfree C:\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.there) host.PutFile(kLogPath, "old\r\n");
    else host.DropFile(kLogPath);
    host.SetDiskFree(1, 512, 3906);  // 1999872 bytes, just below the default maximum
    faults.ClearFaults();
    if (!c.fileTells) faults.InjectFault(SeamCall::QueryVolumeFreeSpace, 1, 0, FaultMode::Once);
    host.ClearJournal();
    quill.WriteEventToLogFile(u"x");
    EXPECT_EQ(host.JournalOf({"diskfree", "diskfree-open"}), c.asked);
    EXPECT_EQ(faults.FaultsHit(), c.fileTells ? 0 : 1);
    EXPECT_EQ(Alerts(), (Lines{"sound 48", StandardBoxEntry("Warning!", "Free drive space is getting low!"),
                               "event 1"}));
    EXPECT_EQ(LogBytes(), c.there ? "old\r\n" + EventLine("x") : kHeader + EventLine("x"));
  }
}

// The log opened to ask its volume is not held behind the box: a program
// that deletes it meanwhile leaves the name free, and the line goes to the
// file the name has after the box, never to the one that was deleted.
TEST_F(EventWriter, TheLogIsOpenedAnewAfterTheWarningBox) {
  host.PutFile(kLogPath, "old\r\n");
  host.SetDiskFree(1, 1, 10);
  host.OnBox([&](const BoxRecord&) {
    EXPECT_EQ(host.OpenFileCount(), 0u);
    host.DropFile(kLogPath);
  });
  quill.WriteEventToLogFile(u"after the box");
  EXPECT_EQ(LogBytes(), kHeader + EventLine("after the box"));
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

// A writer killed while it started the file leaves it empty; one made by hand
// may be too. Either is a new log.
TEST_F(EventWriter, AnEmptyExistingLogIsBegunWithItsHeader) {
  host.PutFile(kLogPath, "");
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(LogBytes(), kHeader + EventLine("x"));
}

// Where the free space cannot be asked (a share that is not there, a root
// that names no drive) nothing is known of it: no warning.
TEST_F(EventWriter, AFreeSpaceQueryThatFailsWarnsOfNothing) {
  host.SetDiskFreeQueryFails();
  quill.put_MaximumLogFileSize(1000);
  quill.WriteEventToLogFile(u"x");
  quill.EndLogFileEvents();
  EXPECT_EQ(Alerts(), Lines{"event 1"});
  EXPECT_EQ(quill.DiskFreeSpace(), 0);
}

}  // namespace
}  // namespace quillmark::test
