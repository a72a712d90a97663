/*
 * Checks the logger's properties apart from the writing itself: how an assigned log file name is
 * completed, what a new object returns, how the file's size and existence are read, and how free
 * drive space is worked out. A test sets up the state of the fake host, assigns properties and
 * compares what the logger gives back. Where it matters which platform call was made and with what
 * text, the host's journal is compared as well.
 */
#include <cstdint>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

TEST_F(QuillTest, LogFileNameIsQualifiedAgainstTheComponentFolder) {
  struct Case {
    Text folder;
    Text assigned;
    std::string stored;
  };
  const Case cases[] = {
      {u"C:\\App", u"", "C:\\App\\"},
      {u"C:\\App", u"app.log", "C:\\App\\app.log"},
      {u"C:\\App", u"logs\\app.log", "C:\\App\\logs\\app.log"},
      {u"C:\\App", u"C:\\logs\\app.log", "C:\\logs\\app.log"},
      {u"C:\\App", u"C:file.log", "C:\\App\\C:file.log"},
      {u"C:\\App", u"D:x\\y.log", "D:x\\y.log"},
      {u"C:\\App", u"C:/logs/app.log", "C:\\App\\C:/logs/app.log"},
      // Two backslashes first: a share, or a \\?\ or \\.\ name, as given.
      {u"C:\\App", u"\\\\server\\share\\app.log", "\\\\server\\share\\app.log"},
      {u"C:\\App", u"\\\\server", "\\\\server"},
      {u"C:\\App", u"\\\\?\\C:\\logs\\app.log", "\\\\?\\C:\\logs\\app.log"},
      {u"C:\\App", u"\\single\\app.log", "C:\\App\\\\single\\app.log"},
      {u"C:\\App", u" C:\\app.log", " C:\\app.log"},
      {u"C:\\App", u":\\", "C:\\App\\:\\"},  // the colon must come after the 1st character
      {u"C:\\App", u"x\\:", "C:\\App\\x\\:"},  // the backslash must come after the 2nd character
      {u"C:\\", u"app.log", "C:\\\\app.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.assigned));
    host.SetComponentFolder(c.folder);
    quill.put_LogFileName(c.assigned);
    EXPECT_EQ(Narrow(quill.get_LogFileName()), c.stored);
  }
}

TEST_F(QuillTest, ANewObjectStartsEmptyAndAsksTheOsNothingForExistence) {
  EXPECT_EQ(quill.get_LogFileName(), Text());
  EXPECT_EQ(quill.get_MaximumLogFileSize(), 0);
  EXPECT_EQ(quill.get_OverwriteLogFile(), AutomationFalse);
  EXPECT_EQ(quill.get_DoesLogFileExist(), AutomationFalse);
  // Compared before the size is read, so the claim covers the four getters above and not
  // get_SizeOfCurrentLogFile.
  EXPECT_TRUE(host.Journal().empty());
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 0);
}

TEST_F(QuillTest, ValuesAreStoredAsPassed) {
  // Neither the negative maximum nor the 1 is rejected or normalised, so code that uses these
  // values must cope with whatever was put.
  quill.put_MaximumLogFileSize(-5);
  quill.put_OverwriteLogFile(1);
  EXPECT_EQ(quill.get_MaximumLogFileSize(), -5);
  EXPECT_EQ(quill.get_OverwriteLogFile(), 1);
}

TEST_F(QuillTest, SizeOfCurrentLogFileIsMeasuredAtEveryRead) {
  host.PutFile(kLogPath, std::string(1234, 'x'));
  quill.put_LogFileName(kLogPath);
  EXPECT_EQ(quill.get_DoesLogFileExist(), AutomationTrue);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 1234);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 1234);

  // The name is not assigned again after the file goes, so a size or existence remembered from an
  // earlier read would show here. A missing file reads as 0, not as an error.
  host.RemoveFile(kLogPath);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 0);
  EXPECT_EQ(quill.get_DoesLogFileExist(), AutomationFalse);
}

TEST_F(QuillTest, SizeOfCurrentLogFileHoldsALogBeyond2GiBAsTheLargestValue) {
  host.PutFile(kLogPath, "x");
  // 3 << 30 is 3221225472, which cut to 32 bits would read as -1073741824. The one-byte file
  // merely reports this length.
  host.SetReportedLength(kLogPath, int64_t{3} << 30);
  quill.put_LogFileName(kLogPath);
  EXPECT_EQ(quill.get_SizeOfCurrentLogFile(), 2147483647);
}

TEST_F(QuillTest, DoesLogFileExistIsFalseForAFolder) {
  host.AddFolder(u"C:\\App\\logs");
  // The path is registered as a folder and as a file, so False cannot be put down to nothing being
  // stored there.
  host.PutFile(u"C:\\App\\logs", "");
  quill.put_LogFileName(u"logs");
  EXPECT_EQ(quill.get_DoesLogFileExist(), AutomationFalse);
}

TEST_F(QuillTest, DiskFreeSpaceAsksForTheRootOfTheLogFileNamesFirstCharacter) {
  struct Case {
    Text folder;
    const Text* assigned;  // null: never assigned
    std::string root;
  };
  const Text onD = u"D:\\logs\\a.log", leadingSpace = u" C:\\app.log", relative = u"app.log";
  const Text longForm = u"\\\\?\\D:\\logs\\a.log", deviceForm = u"\\\\.\\e:\\a.log";
  const Text longShare = u"\\\\?\\UNC\\srv\\logs\\a.log", share = u"\\\\srv\\logs\\deep\\a.log";
  const Text volume = u"\\\\?\\Volume{0b1c}\\a.log", bareServer = u"\\\\srv";
  const Case cases[] = {
      {u"C:\\App", &onD, "D:\\"},
      {u"C:\\App", nullptr, "C:\\"},
      {u"C:\\App", &leadingSpace, ":\\"},
      // The volume that holds the log, whatever the form of its name.
      {u"C:\\App", &longForm, "D:\\"},
      {u"C:\\App", &deviceForm, "e:\\"},
      {u"C:\\App", &longShare, "\\\\srv\\logs\\"},
      {u"C:\\App", &share, "\\\\srv\\logs\\"},
      {u"C:\\App", &volume, "\\\\?\\Volume{0b1c}\\"},
      {u"C:\\App", &bareServer, "\\\\srv\\"},
      {u"\\\\server\\share\\App", &relative, "\\\\server\\share\\"},
  };
  for (const Case& c : cases) {
    // The null case needs a logger whose name was never assigned, and a new journal holds just the
    // one query of its case.
    FakeHost fresh;
    fresh.SetComponentFolder(c.folder);
    Quill logger(fresh, fresh);
    if (c.assigned != nullptr) logger.put_LogFileName(*c.assigned);
    SCOPED_TRACE(Narrow(logger.get_LogFileName()));
    // The failing query still records the root it was asked for, so one call checks both the root
    // and the 0 returned on failure.
    fresh.SetDiskFreeQueryFails();
    EXPECT_EQ(logger.DiskFreeSpace(), 0);
    EXPECT_EQ(fresh.Journal(), Lines{"diskfree " + c.root});
  }
}

TEST_F(QuillTest, DiskFreeSpaceIsTheClusterProductClampedTo32Bits) {
  struct Case {
    uint32_t sectorsPerCluster, bytesPerSector, freeClusters;
    int32_t expected;
  };
  // 8 x 512 x 1000 is 4096000 and fits; 2 x 1 x 1073741824 is 2147483648, one past the limit, and
  // gives 2147483647. The three largest factors multiply to nearly 2^96, beyond even 64 bits, and
  // must still end at the limit.
  const Case cases[] = {
      {8, 512, 1000, 4096000},
      {0, 512, 1000, 0},
      {1, 1, 2147483647u, 2147483647},
      {1, 1, 2147483648u, 2147483647},
      {2, 1, 1073741824u, 2147483647},
      {8, 512, 19000000, 2147483647},  // about 77 GB free
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 2147483647},
      {1, 0x80000000u, 1, 2147483647},  // a figure beyond 31 bits is not negative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sectorsPerCluster << " x " << c.bytesPerSector << " x " << c.freeClusters);
    host.SetDiskFree(c.sectorsPerCluster, c.bytesPerSector, c.freeClusters);
    EXPECT_EQ(quill.DiskFreeSpace(), c.expected);
  }
}

}  // namespace
}  // namespace quillmark::test
