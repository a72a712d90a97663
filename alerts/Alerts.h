// alerts/: how the component speaks to the user. Alerts.* (here) makes the
// box, the sound or the silent record of each alert; EventLogText.* cuts a
// silent alert's text as the event log takes it. alerts/win32/ shows the
// box and plays the sound (User.*) and writes the event log's record
// (AlertRecord.*, the message table AlertMessages.mc, the calls a test can
// replace in EventLogCalls.h).
//
// The one way the component speaks to the user: the exclamation sound and a
// modal box whose caption names the component and its version. Where an
// administrator set Alerts = Silent, neither: the alert goes to the event
// log and the debugger's output, and the call goes on at once.
#pragma once

#include <cstdint>

#include "collector/CentralLog.h"
#include "host/HostServices.h"
#include "host/Text.h"

namespace quillmark {

class Alerts {
 public:
  // A silent alert is also copied to `central` when there is one.
  Alerts(HostServices& host, AlertMode mode, CentralLog* central = nullptr) noexcept
      : host_(host), mode_(mode), central_(central) {}

  // The system exclamation sound. Its result is not looked at.
  void SoundAlert();
  // "Quillmark.dll version 1.1.1 - ...", with the version read afresh each time.
  Text BuildAlertCaption();
  // One modal box with the text, the style and the caption.
  void ShowAlert(const Text& text, int32_t style);
  // Sound, then the stop box with the standard text.
  void StandardAlert(const Text& heading, const Text& detail);

 private:
  HostServices& host_;
  AlertMode mode_;
  CentralLog* central_;
};

// heading CR LF detail CR LF advice line, with no line break after the advice.
Text StandardAlertText(const Text& heading, const Text& detail);

// A name (a path) as an alert shows it: a control character (C0, DEL, C1) or
// a direction override would lay other text into the box or cut it, so each
// shows as <U+XXXX>, which no file name can hold.
Text VisibleName(const Text& name);

}  // namespace quillmark
