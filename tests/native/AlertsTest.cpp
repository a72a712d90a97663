#include "alerts/Alerts.h"

#include "TestSupport.h"

namespace quillmark::test {
namespace {

TEST(Alerts, StandardAlertSoundsThenShowsTheStopBoxWithNoBreakAfterTheAdvice) {
  FakeHost host;
  Alerts(host, AlertMode::Box).StandardAlert(u"Error!", u"Something failed");
  EXPECT_EQ(host.Journal(),
            (Lines{"sound 48", "box 16 " + kCaption + " | Error!\r\nSomething failed\r\n" + kAdvice}));
}

// Unattended: no sound and no box, the same caption, text and style in the
// record instead.
TEST(Alerts, SilentAlertsAreRecordedWithTheirStyleInsteadOfShown) {
  FakeHost host;
  Alerts silent(host, AlertMode::Silent);
  silent.StandardAlert(u"Error!", u"Something failed");
  silent.SoundAlert();
  silent.ShowAlert(u"Unable to delete file x or file not found!", InformationBox);
  EXPECT_EQ(host.Journal(), (Lines{"record 16 " + kCaption + " | Error!\r\nSomething failed\r\n" + kAdvice,
                                   "record 64 " + kCaption + " | Unable to delete file x or file not found!"}));
  EXPECT_TRUE(host.Boxes().empty());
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
    EXPECT_EQ(Narrow(Alerts(host, AlertMode::Box).BuildAlertCaption()), c.caption);
  }
  EXPECT_EQ(host.VersionReads(), 3);
}

TEST(Alerts, StandardAlertTextJoinsHeadingDetailAndAdvice) {
  EXPECT_EQ(Narrow(StandardAlertText(u"", u"")), "\r\n\r\n" + kAdvice);
  EXPECT_EQ(Narrow(StandardAlertText(u"H", u"D\r\nE")), "H\r\nD\r\nE\r\n" + kAdvice);
}

TEST(Alerts, ANameShowsItsControlCharactersAndDirectionOverridesAsCodes) {
  struct Case {
    Text name;
    std::string shown;
  };
  const Case cases[] = {
      {u"C:\\plain name.log", "C:\\plain name.log"},
      {u"a\r\nb", "a<U+000D><U+000A>b"},
      {Text(u"a\0b", 3), "a<U+0000>b"},
      {u"\x1f\x7f\x80\x9f\xa0", "<U+001F><U+007F><U+0080><U+009F>\xa0"},
      {u"x\u202Egol.exe", "x<U+202E>gol.exe"},
      {u"\u200E\u200F\u2066\u2069\u061C", "<U+200E><U+200F><U+2066><U+2069><U+061C>"},
      {u"caf\u00e9 \u221e", "caf\xe9 ?"},  // the box keeps what is not a control
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(VisibleName(c.name)), c.shown);
}

}  // namespace
}  // namespace quillmark::test
