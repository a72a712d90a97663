// A disk that fills after any byte of a write: the model's disk space runs
// out at each byte in turn. The bytes that fit stay in the file, as a real
// full disk leaves them, and the call reports 61 with the file closed.
#include <optional>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

struct Scenario {
  const char* name;
  std::optional<std::string> before;  // the log's bytes before the call; none: missing
  int32_t maximum;
  bool endMarker;
  bool truncates;
  std::string written;  // what a successful call adds
};

const std::string kMarker = "\r\nQuillmark Logfile ended 10:15:02 12/21/1997\r\n\r\n";

const Scenario kScenarios[] = {
    {"new file", std::nullopt, 0, false, true, kHeader + EventLine("x")},
    {"append", std::string("old\r\n"), 0, false, false, EventLine("x")},
    {"restart beyond the maximum", std::string("old\r\n"), 4, false, true, kHeader + EventLine("x")},
    {"end marker", std::string("old\r\n"), 0, true, false, kMarker},
};

TEST(DiskFull, ADiskThatFillsAfterAnyByteLeavesThePartThatFitted) {
  for (const Scenario& s : kScenarios) {
    const std::string kept = s.truncates ? std::string() : s.before.value_or("");
    for (std::size_t space = 0; space <= s.written.size(); ++space) {
      SCOPED_TRACE(::testing::Message() << s.name << ", " << space << " bytes free");
      FakeHost host;
      Quill quill(host, host);
      quill.put_LogFileName(kLogPath);
      quill.put_MaximumLogFileSize(s.maximum);
      if (s.before) host.PutFile(kLogPath, *s.before);
      host.SetDiskSpaceLeft(space);
      if (s.endMarker) {
        ASSERT_NO_THROW(quill.EndLogFileEvents());
      } else {
        ASSERT_NO_THROW(quill.WriteEventToLogFile(u"x"));
      }
      EXPECT_EQ(host.OpenFileCount(), 0u);
      EXPECT_EQ(host.FileBytes(kLogPath), kept + s.written.substr(0, space));
      if (space == s.written.size()) continue;
      EXPECT_EQ(host.JournalOf({"sound", "event", "box"}),
                (Lines{"sound 48", "event 2 61", FailureBoxEntry("Disk is Full!")}));
    }
  }
}

}  // namespace
}  // namespace quillmark::test
