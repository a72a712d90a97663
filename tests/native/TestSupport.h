// What the native tests share: a logger object on a fake host, and the texts
// of the alerts as the journal shows them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doubles/FakeHost.h"
#include "tests/doubles/FaultyHost.h"
#include "logger/Quill.h"

namespace quillmark::test {

using Lines = std::vector<std::string>;

inline const std::string kCaption = "Quillmark.dll version 1.1.1 - application event logging component";
inline const std::string kAdvice = "Please consult the author of the application for any assistance.";
inline const Text kLogPath = u"C:\\App\\a.log";
inline const std::string kLogPathAnsi = "C:\\App\\a.log";

inline std::string Narrow(const Text& text) { return AnsiBytes(text); }

// The journal entry of a box.
inline std::string BoxEntry(int style, const std::string& text) {
  return "box " + std::to_string(style) + " " + kCaption + " | " + text;
}

inline std::string StandardBoxEntry(const std::string& heading, const std::string& detail) {
  return BoxEntry(16, heading + "\r\n" + detail + "\r\n" + kAdvice);
}

inline std::string FailureBoxEntry(const std::string& heading, const std::string& logPath = kLogPathAnsi) {
  return StandardBoxEntry(heading, "Unable to open " + logPath + " on the local drive.");
}

// A logger on the fake host, with faults injected through `faults`.
class QuillTest : public ::testing::Test {
 protected:
  FakeHost host;
  FaultyHost faults{host};
  Quill quill{faults, host};

  // The sounds, events and boxes of the journal, in order.
  Lines Alerts() const { return host.JournalOf({"sound", "event", "box"}); }
};

// A logger whose LogFileName is C:\App\a.log, with fixed time and date texts.
class LogTest : public QuillTest {
 protected:
  void SetUp() override {
    host.SetTimeText(u"10:15:02");
    host.SetDateText(u"12/21/1997");
    quill.put_LogFileName(u"a.log");
    ASSERT_EQ(Narrow(quill.get_LogFileName()), kLogPathAnsi);
  }
  std::string LogBytes() const { return host.FileBytes(kLogPath); }
};

inline const std::string kHeader = "Quillmark Logfile started 10:15:02 12/21/1997\r\n\r\n";
inline std::string EventLine(const std::string& data) { return "10:15:02 - " + data + "\r\n"; }

}  // namespace quillmark::test
