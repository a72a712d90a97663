#include "TestSupport.h"

namespace quillmark::test {
namespace {

using EndMarker = LogTest;

const std::string kMarker = "\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n";

TEST_F(EndMarker, AppendsEmptyLineMarkerAndEmptyLineWithoutAnyEvent) {
  host.PutFile(kLogPath, kHeader + EventLine("a"));
  quill.EndLogFileEvents();
  EXPECT_EQ(LogBytes(), kHeader + EventLine("a") + kMarker);
  EXPECT_EQ(Alerts(), Lines{});
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

TEST_F(EndMarker, TwoMarkersInARowAndAnEventAfterThemContinueTheFile) {
  host.PutFile(kLogPath, EventLine("a"));
  quill.EndLogFileEvents();
  quill.EndLogFileEvents();
  quill.WriteEventToLogFile(u"b");
  EXPECT_EQ(LogBytes(), EventLine("a") + kMarker + kMarker + EventLine("b"));
}

TEST_F(EndMarker, AMissingLogIsAlertedAndNotCreated) {
  struct Case {
    bool assigned;
    std::string detail;
  };
  for (const Case& c : {Case{true, "Unable to close C:\\App\\a.log, file not found!"},
                        Case{false, "Unable to close , file not found!"}}) {
    FakeHost fresh;
    Quill logger(fresh, fresh);
    if (c.assigned) logger.put_LogFileName(u"a.log");
    EXPECT_NO_THROW(logger.EndLogFileEvents());
    EXPECT_EQ(fresh.JournalOf({"sound", "event", "box", "open-log"}),
              (Lines{"sound 48", StandardBoxEntry("Device I/O Error!", c.detail)}));
    EXPECT_FALSE(fresh.HasFile(kLogPath));
  }
}

TEST_F(EndMarker, AMaximumStillZeroNeverWarnsAndIsNotDefaulted) {
  host.PutFile(kLogPath, "");
  host.SetDiskFree(1, 1, 10);
  quill.EndLogFileEvents();
  EXPECT_EQ(Alerts(), Lines{});
  EXPECT_EQ(quill.get_MaximumLogFileSize(), 0);
  EXPECT_EQ(LogBytes(), kMarker);
}

TEST_F(EndMarker, LowSpaceBelowASetMaximumWarnsWithItsOwnTextThenWrites) {
  host.PutFile(kLogPath, "");
  host.SetDiskFree(1, 1, 10);
  quill.put_MaximumLogFileSize(11);
  quill.EndLogFileEvents();
  EXPECT_EQ(host.JournalOf({"sound", "box", "print"}),
            (Lines{"sound 48", StandardBoxEntry("Warning!", "Free drive space is low!"),
                   "print 1 \r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n"}));
}

TEST_F(EndMarker, AFailedAppendIsReportedAsAFailedWrite) {
  host.PutFile(kLogPath, "");
  host.SetDiskSpaceLeft(0);
  std::size_t openDuringHandler = 1;
  host.OnEvent([&](QuillEvent, int16_t*) { openDuringHandler = host.OpenFileCount(); });
  quill.EndLogFileEvents();
  EXPECT_EQ(openDuringHandler, 0u);
  EXPECT_EQ(Alerts(), (Lines{"sound 48", "event 2 61", FailureBoxEntry("Disk is Full!")}));
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

}  // namespace
}  // namespace quillmark::test
