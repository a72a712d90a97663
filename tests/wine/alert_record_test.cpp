// The record of a silent alert as the event log receives it, from the Win32
// host's own code (alerts/win32/AlertRecord.cpp): a text longer than one
// insertion string may be is cut, and an entry that the event log refuses is
// told once to the debugger's output. Wine's event log takes any length and
// never refuses, so the three calls are replaced here through their table
// (alerts/win32/EventLogCalls.h); what the real DLL reports under Wine is
// policy_eventlog_test's.
//
// The debugger's output has one listener per session: this program runs alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alerts/win32/AlertRecord.h"
#include "alerts/win32/EventLogCalls.h"
#include "tests/wine/support/DebugOutput.h"

namespace quillmark::test {
namespace {

struct Entry {
  WORD type;
  DWORD messageId;
  std::vector<std::u16string> strings;
};
std::vector<Entry> g_entries;
DWORD g_refusal = 0;  // the error a refused entry gives, 0: taken

HANDLE WINAPI Register(LPCWSTR, LPCWSTR) { return reinterpret_cast<HANDLE>(0x4242); }
BOOL WINAPI Report(HANDLE, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR* strings, LPVOID) {
  Entry entry{type, id, {}};
  for (WORD i = 0; i < count; ++i) entry.strings.emplace_back(reinterpret_cast<const char16_t*>(strings[i]));
  g_entries.push_back(entry);
  if (g_refusal == 0) return TRUE;
  ::SetLastError(g_refusal);
  return FALSE;
}
BOOL WINAPI Deregister(HANDLE) { return TRUE; }

const std::u16string kCaption = u"Quillmark.dll version 1.1.1 - application event logging component";

class AlertRecordTest : public ::testing::Test {
 protected:
  AlertRecordTest() : system_(CurrentEventLogCalls()) {
    CurrentEventLogCalls() = {&Register, &Report, &Deregister};
    g_entries.clear();
    g_refusal = 0;
  }
  ~AlertRecordTest() override { CurrentEventLogCalls() = system_; }

 private:
  EventLogCalls system_;
};

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The missing-file alert about a name of 32,768 characters: cut to the 31,812
// units that leave room for the mark (the caption stays whole).
TEST_F(AlertRecordTest, ATextLongerThanTheEventLogTakesIsCutAndMarked) {
  const std::u16string name = u"C:\\" + std::u16string(32765, u'n');
  const std::u16string text = u"Error!\r\nCannot find file " + name +
                              u", function StripPath aborted!\r\nPlease consult the author of the application for "
                              u"any assistance.";
  const std::u16string shortText = u"Unable to delete file C:\\gone.log or file not found!";
  RecordUnattendedAlert(kCaption, text, MB_ICONHAND);
  RecordUnattendedAlert(kCaption, shortText, MB_ICONINFORMATION);
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[0].type, EVENTLOG_ERROR_TYPE);
  ASSERT_EQ(g_entries[0].strings.size(), 2u);
  EXPECT_EQ(g_entries[0].strings[0], kCaption);
  const std::u16string& reported = g_entries[0].strings[1];
  EXPECT_LE(reported.size() + 1, 31839u) << "at most 31,839 units with the NUL";
  EXPECT_EQ(reported.substr(0, 31812), text.substr(0, 31812));
  EXPECT_EQ(Ascii(reported.substr(31812)), "... (" + std::to_string(text.size() - 31812) + " characters cut)");
  EXPECT_EQ(g_entries[1].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(g_entries[1].strings, (std::vector<std::u16string>{kCaption, shortText}));
}

// A refused entry: each alert is still in the debugger's output, and the
// refusal is told there once, after the first.
// The table of docs/administration.md: each kind of entry with its type and
// the event ID the Event Viewer shows (the message's low word).
TEST_F(AlertRecordTest, EachKindOfEntryHasItsTypeAndEventId) {
  const struct {
    const char* what;
    int32_t style;  // 0: a collector that gets no line
    WORD type;
    WORD eventId;
  } cases[] = {
      {"stop icon", MB_ICONHAND, EVENTLOG_ERROR_TYPE, 1},
      {"exclamation icon", MB_ICONEXCLAMATION, EVENTLOG_WARNING_TYPE, 2},
      {"information icon", MB_ICONINFORMATION, EVENTLOG_INFORMATION_TYPE, 3},
      {"a collector that gets no line", 0, EVENTLOG_WARNING_TYPE, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_entries.clear();
    if (c.style == 0) {
      RecordCollectorProblem(u"the collector gets no line");
    } else {
      RecordUnattendedAlert(kCaption, u"text", c.style | MB_OK);
    }
    ASSERT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(g_entries[0].type, c.type);
    EXPECT_EQ(g_entries[0].messageId & 0xFFFF, c.eventId);
  }
}

TEST_F(AlertRecordTest, AnEntryTheEventLogRefusesIsToldOnce) {
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  g_refusal = ERROR_INVALID_PARAMETER;
  RecordUnattendedAlert(kCaption, u"first", MB_ICONHAND);
  RecordUnattendedAlert(kCaption, u"second", MB_ICONHAND);
  EXPECT_EQ(g_entries.size(), 2u);
  const std::string caption = Ascii(kCaption);
  EXPECT_EQ(debugger.OwnMessages(),
            (std::vector<std::string>{caption + "\r\nfirst\r\n",
                                      "Quillmark: the Application event log did not take the alert above (error 87).\r\n",
                                      caption + "\r\nsecond\r\n"}));
}

}  // namespace
}  // namespace quillmark::test
