// Bounded random drivers for the text rules, each checked against an oracle
// written out plainly here: path qualification, StripPath, the root that the
// free-space query asks about, the header, event and end-marker lines, and the
// alert texts. Seeded and reproducible: the seed is printed; QUILLMARK_SEED
// replays one, QUILLMARK_LONG=1 runs fifty times as many cases.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "TestSupport.h"

namespace quillmark::test {
namespace {

bool LongMode() {
  const char* value = std::getenv("QUILLMARK_LONG");
  return value != nullptr && std::string(value) == "1";
}

int Iterations() { return LongMode() ? 100000 : 2000; }

uint32_t Seed(const char* driver) {
  uint32_t seed = 20240611u;
  if (const char* given = std::getenv("QUILLMARK_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  } else if (LongMode()) {
    seed = std::random_device{}();
  }
  std::printf("[fuzz] %s: seed %u, %d cases (replay: QUILLMARK_SEED=%u)\n", driver, seed, Iterations(), seed);
  return seed;
}

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  uint32_t Next() { return static_cast<uint32_t>(engine_()); }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

  // Texts rich in what the rules look at: ":" and "\" at the edges, blanks,
  // "/", NULs, characters beyond ANSI and halves of surrogate pairs.
  Text Chars(size_t maxLength) {
    static const char16_t kAlphabet[] = {u':', u'\\', u'\\', u':', u'C', u'c', u'z', u'.', u' ', u'/', u'a',
                                         u'0', u'\0', u'\x7f', u'\xe9', u'\xff', u'\x20ac', u'\x4e2d',
                                         u'\xd83d', u'\xde00', u'?', u'*', u'\r', u'\n', u'-'};
    Text text;
    const size_t length = Below(static_cast<uint32_t>(maxLength + 1));
    for (size_t i = 0; i < length; ++i) text.push_back(kAlphabet[Below(sizeof kAlphabet / sizeof kAlphabet[0])]);
    return text;
  }

 private:
  std::mt19937 engine_;
};

// --- the oracles ------------------------------------------------------------

// The platform's bytes for a text, as the fake host models the ANSI page.
std::string Bytes(const Text& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x100) {
      out += static_cast<char>(c);
    } else {
      out += '?';
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
    }
  }
  return out;
}

std::string Decimal(int32_t n) {
  if (n == 0) return "0";
  std::string digits;
  int64_t v = n;
  const bool negative = v < 0;
  if (negative) v = -v;
  while (v > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Qualified: two backslashes first, or some ":" at index 1 or later and some
// "\" at index 2 or later.
Text Qualified(const Text& text, const Text& folder) {
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') return text;
  bool colon = false, backslash = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= 1 && text[i] == u':') colon = true;
    if (i >= 2 && text[i] == u'\\') backslash = true;
  }
  if (colon && backslash) return text;
  Text placed = folder;
  placed += u'\\';
  placed += text;
  return placed;
}

// A character that may stand in a name the platform is given.
bool Nameable(char16_t c) {
  return c != 0 && c <= 0xFF && c != u'<' && c != u'>' && c != u'|' && c != u'"' && c != u'*' && c != u'?';
}

// A name as an alert shows it: control characters as <U+XXXX>.
Text Shown(const Text& name) {
  Text out;
  for (const char16_t c : name) {
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
      out += c;
      continue;
    }
    char hex[12];
    std::snprintf(hex, sizeof hex, "<U+%04X>", static_cast<unsigned>(c));
    for (const char* h = hex; *h; ++h) out += static_cast<char16_t>(*h);
  }
  return out;
}

Text AfterLastBackslash(const Text& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == u'\\') start = i + 1;
  return path.substr(start);
}

std::string Caption(ComponentVersion v) {
  return "Quillmark.dll version " + Decimal(v.Major) + "." + Decimal(v.Minor) + "." + Decimal(v.Revision) +
         " - application event logging component";
}

std::string Standard(ComponentVersion v, const std::string& heading, const std::string& detail) {
  return "box 16 " + Caption(v) + " | " + heading + "\r\n" + detail + "\r\n" + kAdvice;
}

const Text kFolders[] = {u"C:\\App", u"Z:\\", u"D:\\dir with blanks", u"\\\\server\\share", u"C:\\\xe9t\xe9\\\x4e2d"};

ComponentVersion RandomVersion(Random& r) {
  const int16_t picks[] = {0, 1, 3, -1, 32767, -32768, 10};
  return {picks[r.Below(7)], picks[r.Below(7)], picks[r.Below(7)]};
}

// --- the drivers --------------------------------------------------------------

TEST(FuzzText, QualifyPathOfLogFileNameAndSettingsPath) {
  Random r(Seed("QualifyPath"));
  for (int i = 0; i < Iterations(); ++i) {
    FakeHost host;
    Quill quill(host, host);
    const Text folder = kFolders[r.Below(5)];
    host.SetComponentFolder(folder);
    const Text input = r.Chars(12);
    quill.put_LogFileName(input);
    quill.put_INI_PathToINI(input);
    ASSERT_EQ(quill.get_LogFileName(), Qualified(input, folder)) << "case " << i << ": " << Bytes(input);
    ASSERT_EQ(quill.get_INI_PathToINI(), Qualified(input, folder)) << "case " << i << ": " << Bytes(input);
    ASSERT_EQ(host.JournalOf({"sound", "box"}), Lines{});
  }
}

TEST(FuzzText, StripPathOfExistingAndMissingFiles) {
  Random r(Seed("StripPath"));
  for (int i = 0; i < Iterations(); ++i) {
    FakeHost host;
    Quill quill(host, host);
    const ComponentVersion version = RandomVersion(r);
    host.SetVersion(version);
    const Text path = r.Chars(14);
    // A name with a NUL, a character beyond the ANSI code page or one that no
    // file name holds names no file.
    const bool nameable = std::all_of(path.begin(), path.end(), Nameable);
    const bool exists = !path.empty() && nameable && r.OneIn(2);
    if (exists) host.PutFile(path, "x");
    const Text result = quill.StripPath(path);
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << Bytes(path));
    if (exists) {
      ASSERT_EQ(result, AfterLastBackslash(path));
      ASSERT_EQ(host.JournalOf({"sound", "box"}), Lines{});
    } else {
      ASSERT_EQ(result, Text());
      ASSERT_EQ(host.JournalOf({"sound", "box"}),
                (Lines{"sound 48", Standard(version, "Error!",
                                            "Cannot find file " + Bytes(Shown(path)) + ", function StripPath aborted!")}));
    }
  }
}

TEST(FuzzText, DiskFreeSpaceAsksAboutTheFirstLetterAndClamps) {
  Random r(Seed("DiskFreeSpace"));
  const uint32_t figures[] = {0, 1, 2, 8, 512, 4096, 65535, 19000000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < Iterations(); ++i) {
    FakeHost host;
    Quill quill(host, host);
    host.SetComponentFolder(kFolders[r.Below(5)]);
    const bool named = !r.OneIn(5);
    if (named) quill.put_LogFileName(r.Chars(8));
    const uint32_t sectors = figures[r.Below(11)], bytes = figures[r.Below(11)], free = figures[r.Below(11)];
    const bool fails = r.OneIn(10);
    if (fails) {
      host.SetDiskFreeQueryFails();
    } else {
      host.SetDiskFree(sectors, bytes, free);
    }
    const int32_t answer = quill.DiskFreeSpace();

    // The root: "C:\" without a name; for a name that begins with two
    // backslashes its share "\\server\share\" (the \\?\ and \\.\ forms have
    // their table in PropertiesTest); else the name's first character, none
    // when that is a blank, and ":\".
    const Text name = quill.get_LogFileName();
    Text rootText = u"C:\\";
    if (named && name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
      const bool prefixed = name.size() >= 4 && (name[2] == u'?' || name[2] == u'.') && name[3] == u'\\';
      if (prefixed) continue;  // the prefixed forms have a table of their own
      const size_t server = name.find(u'\\', 2);
      const size_t share = server == Text::npos ? Text::npos : name.find(u'\\', server + 1);
      rootText = name.substr(0, share) + u"\\";
    } else if (named) {
      rootText = (name[0] == u' ' ? Text() : name.substr(0, 1)) + u":\\";
    }
    const std::string root = Bytes(rootText);
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << Bytes(name));
    ASSERT_EQ(host.JournalOf({"diskfree"}), Lines{"diskfree " + root});

    // A root that names no volume (a NUL, a character beyond the code page)
    // is not asked about. In floating point the product may round, but never
    // across 2^31 - 1.
    const bool askable = std::all_of(rootText.begin(), rootText.end(), Nameable);
    const long double product = static_cast<long double>(sectors) * bytes * free;
    const int32_t expected =
        fails || !askable ? 0 : product > 2147483647.0L ? 0x7FFFFFFF : static_cast<int32_t>(product);
    ASSERT_EQ(answer, expected) << sectors << " x " << bytes << " x " << free;
  }
}

TEST(FuzzText, HeaderEventAndEndMarkerLines) {
  Random r(Seed("log lines"));
  const Text log = u"C:\\App\\fuzz.log";
  const int32_t maximums[] = {0, 1, 10, 100, 2000000, -1};
  for (int i = 0; i < Iterations(); ++i) {
    FakeHost host;
    Quill quill(host, host);
    quill.put_LogFileName(log);
    const Text time = r.Chars(10), date = r.Chars(10), data = r.Chars(20);
    host.SetTimeText(time);
    host.SetDateText(date);
    const int32_t maximum = maximums[r.Below(6)];
    quill.put_MaximumLogFileSize(maximum);
    const int16_t overwrite = static_cast<int16_t>(r.Below(3)) - 1;  // -1, 0 or 1
    quill.put_OverwriteLogFile(overwrite);
    const bool existed = r.OneIn(2);
    const std::string before = existed ? std::string(r.Below(40), 'o') : std::string();
    if (existed) host.PutFile(log, before);
    SCOPED_TRACE(::testing::Message() << "case " << i << ": data " << Bytes(data) << ", time " << Bytes(time)
                                      << ", max " << maximum << ", overwrite " << overwrite);

    const std::string header = "Quillmark Logfile started " + Bytes(time) + " " + Bytes(date) + "\r\n\r\n";
    const std::string line = Bytes(time) + " - " + Bytes(data) + "\r\n";
    if (r.OneIn(3)) {
      quill.EndLogFileEvents();
      if (!existed) {
        ASSERT_FALSE(host.HasFile(log));
        continue;
      }
      // The maximum is taken as it stands: the free space (77 GB) is below none.
      ASSERT_EQ(host.FileBytes(log), before + "\r\nQuillmark Logfile ended " + Bytes(time) + " " + Bytes(date) +
                                         "\r\n\r\n");
      ASSERT_EQ(host.JournalOf({"sound", "box", "event"}), Lines{});
      continue;
    }
    quill.WriteEventToLogFile(data);
    const int32_t effective = maximum == 0 ? 2000000 : maximum;
    // An empty file is begun like a missing one.
    const bool fresh = before.empty() || overwrite == -1 || static_cast<int32_t>(before.size()) > effective;
    ASSERT_EQ(host.FileBytes(log), fresh ? header + line : before + line);
    ASSERT_EQ(host.JournalOf({"sound", "box", "event"}), Lines{"event 1"});
    ASSERT_EQ(quill.get_OverwriteLogFile(), 0);
  }
}

TEST(FuzzText, AlertTextsOfFailuresAndMissingFiles) {
  Random r(Seed("alert texts"));
  const int32_t numbers[] = {57, 61, 75, 52, 53, 70, 76, 7, 0, -1, 32767, -32768, 32768, -32769, 70000};
  for (int i = 0; i < Iterations(); ++i) {
    FakeHost host;
    FaultyHost faults(host);
    Quill quill(faults, host);
    const ComponentVersion version = RandomVersion(r);
    host.SetVersion(version);
    const Text folder = kFolders[r.Below(5)];
    host.SetComponentFolder(folder);
    const Text name = r.Chars(10);
    const std::string shown = Bytes(Shown(Qualified(name, folder)));
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << Bytes(name));
    switch (r.Below(4)) {
      case 0: {  // a write that fails with some run-time error number
        quill.put_LogFileName(name);
        const int32_t number = numbers[r.Below(15)];
        faults.InjectFault(SeamCall::OpenLog, 1, number, FaultMode::Once);
        host.DropFile(quill.get_LogFileName());
        if (number < -32768 || number > 32767) {
          // Beyond the 16-bit number: Overflow ends the call, nothing is shown.
          try {
            quill.WriteEventToLogFile(u"x");
            FAIL() << "no overflow for " << number;
          } catch (const RunTimeError& error) {
            ASSERT_EQ(error.Number(), 6);
          }
          ASSERT_EQ(host.JournalOf({"sound", "box", "event"}), Lines{});
          break;
        }
        quill.WriteEventToLogFile(u"x");
        std::string heading = "Run Time Error Number " + Decimal(number) + " occurred.";
        if (number == 57) heading = "Device I/O Error!";
        if (number == 61) heading = "Disk is Full!";
        if (number == 75) heading = "Path/File Error!";
        ASSERT_EQ(host.JournalOf({"sound", "box", "event"}),
                  (Lines{"sound 48", "event 2 " + Decimal(number),
                         Standard(version, heading, "Unable to open " + shown + " on the local drive.")}));
        break;
      }
      case 1:  // a log that cannot be deleted
        quill.put_LogFileName(name);
        quill.DeleteLogFile();
        ASSERT_EQ(host.JournalOf({"sound", "box"}),
                  Lines{"box 64 " + Caption(version) + " | Unable to delete file " + shown + " or file not found!"});
        break;
      case 2:  // the end of a log that is not there
        quill.put_LogFileName(name);
        quill.EndLogFileEvents();
        ASSERT_EQ(host.JournalOf({"sound", "box"}),
                  (Lines{"sound 48", Standard(version, "Device I/O Error!",
                                              "Unable to close " + shown + ", file not found!")}));
        break;
      default: {  // a settings file that is not there
        quill.put_INI_PathToINI(name);
        const Text section = r.Chars(4), key = r.Chars(4);
        ASSERT_EQ(quill.INI_ReadString(&section, &key), Text());
        ASSERT_EQ(host.JournalOf({"sound", "box"}),
                  (Lines{"sound 48", Standard(version, "Error!",
                                              "File " + shown + " not found, function INI_ReadString aborted!")}));
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quillmark::test
