#include "host/Alerts.h"

#include <string>

namespace quillmark {

namespace {

constexpr char16_t kCaptionStart[] = u"Quillmark.dll version ";
constexpr char16_t kCaptionNotice[] = u" - application event logging component";
constexpr char16_t kAdviceLine[] = u"Please consult the author of the application for any assistance.";
constexpr char16_t kLineBreak[] = u"\r\n";

}  // namespace

void SoundAlert(HostServices& host) { host.MessageBeep(MB_ICONEXCLAMATION_SOUND); }

Text BuildAlertCaption(HostServices& host) {
  const ComponentVersion version = host.ComponentVersionNumbers();
  return kCaptionStart + DecimalText(version.Major) + u"." + DecimalText(version.Minor) + u"." +
         DecimalText(version.Revision) + kCaptionNotice;
}

void ShowAlert(HostServices& host, const Text& text, int32_t style, const Text& caption) {
  host.MessageBoxA(text, style, caption);
}

Text StandardAlertText(const Text& heading, const Text& detail) {
  return heading + kLineBreak + detail + kLineBreak + kAdviceLine;
}

void StandardAlert(HostServices& host, const Text& heading, const Text& detail) {
  SoundAlert(host);
  const Text caption = BuildAlertCaption(host);
  const Text text = StandardAlertText(heading, detail);
  ShowAlert(host, text, MB_STYLE_CRITICAL, caption);
}

Text DecimalText(int32_t number) {
  const std::string digits = std::to_string(number);
  return Text(digits.begin(), digits.end());
}

}  // namespace quillmark
