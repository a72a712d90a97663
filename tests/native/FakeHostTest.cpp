// The fake stands in for the platform in every other test, so the platform
// behaviour the core leans on is pinned down here.
#include "TestSupport.h"

namespace quillmark::test {
namespace {

int32_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& error) {
    return error.Number();
  }
  return 0;
}

TEST(FakeHost, FileErrorsCarryThePlatformNumbers) {
  FakeHost host;
  host.AddFolder(u"C:\\Logs");
  host.AddMissingFolder(u"C:\\Nope");
  EXPECT_EQ(ErrorOf([&] { host.Close(1); }), 52);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"C:\\missing.log"); }), 53);
  EXPECT_EQ(ErrorOf([&] { host.OpenLog(1, u"C:\\Logs"); }), 75);
  EXPECT_EQ(ErrorOf([&] { host.OpenLog(1, u"C:\\Nope\\a.log"); }), 76);
  EXPECT_EQ(ErrorOf([&] { host.OpenLog(1, u"C:\\App\\"); }), 52);
  EXPECT_EQ(host.OpenFileCount(), 0u);
  EXPECT_FALSE(host.ProbeFileForReading(u"C:\\Logs"));
}

TEST(FakeHost, FaultsHitTheNthCallOnceOrFromThenOn) {
  FakeHost host;
  host.PutFile(u"f", "x");
  host.InjectFault(FileOperation::FileLength, 2, 57, FaultMode::Once);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 0);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 57);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 0);
  host.InjectFault(FileOperation::FileLength, 2, 70, FaultMode::FromThenOn);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 0);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 70);
  EXPECT_EQ(ErrorOf([&] { host.FileLength(u"f"); }), 70);
  EXPECT_EQ(host.FaultsHit(), 3);
}

TEST(FakeHost, AFailingCloseStillReleasesTheNumber) {
  FakeHost host;
  host.OpenLog(host.FreeFileNumber(), u"f");
  host.InjectFault(FileOperation::Close, 1, 57, FaultMode::Once);
  EXPECT_EQ(ErrorOf([&] { host.Close(1); }), 57);
  EXPECT_EQ(host.OpenFileCount(), 0u);
}

TEST(FakeHost, DiskFullKeepsThePartOfTheLineThatFits) {
  FakeHost host;
  host.SetDiskSpaceLeft(8);
  host.OpenLog(1, u"f");
  host.PrintLine(1, u"abc");
  EXPECT_EQ(ErrorOf([&] { host.PrintLine(1, u"defgh"); }), 61);
  EXPECT_EQ(ErrorOf([&] { host.PrintLine(1, u"i"); }), 61);
  host.Close(1);
  EXPECT_EQ(host.FileBytes(u"f"), "abc\r\ndef");
}

TEST(FakeHost, ProfileReadsCutAsThePlatformDoes) {
  FakeHost host;
  const Text file = u"C:\\s.ini";
  const Text sectionA = u"a", sectionB = u"b", key = u"k", value = u"0123456789";
  host.WritePrivateProfileStringA(&sectionA, &key, &value, file);
  host.WritePrivateProfileStringA(&sectionB, &key, &value, file);
  Text got;
  EXPECT_EQ(host.GetPrivateProfileStringA(&sectionA, &key, u"", got, 11, file), 10);
  EXPECT_EQ(got, value);
  EXPECT_EQ(host.GetPrivateProfileStringA(&sectionA, &key, u"", got, 10, file), 9);
  EXPECT_EQ(got, u"012345678");
  EXPECT_EQ(host.GetPrivateProfileStringA(nullptr, nullptr, u"", got, 5, file), 4);
  EXPECT_EQ(got, Text(u"a\0b\0", 4));
  EXPECT_EQ(host.GetPrivateProfileStringA(nullptr, nullptr, u"", got, 4, file), 2);
  EXPECT_EQ(got, Text(u"a\0", 2));

  host.WritePrivateProfileStringA(&sectionA, &key, nullptr, file);  // null value: key gone
  EXPECT_EQ(host.GetPrivateProfileStringA(&sectionA, &key, u"d", got, 127, file), 1);
  EXPECT_EQ(got, u"d");
  host.WritePrivateProfileStringA(&sectionB, nullptr, nullptr, file);  // null key: section gone
  EXPECT_EQ(host.GetPrivateProfileStringA(nullptr, nullptr, u"", got, 127, file), 2);
  EXPECT_EQ(got, Text(u"a\0", 2));
}

}  // namespace
}  // namespace quillmark::test
