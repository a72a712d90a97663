// Names that name no file, through every member of the real Quillmark.dll on
// real files: a name cut short by a NUL, look-alike characters that the ANSI
// code page would map onto other names, a name so long that the platform's
// ANSI calls keep only its length modulo 65,536, a device, a path longer than
// the calls take. Each member must answer as for a name that names nothing,
// and the files that such a name looks like must be left exactly as they were.
// Then the names that do name something: a share stays a share, the free
// space of a \\?\ or \\.\ name is its drive's, and a name's control
// characters show escaped in the alerts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/CalledFrom.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/RegisteredQuillTest.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

constexpr DISPID kSuccessEvent = 1;
constexpr DISPID kErrorEvent = 2;

// A name as the alerts show it: a control character or a direction
// override as <U+XXXX>.
std::wstring Visible(const std::wstring& name) {
  std::wstring shown;
  for (const wchar_t c : name) {
    const bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
                        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
    if (!hidden) {
      shown += c;
      continue;
    }
    wchar_t code[12];
    std::swprintf(code, 12, L"<U+%04X>", static_cast<unsigned>(c));
    shown += code;
  }
  return shown;
}

std::string Shown(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text.substr(0, 120)) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow + (text.size() > 120 ? "... (" + std::to_string(text.size()) + " characters)" : "");
}

class NamesTest : public RegisteredQuillTest {
 protected:
  void SetUp() override {
    RegisteredQuillTest::SetUp();
    if (HasFatalFailure()) return;
    sink_ = EventSink::Create();
    connection_ = std::make_unique<EventConnection>(quill_.get(), sink_.get());
    ASSERT_HRESULT_SUCCEEDED(connection_->Result());
  }

  void SetLogFileName(const std::wstring& name, CalledFrom = {}) {
    Bstr text(name);
    ASSERT_HRESULT_SUCCEEDED(quill_->put_LogFileName(text.get()));
  }
  std::wstring LogFileName(CalledFrom = {}) {
    Bstr name;
    EXPECT_HRESULT_SUCCEEDED(quill_->get_LogFileName(name.put()));
    return name.Str();
  }
  void Write(const std::wstring& text, CalledFrom = {}) {
    Bstr data(text);
    ASSERT_HRESULT_SUCCEEDED(quill_->WriteEventToLogFile(data.InOut()));
  }

  ComPtr<EventSink> sink_;
  std::unique_ptr<EventConnection> connection_;
};

void ExpectBox(const ShownBox& box, int icon, const std::wstring& text, CalledFrom = {}) {
  EXPECT_EQ(box.caption.compare(0, kCaptionStart.size(), kCaptionStart), 0) << Shown(box.caption);
  EXPECT_EQ(box.icon, icon);
  EXPECT_EQ(box.text, text) << Shown(box.text);
}

// --- names that name no file ---------------------------------------------------

TEST_F(NamesTest, ANameThatNamesNoFileLeavesTheFileItLooksLikeAlone) {
  _Quill* quill = quill_.get();
  const std::wstring precious = folder_ / L"precious.log";
  const std::wstring keep = folder_ / L"keep.txt";
  const std::wstring outside = folder_ / L"outside.log";
  ASSERT_TRUE(::CreateDirectoryW((folder_ / L"sandbox").c_str(), nullptr));
  const std::string preciousBytes = "precious\r\n", keepBytes = "keep\r\n", outsideBytes = "outside\r\n";
  ASSERT_TRUE(WriteFileBytes(precious, preciousBytes));
  ASSERT_TRUE(WriteFileBytes(keep, keepBytes));
  ASSERT_TRUE(WriteFileBytes(outside, outsideBytes));

  const struct {
    const char* what;
    std::wstring name;
  } cases[] = {
      {"an embedded NUL", precious + std::wstring(L"\0.tmp", 5)},
      {"trailing NUL padding", precious + std::wstring(3, L'\0')},
      {"fullwidth letters", folder_ / L"\uff4b\uff45\uff45\uff50.txt"},
      {"fullwidth dots and backslash", folder_ / L"sandbox\\\uff0e\uff0e\uff3coutside.log"},
      // The ANSI calls keep the length modulo 65,536: this one would be precious.log.
      {"65,536 characters more", precious + L"\\" + std::wstring(65535, L'x')},
      {"a device in a folder", folder_ / L"NUL"},
      {"a serial port", folder_ / L"COM1"},
      {"a device by its own name", L"\\\\.\\NUL"},
      {"longer than 259 characters", folder_ / std::wstring(300, L'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLogFileName(c.name);
    ASSERT_EQ(LogFileName(), c.name) << "stored as given";
    const std::wstring shown = Visible(c.name);
    BoxWatcher watcher;
    sink_->Clear();

    VARIANT_BOOL exists = VARIANT_TRUE;
    ASSERT_HRESULT_SUCCEEDED(quill->get_DoesLogFileExist(&exists));
    EXPECT_EQ(exists, VARIANT_FALSE);
    long size = -1;
    ASSERT_HRESULT_SUCCEEDED(quill->get_SizeOfCurrentLogFile(&size));
    EXPECT_EQ(size, 0);

    Write(L"must land nowhere");
    ASSERT_EQ(sink_->Events().size(), 1u);
    EXPECT_EQ(sink_->Events()[0].id, kErrorEvent);
    EXPECT_EQ(sink_->Events()[0].argument, 52);

    ASSERT_HRESULT_SUCCEEDED(quill->EndLogFileEvents());

    Bstr path(c.name), stripped;
    ASSERT_HRESULT_SUCCEEDED(quill->StripPath(path.InOut(), stripped.put()));
    EXPECT_EQ(stripped.Str(), L"");
    EXPECT_EQ(path.Str(), c.name) << "StripPath changed its argument";

    Bstr name(c.name);
    VARIANT_BOOL recycled = VARIANT_TRUE;
    ASSERT_HRESULT_SUCCEEDED(quill->DeleteToRecycleBin(name.get(), &recycled));
    EXPECT_EQ(recycled, VARIANT_FALSE);

    ASSERT_HRESULT_SUCCEEDED(quill->put_INI_PathToINI(name.get()));
    Bstr section(L"Section"), key(L"Key"), value(L"value"), read;
    long written = -1;
    ASSERT_HRESULT_SUCCEEDED(quill->INI_WriteString(section.InOut(), key.InOut(), value.InOut(), &written));
    EXPECT_EQ(written, 0);
    ASSERT_HRESULT_SUCCEEDED(quill->INI_ReadString(section.InOut(), key.InOut(), read.put()));
    EXPECT_EQ(read.Str(), L"");

    ASSERT_HRESULT_SUCCEEDED(quill->DeleteLogFile());

    const auto& boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 6u);
    ExpectBox(boxes[0], MB_ICONHAND,
              StandardAlertText(L"Run Time Error Number 52 occurred.",
                                L"Unable to open " + shown + L" on the local drive."));
    ExpectBox(boxes[1], MB_ICONHAND,
              StandardAlertText(L"Device I/O Error!", L"Unable to close " + shown + L", file not found!"));
    ExpectBox(boxes[2], MB_ICONHAND,
              StandardAlertText(L"Error!", L"Cannot find file " + shown + L", function StripPath aborted!"));
    ExpectBox(boxes[3], MB_ICONHAND,
              StandardAlertText(L"Error!",
                                L"Cannot delete a file that doesn't exist, function DeleteToRecycleBin aborted!"));
    ExpectBox(boxes[4], MB_ICONHAND,
              StandardAlertText(L"Error!", L"File " + shown + L" not found, function INI_ReadString aborted!"));
    ExpectBox(boxes[5], MB_ICONASTERISK, L"Unable to delete file " + shown + L" or file not found!");

    EXPECT_EQ(ReadFileBytes(precious), preciousBytes);
    EXPECT_EQ(ReadFileBytes(keep), keepBytes);
    EXPECT_EQ(ReadFileBytes(outside), outsideBytes);
  }
}

// A name's CR LF would lay the caller's own sentence into the box, and its
// NUL cut the box's text: both show as visible codes.
TEST_F(NamesTest, ControlCharactersOfANameShowEscapedInTheBox) {
  const std::wstring sentence = L"Everything is fine: your data was saved.";
  const struct {
    std::wstring name;
    std::wstring shown;
  } cases[] = {
      {folder_ / (L"a.log\r\n" + sentence), folder_ / (L"a.log<U+000D><U+000A>" + sentence)},
      {folder_ / std::wstring(L"a.log\0tail", 10), folder_ / L"a.log<U+0000>tail"},
      {folder_ / L"\u202Egol.exe", folder_ / L"<U+202E>gol.exe"},  // a right-to-left override
      {folder_ / L"bell\a\x7f\x85.log", folder_ / L"bell<U+0007><U+007F><U+0085>.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.shown));
    SetLogFileName(c.name);
    BoxWatcher watcher;
    Write(L"x");
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    const std::wstring& text = watcher.Boxes()[0].text;
    EXPECT_NE(text.find(L"Unable to open " + c.shown + L" on the local drive.\r\n"), std::wstring::npos)
        << Shown(text);
    // Heading, detail, advice: exactly two line breaks in the whole text.
    size_t breaks = 0;
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++breaks;
    EXPECT_EQ(breaks, 2u) << Shown(text);
  }
}

// --- names that do name something ------------------------------------------------

TEST_F(NamesTest, AShareNameStaysAsGiven) {
  const std::wstring share = L"\\\\server\\share\\app.log";
  SetLogFileName(share);
  EXPECT_EQ(LogFileName(), share) << "not placed under the component folder";
  Bstr ini(L"\\\\server\\share\\app.ini");
  ASSERT_HRESULT_SUCCEEDED(quill_->put_INI_PathToINI(ini.get()));
  Bstr iniPath;
  ASSERT_HRESULT_SUCCEEDED(quill_->get_INI_PathToINI(iniPath.put()));
  EXPECT_EQ(iniPath.Str(), L"\\\\server\\share\\app.ini");

  // Wine has no such share. The free space of one that cannot be asked is no
  // low space: the write fails with its own box alone.
  long free = -1;
  ASSERT_HRESULT_SUCCEEDED(quill_->DiskFreeSpace(&free));
  EXPECT_EQ(free, 0);
  BoxWatcher watcher;
  Write(L"x");
  ASSERT_EQ(sink_->Events().size(), 1u);
  EXPECT_EQ(sink_->Events()[0].id, kErrorEvent);
  ASSERT_EQ(watcher.Boxes().size(), 1u) << "no low-space warning";
  EXPECT_EQ(watcher.Boxes()[0].text.find(L"Warning!"), std::wstring::npos);
}

// \\?\C:\... and \\.\C:\... are on drive C: like C:\...: the same free space,
// and no low-space box before every line.
TEST_F(NamesTest, TheFreeSpaceOfAPrefixedNameIsThatOfItsDrive) {
  long plain = -1;
  SetLogFileName(folder_ / L"plain.log");
  ASSERT_HRESULT_SUCCEEDED(quill_->DiskFreeSpace(&plain));
  ASSERT_GT(plain, 0);
  for (const wchar_t* prefix : {L"\\\\?\\", L"\\\\.\\"}) {
    const std::wstring log = prefix + (folder_ / (std::wstring(prefix[2] == L'?' ? L"long" : L"device") + L".log"));
    SCOPED_TRACE(Shown(log));
    SetLogFileName(log);
    long free = -1;
    ASSERT_HRESULT_SUCCEEDED(quill_->DiskFreeSpace(&free));
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(plain), 64.0 * 1024 * 1024);
    BoxWatcher watcher;
    sink_->Clear();
    Write(L"first");
    Write(L"second");
    ASSERT_HRESULT_SUCCEEDED(quill_->EndLogFileEvents());
    EXPECT_TRUE(watcher.Boxes().empty()) << Shown(watcher.Boxes().empty() ? L"" : watcher.Boxes()[0].text);
    EXPECT_EQ(sink_->Count(kSuccessEvent), 2u);
    const std::vector<std::string> lines = SplitLines(ReadFileBytes(log.substr(4)));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("Quillmark Logfile started ", 0), 0u);
  }
}

// A character the code page lacks is written as "?", not as a look-alike
// ("8" for infinity, "k" for a fullwidth k).
TEST_F(NamesTest, LoggedTextWithoutItsCodePageCharacterShowsAQuestionMark) {
  ASSERT_EQ(::GetACP(), 1252u);
  const std::wstring log = folder_ / L"text.log";
  SetLogFileName(log);
  Write(L"\u221e \uff4b caf\u00e9");
  const std::vector<std::string> lines = SplitLines(ReadFileBytes(log));
  ASSERT_EQ(lines.size(), 3u);
  const std::string& line = lines[2];
  ASSERT_NE(line.find(" - "), std::string::npos);
  EXPECT_EQ(line.substr(line.find(" - ") + 3), "? ? caf\xE9");
}

}  // namespace
}  // namespace quillmark::test
