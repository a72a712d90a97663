// The texts the component shows and writes, as the tests expect them: the
// alert layout, the ANSI bytes of the log, and the clock texts of the
// seconds a call spanned.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quillmark::test {

// The caption that every alert of the component begins with (a notice text
// of the implementer's choice follows it).
inline const std::wstring kCaptionStart = L"Quillmark.dll version 1.1.1 ";
inline const std::wstring kAdviceLine =
    L"Please consult the author of the application for any assistance.";
// heading CR LF detail CR LF advice line.
std::wstring StandardAlertText(const std::wstring& heading, const std::wstring& detail);

// The ANSI-code-page bytes of a text, as the log holds it.
std::string Ansi(const std::wstring& text);

// The time text (GetTimeFormatW, user locale, default format) and the short
// date text of one moment.
std::wstring TimeText(const SYSTEMTIME& moment);
std::wstring DateText(const SYSTEMTIME& moment);
// Every distinct time text (or date text) of the whole seconds from `first`
// to `last`: the component reads the clock somewhere in between.
std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last);
std::vector<std::wstring> DateTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last);
SYSTEMTIME Now();

// The expected content of a file, as pieces of which some may take one of
// several forms (the clock texts). Resolve() picks, at each piece, the form
// that the actual bytes hold at that point (the first form if none does), so
// that EXPECT_EQ(expected.Resolve(actual), actual) shows a readable
// difference when something is wrong and is exact when nothing is.
class ExpectedBytes {
 public:
  ExpectedBytes& Fixed(const std::string& bytes);
  ExpectedBytes& OneOf(const std::vector<std::wstring>& texts);
  std::string Resolve(const std::string& actual) const;

 private:
  std::vector<std::vector<std::string>> pieces_;
};

}  // namespace quillmark::test
