/*
 * Makes log writes fail and checks what follows: a sound, the event that hands the error number to
 * the host's handler, then a box with a heading, and no file left open. Failures come from faults
 * injected through the wrapping host or from conditions of the fake host, such as a full disk or a
 * folder in the file's place. The handler runs in the middle of this sequence and can change what
 * the box says.
 */
#include <cstdint>
#include <optional>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

using WriteFailure = LogTest;

TEST_F(WriteFailure, EachNumberIsReportedWithItsHeadingAndOnlyOthersTakeTheHandlersStore) {
  struct Case {
    int32_t number;
    std::optional<int16_t> handlerStores;
    std::string heading;
  };
  // 57, 61 and 75 have headings of their own, so the handler's 0 changes nothing. For the others
  // the heading shows the number as the handler left it: 53 becomes 0 or stays 53, and 32767
  // becomes 12.
  const Case cases[] = {
      {57, 0, "Device I/O Error!"},
      {61, 0, "Disk is Full!"},
      {75, 0, "Path/File Error!"},
      {53, 0, "Run Time Error Number 0 occurred."},
      {53, std::nullopt, "Run Time Error Number 53 occurred."},
      {-5, std::nullopt, "Run Time Error Number -5 occurred."},
      {32767, 12, "Run Time Error Number 12 occurred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    FakeHost fresh;
    FaultyHost freshFaults(fresh);
    Quill logger(freshFaults, fresh);
    logger.put_LogFileName(u"a.log");
    fresh.OnEvent([&](QuillEvent event, int16_t* number) {
      ASSERT_EQ(event, QuillEvent::ErrorWritingToLogFile);
      ASSERT_NE(number, nullptr);
      // No file may be open while the handler runs, since it may call the logger again.
      EXPECT_EQ(fresh.OpenFileCount(), 0u);
      if (c.handlerStores) *number = *c.handlerStores;
    });
    freshFaults.InjectFault(SeamCall::OpenLog, 1, c.number, FaultMode::Once);
    EXPECT_NO_THROW(logger.WriteEventToLogFile(u"x"));
    EXPECT_EQ(fresh.JournalOf({"sound", "event", "box"}),
              (Lines{"sound 48", "event 2 " + std::to_string(c.number), FailureBoxEntry(c.heading)}));
  }
}

TEST_F(WriteFailure, DiskFullWhilePrintingClosesTheFileAndTheNextWriteSucceeds) {
  host.PutFile(kLogPath, "old\r\n");
  quill.put_OverwriteLogFile(AutomationTrue);
  // The 20 bytes take "Quillmark Logfile st", so the fault strikes inside the header, after the
  // old content has been truncated.
  host.SetDiskSpaceLeft(20);
  EXPECT_NO_THROW(quill.WriteEventToLogFile(u"x"));
  EXPECT_EQ(Alerts(), (Lines{"sound 48", "event 2 61", FailureBoxEntry("Disk is Full!")}));
  EXPECT_EQ(host.OpenFileCount(), 0u);
  // The request to overwrite outlives the failed write. That is why the next write truncates the
  // partial header and begins the log anew instead of appending to it.
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationTrue);
  // The truncated file keeps what fitted of the header.
  EXPECT_EQ(LogBytes(), kHeader.substr(0, 20));

  host.SetDiskSpaceLeft(std::nullopt);
  quill.WriteEventToLogFile(u"y");
  EXPECT_EQ(LogBytes(), kHeader + EventLine("y"));
}

TEST_F(WriteFailure, TheBoxNamesTheLogFileAsTheHandlerLeftIt) {
  // The failure concerned a.log, but the box text is put together after the event and so reads the
  // new name.
  host.OnEvent([&](QuillEvent, int16_t*) { quill.put_LogFileName(u"other.log"); });
  faults.InjectFault(SeamCall::OpenLog, 1, 75, FaultMode::Once);
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(host.JournalOf({"box"}), Lines{FailureBoxEntry("Path/File Error!", "C:\\App\\other.log")});
}

TEST_F(WriteFailure, TheHeadingIsChosenBeforeTheHandlerRunsAnInnerFailingWrite) {
  int depth = 0;
  host.OnEvent([&](QuillEvent, int16_t*) {
    // Without this guard the inner failure would raise the event again and start yet another
    // failing write, without end.
    if (depth++ != 0) return;
    faults.InjectFault(SeamCall::OpenLog, 1, 53, FaultMode::Once);
    quill.WriteEventToLogFile(u"inner");
  });
  faults.InjectFault(SeamCall::OpenLog, 1, 61, FaultMode::Once);
  quill.WriteEventToLogFile(u"outer");
  // The inner write completes its whole alert, box included, before the outer box appears. The
  // outer heading still belongs to 61, so the inner 53 has not replaced it.
  EXPECT_EQ(Alerts(), (Lines{"sound 48", "event 2 61", "sound 48", "event 2 53",
                             FailureBoxEntry("Run Time Error Number 53 occurred."), FailureBoxEntry("Disk is Full!")}));
}

TEST_F(WriteFailure, ANumberBeyond16BitsLeavesTheCallAsOverflowWithoutAnyAlert) {
  host.PutFile(kLogPath, "old\r\n");
  // 40000 exceeds 32767, the most the handler's 16-bit number can hold, so error 6 goes to the
  // caller before any sound or event. The fault strikes while printing, so the file is open by
  // then and must still be closed.
  faults.InjectFault(SeamCall::PrintLine, 1, 40000, FaultMode::Once);
  try {
    quill.WriteEventToLogFile(u"x");
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.Number(), 6);
  }
  EXPECT_EQ(Alerts(), Lines{});
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

TEST_F(WriteFailure, ALowSpaceWriteThatFailsShowsTwoAlertsEachWithItsSound) {
  // 1 x 1 x 10 leaves 10 bytes free, which brings the warning. It does not stop the write, which
  // then fails on the folder with 75.
  host.SetDiskFree(1, 1, 10);
  host.AddFolder(kLogPath);
  quill.WriteEventToLogFile(u"x");
  EXPECT_EQ(Alerts(), (Lines{"sound 48", StandardBoxEntry("Warning!", "Free drive space is getting low!"),
                             "sound 48", "event 2 75", FailureBoxEntry("Path/File Error!")}));
}

TEST_F(WriteFailure, AMissingFolderIsReportedWithItsNumber) {
  host.AddMissingFolder(u"C:\\App\\nope");
  quill.put_LogFileName(u"nope\\a.log");
  quill.WriteEventToLogFile(u"x");
  // 76 has no heading of its own, so the number itself appears. The write does not create the
  // missing folder.
  EXPECT_EQ(Alerts(), (Lines{"sound 48", "event 2 76",
                             FailureBoxEntry("Run Time Error Number 76 occurred.", "C:\\App\\nope\\a.log")}));
  EXPECT_FALSE(host.HasFile(u"C:\\App\\nope\\a.log"));
}

}  // namespace
}  // namespace quillmark::test
