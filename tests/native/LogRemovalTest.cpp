#include "TestSupport.h"

namespace quillmark::test {
namespace {

TEST_F(QuillTest, DeleteLogFileWithANeverAssignedNameAlertsAndAsksTheOsNothing) {
  quill.DeleteLogFile();
  EXPECT_EQ(host.Journal(), (Lines{"sound 48", StandardBoxEntry("Device I/O Error!",
                                                                "Can't delete logfile, no logfile name specified!")}));
}

TEST_F(QuillTest, DeleteLogFileOfAnEmptyAssignedNameAsksForTheFolderAndShowsTheSilentNotice) {
  quill.put_LogFileName(u"");
  quill.DeleteLogFile();
  EXPECT_EQ(host.Journal(),
            (Lines{"delete C:\\App\\", BoxEntry(64, "Unable to delete file C:\\App\\ or file not found!")}));
}

TEST_F(QuillTest, DeleteLogFileRemovesSilentlyThenNoticesTheSecondTime) {
  host.PutFile(kLogPath, "old\r\n");
  quill.put_LogFileName(kLogPath);
  quill.DeleteLogFile();
  EXPECT_EQ(host.Journal(), Lines{"delete " + kLogPathAnsi});
  EXPECT_EQ(quill.get_DoesLogFileExist(), AutomationFalse);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 0);

  host.ClearJournal();
  quill.DeleteLogFile();
  EXPECT_EQ(host.Journal(), (Lines{"delete " + kLogPathAnsi,
                                   BoxEntry(64, "Unable to delete file " + kLogPathAnsi + " or file not found!")}));
}

TEST_F(QuillTest, DeleteLogFileOfAReadOnlyLogGivesTheSameNotice) {
  host.PutFile(kLogPath, "old\r\n");
  host.SetReadOnly(kLogPath);
  quill.put_LogFileName(kLogPath);
  quill.DeleteLogFile();
  EXPECT_EQ(host.JournalOf({"sound", "box"}),
            Lines{BoxEntry(64, "Unable to delete file " + kLogPathAnsi + " or file not found!")});
  EXPECT_TRUE(host.HasFile(kLogPath));
}

}  // namespace
}  // namespace quillmark::test
