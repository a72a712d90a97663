#include "alerts/Alerts.h"

#include <string>

namespace quillmark {

namespace {

constexpr char16_t kCaptionStart[] = u"Quillmark.dll version ";
constexpr char16_t kCaptionNotice[] = u" - application event logging component";
constexpr char16_t kAdviceLine[] = u"Please consult the author of the application for any assistance.";
constexpr char16_t kLineBreak[] = u"\r\n";

}  // namespace

void Alerts::SoundAlert() {
  if (mode_ == AlertMode::Box) host_.PlayAlertSound(ExclamationSound);
}

Text Alerts::BuildAlertCaption() {
  const ComponentVersion version = host_.ComponentVersionNumbers();
  return kCaptionStart + DecimalText(version.Major) + u"." + DecimalText(version.Minor) + u"." +
         DecimalText(version.Revision) + kCaptionNotice;
}

void Alerts::ShowAlert(const Text& text, int32_t style) {
  const Text caption = BuildAlertCaption();
  // Unattended: nobody dismisses anything, and the call goes on as if the
  // box had been dismissed.
  if (mode_ == AlertMode::Silent) {
    host_.RecordAlert(caption, text, style);
    if (central_ != nullptr) central_->Alert(caption, text, style);
    return;
  }
  host_.ShowBox(caption, text, style);
}

void Alerts::StandardAlert(const Text& heading, const Text& detail) {
  SoundAlert();
  ShowAlert(StandardAlertText(heading, detail), CriticalBox);
}

Text StandardAlertText(const Text& heading, const Text& detail) {
  return heading + kLineBreak + detail + kLineBreak + kAdviceLine;
}

namespace {

bool Hidden(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

Text VisibleName(const Text& name) {
  Text shown;
  shown.reserve(name.size());
  for (const char16_t c : name) {
    if (!Hidden(c)) {
      shown.push_back(c);
      continue;
    }
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    shown += u"<U+";
    for (int shift = 12; shift >= 0; shift -= 4) shown.push_back(kDigits[(c >> shift) & 0xF]);
    shown += u">";
  }
  return shown;
}

}  // namespace quillmark
