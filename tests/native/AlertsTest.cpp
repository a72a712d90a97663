#include "host/Alerts.h"

#include "TestSupport.h"

namespace quillmark::test {
namespace {

TEST(Alerts, StandardAlertSoundsThenShowsTheStopBoxWithNoBreakAfterTheAdvice) {
  FakeHost host;
  StandardAlert(host, u"Error!", u"Something failed");
  EXPECT_EQ(host.Journal(),
            (Lines{"sound 48", "box 16 " + kCaption + " | Error!\r\nSomething failed\r\n" + kAdvice}));
}

TEST(Alerts, CaptionReadsTheVersionAfreshAndWritesSignedDecimals) {
  struct Case {
    ComponentVersion version;
    std::string caption;
  };
  const Case cases[] = {
      {{1, 1, 1}, "Quillmark.dll version 1.1.1 - application event logging component"},
      {{-3, 0, 32767}, "Quillmark.dll version -3.0.32767 - application event logging component"},
      {{10, -32768, 7}, "Quillmark.dll version 10.-32768.7 - application event logging component"},
  };
  FakeHost host;
  for (const Case& c : cases) {
    host.SetVersion(c.version);
    EXPECT_EQ(Narrow(BuildAlertCaption(host)), c.caption);
  }
  EXPECT_EQ(host.VersionReads(), 3);
}

TEST(Alerts, StandardAlertTextJoinsHeadingDetailAndAdvice) {
  EXPECT_EQ(Narrow(StandardAlertText(u"", u"")), "\r\n\r\n" + kAdvice);
  EXPECT_EQ(Narrow(StandardAlertText(u"H", u"D\r\nE")), "H\r\nD\r\nE\r\n" + kAdvice);
}

}  // namespace
}  // namespace quillmark::test
