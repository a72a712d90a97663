/*
 * Drives the INI calls of a Quill object on the fake host and compares what they return with the
 * platform calls and alerts in the host's journal. A test first assigns the path, which is
 * qualified against C:\App and shared by the objects of the apartment. A read probes for the file
 * before it asks the platform, while a write goes straight to it unless a name or value is
 * refused. Tests clear the journal between steps where only the entries of the next call should
 * count.
 */
#include "utilities/Settings.h"

#include "alerts/Alerts.h"

#include "TestSupport.h"

namespace quillmark::test {
namespace {

// The path in the two forms the tests need: wide as it is assigned, and as bytes because the
// journal is kept in ANSI.
const Text kIniPath = u"C:\\App\\s.ini";
const std::string kIniPathAnsi = "C:\\App\\s.ini";

class Settings : public QuillTest {
 protected:
  // The arguments are pointers so that a test can pass null, which the platform is told apart from
  // an empty text.
  Text Read(const Text* section, const Text* key) { return quill.INI_ReadString(section, key); }
  int32_t Write(const Text* section, const Text* key, const Text* value) {
    return quill.INI_WriteString(section, key, value);
  }
};

TEST_F(Settings, ThePathIsQualifiedAndSharedByTheObjectsOfTheApartment) {
  struct Case {
    Text assigned;
    std::string stored;
  };
  // This object is not given a path itself; it must see each one assigned through `quill`. An
  // empty path is qualified as well and becomes the folder C:\App\.
  Quill second(host, host);
  for (const Case& c : {Case{u"settings.ini", "C:\\App\\settings.ini"}, Case{u"D:\\cfg\\a.ini", "D:\\cfg\\a.ini"},
                        Case{u"", "C:\\App\\"}}) {
    quill.put_INI_PathToINI(c.assigned);
    EXPECT_EQ(Narrow(quill.get_INI_PathToINI()), c.stored);
    EXPECT_EQ(Narrow(second.get_INI_PathToINI()), c.stored);
  }
}

TEST_F(Settings, AnUnsetPathIsAlertedAndThePlatformIsNotCalled) {
  const Text section = u"s", key = u"k", value = u"v";
  // A path that was not assigned reads as empty, unlike one assigned as empty, which reads as the
  // folder.
  EXPECT_EQ(quill.get_INI_PathToINI(), Text());
  EXPECT_EQ(Write(&section, &key, &value), 0);
  EXPECT_EQ(Read(&section, &key), Text());
  // The whole journal is compared, so a probe or a profile call would show as an extra entry.
  EXPECT_EQ(host.Journal(),
            (Lines{"sound 48", StandardBoxEntry("Error!", "INI_Path property not set, function INI_WriteString aborted!"),
                   "sound 48", StandardBoxEntry("Error!", "INI_Path property not set, function INI_ReadString aborted!")}));
}

TEST_F(Settings, AMissingFileIsAlertedByTheReadWithoutThePlatformReadButWrittenWithoutAlert) {
  const Text section = u"s", key = u"k", value = u"v";
  quill.put_INI_PathToINI(u"s.ini");
  EXPECT_EQ(Read(&section, &key), Text());
  // "getprofile" is among the kinds asked for although none is expected: its absence shows that
  // the read stopped after the probe.
  EXPECT_EQ(host.JournalOf({"probe", "sound", "box", "getprofile"}),
            (Lines{"probe " + kIniPathAnsi, "sound 48",
                   StandardBoxEntry("Error!", "File " + kIniPathAnsi + " not found, function INI_ReadString aborted!")}));

  host.ClearJournal();
  EXPECT_EQ(Write(&section, &key, &value), 1);
  // The only entry, so the write neither probed nor alerted; the platform creates the file.
  EXPECT_EQ(host.Journal(), Lines{"writeprofile \"s\" \"k\" \"v\" \"" + kIniPathAnsi + "\""});
}

TEST_F(Settings, AFolderPathIsNoFileToTheReadAndTheWriteReturnsThePlatformsAnswer) {
  const Text section = u"s", key = u"k", value = u"v";
  quill.put_INI_PathToINI(u"");
  EXPECT_EQ(Read(&section, &key), Text());
  EXPECT_EQ(host.JournalOf({"box"}),
            Lines{StandardBoxEntry("Error!", "File C:\\App\\ not found, function INI_ReadString aborted!")});
  host.ClearJournal();
  // The 0 is the platform's own: the journal shows that the call was made, and no alert is added
  // to it.
  EXPECT_EQ(Write(&section, &key, &value), 0);
  EXPECT_EQ(host.JournalOf({"sound", "box", "writeprofile"}), Lines{"writeprofile \"s\" \"k\" \"v\" \"C:\\App\\\""});
}

TEST_F(Settings, NullAndEmptyStayDistinctAndTheDefaultIsAlwaysEmpty) {
  const Text empty, section = u"s", key = u"k";
  quill.put_INI_PathToINI(kIniPath);
  // The writes come first because they make the file exist; a read without it would stop at its
  // alert and leave no "getprofile" entry.
  Write(nullptr, &empty, nullptr);
  Write(&section, &key, &empty);
  Write(&section, nullptr, nullptr);
  Read(&section, nullptr);
  Read(nullptr, &empty);
  Read(&empty, &key);
  const std::string file = " \"" + kIniPathAnsi + "\"";
  EXPECT_EQ(host.JournalOf({"writeprofile", "getprofile"}),
            (Lines{"writeprofile null \"\" null" + file, "writeprofile \"s\" \"k\" \"\"" + file,
                   "writeprofile \"s\" null null" + file, "getprofile \"s\" null" + file,
                   "getprofile null \"\"" + file, "getprofile \"\" \"k\"" + file}));
}

TEST_F(Settings, ValuesComeBackWhole) {
  quill.put_INI_PathToINI(kIniPath);
  const Text section = u"s", emptyKey = u"e", missingKey = u"m";
  const Text empty;
  // Stores an empty value and also creates the file, so the read of the key "m" reaches the
  // platform. Both reads give an empty text.
  Write(&section, &emptyKey, &empty);
  EXPECT_EQ(Read(&section, &missingKey), Text());
  EXPECT_EQ(Read(&section, &emptyKey), Text());
  for (const std::size_t length : {1u, 125u, 126u, 127u, 200u, 2000u}) {
    SCOPED_TRACE(length);
    const Text key = u"k" + DecimalText(static_cast<int32_t>(length));
    Text value;
    // The letters run through the alphabet, so a piece cut, repeated or shifted changes the text:
    // a value of 126 characters ends in "v".
    for (std::size_t i = 0; i < length; ++i) value += static_cast<char16_t>(u'a' + i % 26);
    ASSERT_EQ(Write(&section, &key, &value), 1);
    EXPECT_EQ(Read(&section, &key), value);
  }
}

TEST_F(Settings, ListsOfSectionsAndKeysComeBackWhole) {
  quill.put_INI_PathToINI(kIniPath);
  Text sections, keys;
  const Text section = u"only", value = u"v";
  for (int i = 0; i < 100; ++i) {
    const Text name = u"name" + DecimalText(i);
    Write(&name, &name, &value);
    Write(&section, &name, &value);
    sections += name + u'\0';
    // "only" is first written just after name0, so it stands second in the list of sections. Each
    // name, the last included, keeps its closing NUL.
    if (i == 0) sections += section + u'\0';
    keys += name + u'\0';
  }
  EXPECT_EQ(Read(nullptr, nullptr), sections);
  EXPECT_EQ(Read(&section, nullptr), keys);
}

TEST_F(Settings, TheApartmentsPathIsNotReplacedByItsAnsiForm) {
  const Text path = u"C:\\App\\\u65E5\u672C.ini", section = u"s\u0100", key = u"k", value = u"v";
  quill.put_INI_PathToINI(path);
  Write(&section, &key, &value);
  Read(&section, &key);
  EXPECT_EQ(quill.get_INI_PathToINI(), path);
  // The two characters of the file name and the last of the section have no ANSI form and reach
  // the platform as "?". The path read back above must still be the wide one, or later calls would
  // name another file.
  EXPECT_EQ(host.JournalOf({"writeprofile"}), Lines{"writeprofile \"s?\" \"k\" \"v\" \"C:\\App\\??.ini\""});
}

// What would write other lines of the file than the one value asked for is
// refused before the platform is called; a read of such a name finds nothing.
TEST_F(Settings, NamesAndValuesThatWouldWriteOtherLinesNeverReachThePlatform) {
  quill.put_INI_PathToINI(u"s.ini");
  const Text fine = u"fine", tooLong(32767, u'x');
  const Text longest(32766, u'x');
  struct Case {
    const char* what;
    Text section, key, value;
  };
  // The texts with a NUL are built with their length, since a plain literal would end at it. In
  // the key " \t[T]" the bracket counts as the beginning although blanks stand before it.
  const Case cases[] = {
      {"CR LF in the value", u"S", u"k", u"a\r\n[T]\r\nk=b"},
      {"LF in the section", u"S\nT", u"k", fine},
      {"CR in the key", u"S", u"k\rj", fine},
      {"= in the key", u"S", u"k=j", fine},
      {"[ beginning the key", u"S", u" \t[T]", fine},
      {"] in the section", u"S]T", u"k", fine},
      {"NUL in the value", u"S", u"k", Text(u"a\0b", 3)},
      {"NUL in the key", u"S", Text(u"k\0j", 3), fine},
      {"a section too long", tooLong, u"k", fine},
      {"a key too long", u"S", tooLong, fine},
      {"a value too long", u"S", u"k", tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearJournal();
    // A refusal is told by the 0 alone; the journal must hold neither a platform call nor an
    // alert.
    EXPECT_EQ(Write(&c.section, &c.key, &c.value), 0);
    EXPECT_EQ(host.JournalOf({"writeprofile", "sound", "box"}), Lines{});
  }
  // "=" and "]" are ordinary in a value; 32,766 characters are stored.
  EXPECT_EQ(Write(&fine, &fine, &longest), 1);
  const Text ordinary = u"a=b]c[d";
  EXPECT_EQ(Write(&fine, &fine, &ordinary), 1);
  const Text keyWithEquals = u"k=j", sectionWithBracket = u"S]T";
  // The writes above created the file, so the empty answers below come from the names and not from
  // a failed probe.
  host.ClearJournal();
  EXPECT_EQ(Read(&fine, &keyWithEquals), Text());
  EXPECT_EQ(Read(&sectionWithBracket, &fine), Text());
  EXPECT_EQ(host.JournalOf({"getprofile"}), Lines{});
}

}  // namespace
}  // namespace quillmark::test
