#include "TestSupport.h"

namespace quillmark::test {
namespace {

using PathOperations = QuillTest;

TEST_F(PathOperations, StripPathGivesWhatFollowsTheLastBackslash) {
  struct Case {
    Text path;
    Text result;
  };
  const Case cases[] = {
      {u"C:\\Data\\report.txt", u"report.txt"},
      {u"report.txt", u"report.txt"},
      {u"C:\\Data/sub/report.txt", u"Data/sub/report.txt"},
      {u"\\\\server\\share\\report.txt", u"report.txt"},
      {u"C:report.txt", u"C:report.txt"},
      {u"C:\\Data\\", u""},
      {u" C:\\Data\\ report.txt ", u" report.txt "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path.substr(0, 40)));
    host.PutFile(c.path, "x");
    EXPECT_EQ(quill.StripPath(c.path), c.result);
  }
  EXPECT_EQ(host.JournalOf({"sound", "box"}), Lines{});
}

TEST_F(PathOperations, StripPathOfNoExistingFileAlertsAndGivesEmptyText) {
  struct Case {
    Text path;
    std::string detail;
  };
  host.AddFolder(u"C:\\Data");
  host.PutFile(u"C:\\Data", "");
  for (const Case& c : {Case{u"C:\\missing.txt", "Cannot find file C:\\missing.txt, function StripPath aborted!"},
                        Case{u"", "Cannot find file , function StripPath aborted!"},
                        Case{u"C:\\Data", "Cannot find file C:\\Data, function StripPath aborted!"}}) {
    host.ClearJournal();
    EXPECT_EQ(quill.StripPath(c.path), Text());
    EXPECT_EQ(host.JournalOf({"sound", "box"}), (Lines{"sound 48", StandardBoxEntry("Error!", c.detail)}));
  }
}

TEST_F(PathOperations, DeleteToRecycleBinHandsTheShellTheNameAsGiven) {
  host.PutFile(u"report.txt", "x");
  EXPECT_EQ(quill.DeleteToRecycleBin(u"report.txt"), AutomationTrue);
  EXPECT_EQ(host.JournalOf({"recycle", "sound", "box"}), Lines{"recycle report.txt"});
  EXPECT_FALSE(host.HasFile(u"report.txt"));
}

TEST_F(PathOperations, DeleteToRecycleBinIsTrueOnlyWhenTheShellReturnsZero) {
  for (const int32_t result : {0, 2, 32, -1}) {
    SCOPED_TRACE(result);
    host.SetShellResult(result);
    host.PutFile(kLogPath, "x");
    EXPECT_EQ(quill.DeleteToRecycleBin(kLogPath), result == 0 ? AutomationTrue : AutomationFalse);
  }
  EXPECT_EQ(host.JournalOf({"sound", "box"}), Lines{});
}

TEST_F(PathOperations, DeleteToRecycleBinOfNoExistingFileAlertsAndLeavesTheShellAlone) {
  for (const Text& name : {Text(u"C:\\missing.txt"), Text()}) {
    host.ClearJournal();
    EXPECT_EQ(quill.DeleteToRecycleBin(name), AutomationFalse);
    EXPECT_EQ(host.JournalOf({"sound", "box", "recycle"}),
              (Lines{"sound 48", StandardBoxEntry("Error!", "Cannot delete a file that doesn't exist, function "
                                                            "DeleteToRecycleBin aborted!")}));
  }
}

}  // namespace
}  // namespace quillmark::test
