// The contract of host/HostServices.h as one table per part of the seam,
// built into the native tests (against FakeHost) and into a Windows-side test
// under Wine (against Win32Host on real files): the same cases with the same
// expected results, so the fake the core's tests stand on answers as the
// real host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/LogCalendar.h"
#include "tests/contract/HostWorld.h"
#include "tests/doubles/RaisedError.h"

namespace quillmark::test {
namespace {

std::string Shown(const Text& text) {
  std::string shown;
  for (const char16_t c : text.substr(0, 60)) shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return text.size() > 60 ? shown + "... (" + std::to_string(text.size()) + ")" : shown;
}

class HostContract : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(host().FreeFileNumber(), 1) << "a file was left open";
    world_->EndThread();
  }

  HostWorld& world() { return *world_; }
  HostServices& host() { return world_->Host(); }

  // A file that some refused name looks like: it must stay as it is.
  Text Precious() {
    const Text path = world().Path(u"precious.log");
    if (!world().FileBytes(path)) world().PutFile(path, "precious\r\n");
    return path;
  }

 private:
  std::unique_ptr<HostWorld> world_ = MakeHostWorld();
};

// A name for a case: made in the world by `setup`.
using CaseSetup = std::function<Text(HostWorld&, std::vector<std::unique_ptr<HostWorld::Holder>>&)>;

CaseSetup File(std::u16string_view name, std::string bytes) {
  return [name = Text(name), bytes](HostWorld& w, auto&) {
    const Text path = w.Path(name);
    w.PutFile(path, bytes);
    return path;
  };
}
CaseSetup Name(std::u16string_view name) {
  return [name = Text(name)](HostWorld& w, auto&) { return w.Path(name); };
}
CaseSetup Folder(std::u16string_view name, std::u16string_view suffix = u"") {
  return [name = Text(name), suffix = Text(suffix)](HostWorld& w, auto&) {
    w.MakeFolder(w.Path(name));
    return w.Path(name) + suffix;
  };
}
CaseSetup ReadOnlyFile(std::u16string_view name) {
  return [name = Text(name)](HostWorld& w, auto&) {
    const Text path = w.Path(name);
    w.PutFile(path, "kept");
    w.MakeReadOnly(path);
    return path;
  };
}
CaseSetup InMissingFolder() {
  return [](HostWorld& w, auto&) { return w.MissingFolder(u"no such folder") + u"\\x.log"; };
}
CaseSetup OnMissingDrive() {
  return [](HostWorld& w, auto&) { return w.MissingDrive() + u"x.log"; };
}
CaseSetup Literal(Text path) {
  return [path](HostWorld&, auto&) { return path; };
}
CaseSetup HeldElsewhere() {
  return [](HostWorld& w, auto& holders) {
    const Text path = w.Path(u"held.log");
    w.PutFile(path, "held\r\n");
    holders.push_back(w.HoldElsewhere(path));
    return path;
  };
}
// Names that look like precious.log but name no file.
CaseSetup CutByNul() {
  return [](HostWorld& w, auto&) { return w.Path(u"precious.log") + Text(u"\0.tmp", 5); };
}
CaseSetup WrappingAt65536() {
  return [](HostWorld& w, auto&) {
    const Text precious = w.Path(u"precious.log");
    return precious + u"\\" + Text(65536 - precious.size() - 1, u'x');
  };
}

// --- the file table --------------------------------------------------------------

TEST_F(HostContract, OpenLogCreatesOrOpensOrRefusesWithItsNumber) {
  const Text precious = Precious();
  const struct {
    const char* what;
    CaseSetup setup;
    int32_t error;   // 0: the file is open
    int64_t length;  // when open
  } cases[] = {
      {"a missing file is created empty", Name(u"new.log"), 0, 0},
      {"an existing file opens at its length", File(u"old.log", "12345"), 0, 5},
      {"an empty name", Literal(u""), 76, 0},
      {"a missing folder", InMissingFolder(), 76, 0},
      {"a missing drive", OnMissingDrive(), 76, 0},
      {"a missing share", [](HostWorld& w, auto&) { return w.MissingShare() + u"x.log"; }, 76, 0},
      {"a name with a <", Name(u"a<b.log"), 52, 0},
      {"a name with a |", Name(u"a|b.log"), 52, 0},
      {"a folder", Folder(u"sub"), 75, 0},
      {"a folder with its trailing backslash", Folder(u"sub2", u"\\"), 75, 0},
      {"a file name with a trailing backslash", Name(u"x.log\\"), 52, 0},
      {"a name with a NUL", CutByNul(), 52, 0},
      {"a character the code page lacks", Name(u"\u4e2d.log"), 52, 0},
      {"300 characters", Name(Text(300, u'n')), 52, 0},
      {"65,536 characters more than precious.log", WrappingAt65536(), 52, 0},
      {"a device", Name(u"NUL"), 52, 0},
      {"a serial port", Name(u"COM1"), 52, 0},
      {"the NUL device's own name", Literal(u"\\\\.\\NUL"), 52, 0},
      {"a file held elsewhere without sharing", HeldElsewhere(), 70, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    int64_t length = -1;
    EXPECT_EQ(ErrorOf([&] { length = host().OpenLog(1, path, {}).Length(); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(length, c.length);
      EXPECT_TRUE(world().FileBytes(path).has_value());
    }
    host().Close(1);
  }
  EXPECT_EQ(world().FileBytes(precious), "precious\r\n");
}

// The open that a write tries first: only a file that is there, under the
// lowest free number; every refusal of OpenLog, and a missing file, give
// null with nothing opened or created.
TEST_F(HostContract, OpenExistingLogOpensOnlyAFileThatIsThere) {
  const Text precious = Precious();
  const struct {
    const char* what;
    CaseSetup setup;
    bool opens;
    int64_t length;  // when open
  } cases[] = {
      {"an existing file opens at its length", File(u"old.log", "12345"), true, 5},
      {"an empty existing file", File(u"empty.log", ""), true, 0},
      {"a missing file is not created", Name(u"new.log"), false, 0},
      {"an empty name", Literal(u""), false, 0},
      {"a missing folder", InMissingFolder(), false, 0},
      {"a missing drive", OnMissingDrive(), false, 0},
      {"a folder", Folder(u"sub"), false, 0},
      {"a folder with its trailing backslash", Folder(u"sub2", u"\\"), false, 0},
      {"a name with a NUL", CutByNul(), false, 0},
      {"a character the code page lacks", Name(u"\u4e2d.log"), false, 0},
      {"65,536 characters more than precious.log", WrappingAt65536(), false, 0},
      {"a device", Name(u"NUL"), false, 0},
      {"the NUL device's own name", Literal(u"\\\\.\\NUL"), false, 0},
      {"a file held elsewhere without sharing", HeldElsewhere(), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    const bool existed = world().FileBytes(path).has_value();
    host().OpenLog(1, world().Path(u"first.log"), {});
    int number = 0;
    SequentialFile* file = host().OpenExistingLog(path, {}, number);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file) {
      EXPECT_EQ(number, 2) << "the lowest free number";
      EXPECT_EQ(file->Length(), c.length);
      EXPECT_EQ(host().FreeFileNumber(), 3);
      host().Close(number);
    } else {
      EXPECT_EQ(host().FreeFileNumber(), 2) << "nothing opened";
      EXPECT_EQ(world().FileBytes(path).has_value(), existed) << "nothing created";
    }
    host().Close(1);
  }
  EXPECT_EQ(world().FileBytes(precious), "precious\r\n");

  // With every number taken there is none to open it under.
  const Text path = world().Path(u"numbers.log");
  world().PutFile(path, "x");
  for (int number = 1; number <= 255; ++number) host().OpenLog(number, path, {});
  int number = 0;
  EXPECT_EQ(host().OpenExistingLog(path, {}, number), nullptr);
  for (int n = 1; n <= 255; ++n) host().Close(n);
}

TEST_F(HostContract, FileNumbersFollowTheOpenFiles) {
  const Text path = world().Path(u"numbers.log");
  EXPECT_EQ(host().FreeFileNumber(), 1);
  host().OpenLog(1, path, {});
  EXPECT_EQ(host().FreeFileNumber(), 2);
  host().OpenLog(3, path, {});
  EXPECT_EQ(host().FreeFileNumber(), 2);
  EXPECT_EQ(ErrorOf([&] { host().OpenLog(3, path, {}); }), 55) << "already open";
  host().Close(1);
  EXPECT_EQ(host().FreeFileNumber(), 1);
  EXPECT_EQ(ErrorOf([&] { host().Close(1); }), 0) << "closing a number that is not open does nothing";
  EXPECT_EQ(ErrorOf([&] { host().Close(7); }), 0);
  for (const int outside : {0, -1, 512}) {
    EXPECT_EQ(ErrorOf([&] { host().OpenLog(outside, path, {}); }), 52) << outside;
    EXPECT_EQ(ErrorOf([&] { host().Close(outside); }), 52) << outside;
  }
  host().Close(3);

  for (int number = 1; number <= 255; ++number) host().OpenLog(number, path, {});
  EXPECT_EQ(ErrorOf([&] { host().FreeFileNumber(); }), 67) << "FreeFile hands out 1 to 255";
  host().OpenLog(300, path, {}).PrintLine(u"an explicit number above them still opens");
  host().Close(300);
  host().Close(17);
  EXPECT_EQ(host().FreeFileNumber(), 17);
  for (int number = 1; number <= 255; ++number) host().Close(number);
  EXPECT_EQ(world().FileBytes(path), "an explicit number above them still opens\r\n");
}

TEST_F(HostContract, AnOpenFileMeasuresCutsAndPrintsAtItsEnd) {
  const Text path = world().Path(u"verbs.log");
  world().PutFile(path, std::string(100, 'z'));
  SequentialFile& file = host().OpenLog(1, path, {});
  file.TakeTurn();
  file.TakeTurn();  // held already: nothing happens
  EXPECT_EQ(file.Length(), 100);
  file.Truncate();
  EXPECT_EQ(file.Length(), 0);
  file.PrintLine(u"abc");
  file.PrintLine(u"");
  // e-acute is in the code page; a character it lacks is "?", never a
  // look-alike. One character is one "?", also outside the BMP (a
  // surrogate pair) and for a lone half of a pair.
  file.PrintLine(u"caf\u00e9 \u4e2d");
  file.PrintLine(u"\U0001F600 \xD83D|\xDE00 \U0001F600\U0001F600");
  EXPECT_EQ(file.Length(), 25);
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path), "abc\r\n\r\ncaf\xE9 ?\r\n? ?|? ??\r\n");

  // Both files were opened empty: each print goes to the end as it is then.
  const Text shared = world().Path(u"shared.log");
  SequentialFile& first = host().OpenLog(1, shared, {});
  SequentialFile& second = host().OpenLog(2, shared, {});
  first.PrintLine(u"first a");
  second.PrintLine(u"then b");
  first.PrintLine(u"last a");
  host().Close(2);
  host().Close(1);
  EXPECT_EQ(world().FileBytes(shared), "first a\r\nthen b\r\nlast a\r\n");
}

// While one writer holds the turn, another's TakeTurn ends as a locked file
// (the real host waits five seconds first); Close ends the turn.
TEST_F(HostContract, ATurnHeldByAnotherIsALockedFile) {
  const Text path = world().Path(u"turn.log");
  host().OpenLog(1, path, {}).TakeTurn();
  SequentialFile& second = host().OpenLog(2, path, {});
  EXPECT_EQ(ErrorOf([&] { second.TakeTurn(); }), 70);
  host().Close(1);
  EXPECT_EQ(ErrorOf([&] { second.TakeTurn(); }), 0);
  second.PrintLine(u"in its turn");
  host().Close(2);
  EXPECT_EQ(world().FileBytes(path), "in its turn\r\n");
}

// --- logs kept as history, and their encoding ------------------------------------------

const LogOptions kUtf8{LogEncoding::Utf8, 0};
LogOptions Keeping(int files) { return LogOptions{LogEncoding::Ansi, files}; }

TEST_F(HostContract, AUtf8LogKeepsEveryCharacter) {
  const Text path = world().Path(u"utf8.log");
  SequentialFile& file = host().OpenLog(1, path, kUtf8);
  file.TakeTurn();
  file.PrintLine(u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600");
  // Half of a pair on its own is no character: U+FFFD, as the platform has it.
  file.PrintLine(Text(u"\xD800x", 2));
  EXPECT_EQ(file.Length(), 27);
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path),
            "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n\xEF\xBF\xBDx\r\n");
}

TEST_F(HostContract, KeepAsHistoryShiftsTheFilesAndHoldsANewOne) {
  const Text path = world().Path(u"kept.log");
  const Text first = world().Path(u"kept.1.log");
  const Text second = world().Path(u"kept.2.log");
  SequentialFile& file = host().OpenLog(1, path, Keeping(2));
  file.TakeTurn();
  for (const char16_t* line : {u"one", u"two", u"three"}) {
    file.PrintLine(line);
    EXPECT_TRUE(file.KeepAsHistory()) << Shown(line);
    EXPECT_EQ(file.Length(), 0);
  }
  file.PrintLine(u"four");
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path), "four\r\n");
  EXPECT_EQ(world().FileBytes(first), "three\r\n");
  EXPECT_EQ(world().FileBytes(second), "two\r\n");
  EXPECT_FALSE(world().FileBytes(world().Path(u"kept.3.log"))) << "the oldest left";
}

// The second writer opened the log before the first kept it as history and
// waited for the turn: it writes to the new file of the name.
TEST_F(HostContract, AWriterThatWaitedWritesToTheFileTheNameHasNow) {
  const Text path = world().Path(u"moved.log");
  world().PutFile(path, "old\r\n");
  SequentialFile& keeper = host().OpenLog(1, path, Keeping(1));
  SequentialFile& waiter = host().OpenLog(2, path, Keeping(1));
  keeper.TakeTurn();
  ASSERT_TRUE(keeper.KeepAsHistory());
  keeper.PrintLine(u"new");
  host().Close(1);
  waiter.TakeTurn();
  EXPECT_EQ(waiter.Length(), 5);
  waiter.PrintLine(u"after");
  host().Close(2);
  EXPECT_EQ(world().FileBytes(path), "new\r\nafter\r\n");
  EXPECT_EQ(world().FileBytes(world().Path(u"moved.1.log")), "old\r\n");
}

// Another program renamed the log between the open and the turn: the
// writer's file goes on being the renamed one (a line appended stays
// there) until FollowName, before a restart, moves it to the file of the
// name, created when missing; the renamed file keeps what it had.
TEST_F(HostContract, FollowNameMovesToTheFileTheNameHasNow) {
  const Text path = world().Path(u"shipped.log");
  const Text away = world().Path(u"shipped.log.1");
  world().PutFile(path, "old\r\n");
  for (const LogOptions& options : {LogOptions{}, Keeping(2)}) {
    SequentialFile& file = host().OpenLog(1, path, options);
    file.TakeTurn();
    EXPECT_TRUE(file.FollowName()) << "the name still names it";
    host().Close(1);
  }
  // Without the NAME.N.EXT history the turn is that of the file held,
  // renamed or not: so by the calendar too, with a cap on the kept files or
  // without one.
  const LogOptions held[] = {LogOptions{}, LogOptions{LogEncoding::Ansi, 0, LogPeriod::Day},
                             LogOptions{LogEncoding::Ansi, 3, LogPeriod::Week}};
  for (int round = 0; round < 3; ++round) {
    const LogOptions& options = held[round];
    const Text tag(1, static_cast<char16_t>(u'a' + round));
    const Text log = world().Path(u"held-" + tag + u".log");
    const Text moved = world().Path(u"held-" + tag + u".log.1");
    world().PutFile(log, "old\r\n");
    SequentialFile& file = host().OpenLog(1, log, options);
    world().Rename(log, moved);
    file.TakeTurn();
    EXPECT_EQ(file.Length(), 5) << "options " << round;
    file.PrintLine(u"appended");
    EXPECT_FALSE(file.FollowName());
    EXPECT_EQ(file.Length(), 0);
    EXPECT_TRUE(file.FollowName());
    file.PrintLine(u"new");
    host().Close(1);
    EXPECT_EQ(world().FileBytes(log), "new\r\n") << "options " << round;
    EXPECT_EQ(world().FileBytes(moved), "old\r\nappended\r\n") << "options " << round;
  }
  // With it the turn is taken on the file the name has now.
  SequentialFile& file = host().OpenLog(1, path, Keeping(2));
  world().Rename(path, away);
  file.TakeTurn();
  EXPECT_EQ(file.Length(), 0);
  EXPECT_TRUE(file.FollowName());
  file.PrintLine(u"new");
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path), "new\r\n");
  EXPECT_EQ(world().FileBytes(away), "old\r\n");
}

// A line printed, and the log not kept as history: it goes on growing.
void ExpectNotRotated(HostServices& host, const Text& path, const LogOptions& options) {
  SequentialFile& file = host.OpenLog(1, path, options);
  file.TakeTurn();
  file.PrintLine(u"x");
  EXPECT_FALSE(file.KeepAsHistory());
  EXPECT_EQ(file.Length(), 3);
  host.Close(1);
}

TEST_F(HostContract, ARefusedRenameLeavesTheFilesInPlace) {
  const Text path = world().Path(u"viewed.log");
  world().PutFile(path, "viewed\r\n");
  {
    const auto viewer = world().HoldWithoutDeleteSharing(path);
    SequentialFile& file = host().OpenLog(1, path, Keeping(2));
    file.TakeTurn();
    EXPECT_FALSE(file.KeepAsHistory());
    file.PrintLine(u"still here");
    host().Close(1);
  }
  EXPECT_EQ(world().FileBytes(path), "viewed\r\nstill here\r\n");
  EXPECT_FALSE(world().FileBytes(world().Path(u"viewed.1.log")));

  // NAME.N.EXT would be longer than any name can be: the log is not rotated.
  const Text longest = world().Path(Text(259 - world().Path(u"").size() - 4, u'n') + u".log");
  ASSERT_EQ(longest.size(), 259u);
  ExpectNotRotated(host(), longest, Keeping(1));
}

// A link among the earlier names ends the history before it: nothing is
// renamed onto it or from it, and what it names stays; at the first name
// nothing can be kept.
TEST_F(HostContract, KeepAsHistoryLeavesALinkAndWhatItNamesAlone) {
  const Text target = world().Path(u"elsewhere.txt");
  world().PutFile(target, "elsewhere\r\n");
  const Text path = world().Path(u"linked.log");
  const Text first = world().Path(u"linked.1.log");
  const Text second = world().Path(u"linked.2.log");
  world().MakeLink(second, target);
  SequentialFile& file = host().OpenLog(1, path, Keeping(3));
  file.TakeTurn();
  for (const char16_t* line : {u"one", u"two", u"three"}) {
    file.PrintLine(line);
    EXPECT_TRUE(file.KeepAsHistory()) << Shown(line);
  }
  file.PrintLine(u"four");
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path), "four\r\n");
  EXPECT_EQ(world().FileBytes(first), "three\r\n") << "the oldest below the link goes";
  EXPECT_FALSE(world().FileBytes(world().Path(u"linked.3.log")));
  EXPECT_TRUE(world().IsLinkTo(second, target));
  EXPECT_EQ(world().FileBytes(target), "elsewhere\r\n");

  const Text lone = world().Path(u"lone.log");
  world().MakeLink(world().Path(u"lone.1.log"), target);
  ExpectNotRotated(host(), lone, Keeping(2));
  EXPECT_TRUE(world().IsLinkTo(world().Path(u"lone.1.log"), target));
  EXPECT_FALSE(world().FileBytes(world().Path(u"lone.2.log")));
  EXPECT_EQ(world().FileBytes(target), "elsewhere\r\n");
}

// A kept file is examined and deleted only as a plain file of its folder: a
// link, to a file or a folder, is left alone with what it names, and so is
// a folder.
TEST_F(HostContract, AKeptFileIsDeletedOnlyAsAPlainFileOfItsFolder) {
  const Text elsewhere = world().Path(u"elsewhere");
  world().MakeFolder(elsewhere);
  world().PutFile(elsewhere + u"\\target.txt", "target\r\n");
  const auto link = [](const char16_t* name, const char16_t* to) -> CaseSetup {
    return [name = Text(name), to = Text(to)](HostWorld& w, auto&) {
      w.MakeLink(w.Path(name), w.Path(to));
      return w.Path(name);
    };
  };
  const Text precious = Precious();
  const struct {
    const char* what;
    CaseSetup setup;
    bool plain;
    KeptRemoval removal;
  } cases[] = {
      {"a plain file", File(u"k.2020-01-01.log", "x"), true, KeptRemoval::Removed},
      {"a missing file", Name(u"k.2020-01-02.log"), false, KeptRemoval::Refused},
      {"a read-only file",
       ReadOnlyFile(u"k.2020-01-03.log"),
       true, KeptRemoval::Refused},
      {"a file held without delete sharing",
       [](HostWorld& w, auto& holders) {
         const Text path = w.Path(u"k.2020-01-04.log");
         w.PutFile(path, "viewed");
         holders.push_back(w.HoldWithoutDeleteSharing(path));
         return path;
       },
       true, KeptRemoval::Refused},
      {"a folder", Folder(u"k.2020-01-05.log"), false, KeptRemoval::LeftAlone},
      {"a link to a file elsewhere", link(u"k.2020-01-06.log", u"elsewhere\\target.txt"), false,
       KeptRemoval::LeftAlone},
      {"a link to a folder", link(u"k.2020-01-07.log", u"elsewhere"), false, KeptRemoval::LeftAlone},
      {"a name with a NUL", CutByNul(), false, KeptRemoval::Refused},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    EXPECT_EQ(host().ArePlainKeptFiles({path}), std::vector<bool>{c.plain});
    const bool existed = world().FileBytes(path).has_value();
    EXPECT_EQ(host().RemoveKeptFile(path), c.removal);
    EXPECT_EQ(world().FileBytes(path).has_value(), existed && c.removal != KeptRemoval::Removed);
  }
  EXPECT_TRUE(world().IsLinkTo(world().Path(u"k.2020-01-06.log"), world().Path(u"elsewhere\\target.txt")));
  EXPECT_TRUE(world().IsLinkTo(world().Path(u"k.2020-01-07.log"), elsewhere));
  EXPECT_EQ(world().FileBytes(elsewhere + u"\\target.txt"), "target\r\n");
  EXPECT_EQ(world().FileBytes(precious), "precious\r\n");
  // Both links are listed, for the history to leave alone; the folder is not.
  std::vector<Text> names = host().FileNamesStartingWith(world().Path(u"k."));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<Text>{u"k.2020-01-03.log", u"k.2020-01-04.log", u"k.2020-01-06.log",
                                      u"k.2020-01-07.log"}));
}

// --- the calendar: moments, local days, a file's time, kept names -------------------

const LogOptions kDaily{LogEncoding::Ansi, 0, LogPeriod::Day};

int64_t Noon(int year, int month, int day) {
  return FirstMomentOfDay(DayNumber(CivilDate{year, month, day})) + kMomentsPerDay / 2;
}

// Noon of a day is that day in every zone within eleven hours of UTC.
TEST_F(HostContract, AMomentHasTheLocalDayOfItsZoneWithinTheCalendarsYears) {
  for (const CivilDate date : {CivilDate{2026, 12, 31}, CivilDate{2027, 1, 1}, CivilDate{2024, 2, 29},
                               CivilDate{1601, 1, 2}, CivilDate{9999, 12, 30}}) {
    SCOPED_TRACE(::testing::Message() << date.year << "-" << date.month << "-" << date.day);
    EXPECT_EQ(host().LocalDayOf(Noon(date.year, date.month, date.day)), DayNumber(date));
  }
  EXPECT_EQ(host().LocalDayOf(-1), std::nullopt);
  EXPECT_EQ(host().LocalDayOf(Noon(10000, 1, 1)), std::nullopt) << "no name of the scheme holds year 10000";
  EXPECT_TRUE(host().LocalDayOf(host().CurrentMoment()));
}

// The file system stamps a print; a mark replaces the stamp exactly and
// stays with the file; the next print stamps it anew.
TEST_F(HostContract, AFileTellsItsLastWriteAndKeepsTheMarkGivenIt) {
  const Text path = world().Path(u"stamped.log");
  SequentialFile& file = host().OpenLog(1, path, kDaily);
  file.TakeTurn();
  file.PrintLine(u"one");
  const std::optional<int64_t> stamped = file.LastWritten();
  ASSERT_TRUE(stamped);
  const int64_t now = host().CurrentMoment();
  EXPECT_LE(*stamped, now);
  EXPECT_GT(*stamped, now - 600000000LL) << "a minute before";
  const int64_t christmas = Noon(2026, 12, 25) + 1;  // to the hundred nanoseconds
  file.MarkWritten(christmas);
  EXPECT_EQ(file.LastWritten(), christmas);
  host().Close(1);
  SequentialFile& again = host().OpenLog(1, path, kDaily);
  again.TakeTurn();
  EXPECT_EQ(again.LastWritten(), christmas);
  again.PrintLine(u"two");
  EXPECT_NE(again.LastWritten(), christmas);
  host().Close(1);
  EXPECT_EQ(world().FileBytes(path), "one\r\ntwo\r\n");
}

TEST_F(HostContract, KeepAsTakesAFreeNameOnlyAndHoldsANewFile) {
  const Text path = world().Path(u"cal.log");
  const Text taken = world().Path(u"cal.2026-12-25.log");
  const Text free = world().Path(u"cal.2026-12-25.1.log");
  const Text folder = world().Path(u"cal.2026-12-26.log");
  world().PutFile(path, "old\r\n");
  world().PutFile(taken, "taken\r\n");
  world().MakeFolder(folder);
  SequentialFile& keeper = host().OpenLog(1, path, kDaily);
  SequentialFile& waiter = host().OpenLog(2, path, kDaily);
  keeper.TakeTurn();
  EXPECT_EQ(keeper.KeepAs(taken), KeptAs::NameTaken);
  EXPECT_EQ(keeper.KeepAs(folder), KeptAs::NameTaken);
  EXPECT_EQ(keeper.Length(), 5) << "nothing moved";
  EXPECT_EQ(keeper.KeepAs(free), KeptAs::Kept);
  EXPECT_EQ(keeper.Length(), 0);
  keeper.PrintLine(u"new");
  host().Close(1);
  // The second writer opened the log before it was kept: its turn is that
  // of the file it holds, and before it begins anything FollowName moves it
  // to the file the name has now.
  waiter.TakeTurn();
  EXPECT_FALSE(waiter.FollowName()) << "the file it opened was kept meanwhile";
  EXPECT_EQ(waiter.Length(), 5);
  waiter.PrintLine(u"after");
  host().Close(2);
  EXPECT_EQ(world().FileBytes(path), "new\r\nafter\r\n");
  EXPECT_EQ(world().FileBytes(free), "old\r\n");
  EXPECT_EQ(world().FileBytes(taken), "taken\r\n");
}

TEST_F(HostContract, KeepAsIsRefusedWhileAViewerHoldsTheLogAndForANameTooLong) {
  const Text path = world().Path(u"viewed-cal.log");
  const Text kept = world().Path(u"viewed-cal.2026-12-25.log");
  world().PutFile(path, "viewed\r\n");
  {
    const auto viewer = world().HoldWithoutDeleteSharing(path);
    SequentialFile& file = host().OpenLog(1, path, kDaily);
    file.TakeTurn();
    EXPECT_EQ(file.KeepAs(kept), KeptAs::Refused);
    file.PrintLine(u"still here");
    host().Close(1);
  }
  EXPECT_EQ(world().FileBytes(path), "viewed\r\nstill here\r\n");
  EXPECT_FALSE(world().FileBytes(kept));

  // The kept name would be longer than any name can be: the log stays.
  const Text longest = world().Path(Text(259 - world().Path(u"").size() - 4, u'c') + u".log");
  ASSERT_EQ(longest.size(), 259u);
  SequentialFile& file = host().OpenLog(1, longest, kDaily);
  file.TakeTurn();
  file.PrintLine(u"x");
  EXPECT_EQ(file.KeepAs(longest.substr(0, 255) + u".2026-12-25.log"), KeptAs::Refused);
  EXPECT_EQ(file.Length(), 3);
  host().Close(1);
}

TEST_F(HostContract, TheFilesOfAFolderByTheBeginningOfTheirNames) {
  for (const char16_t* name : {u"list.log", u"list.2026-12-25.log", u"list.1.log", u"listing.log", u"other.log"}) {
    world().PutFile(world().Path(name), "x");
  }
  world().MakeFolder(world().Path(u"list.d"));
  world().PutFile(world().Path(u"list.d\\list.inner"), "x");
  std::vector<Text> names = host().FileNamesStartingWith(world().Path(u"list."));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<Text>{u"list.1.log", u"list.2026-12-25.log", u"list.log"}));
  EXPECT_TRUE(host().FileNamesStartingWith(world().MissingFolder(u"gone") + u"\\list.").empty());
}

// --- files by name -----------------------------------------------------------------

TEST_F(HostContract, FileLengthMeasuresOrRefuses) {
  const struct {
    const char* what;
    CaseSetup setup;
    int32_t error;
    int64_t length;
  } cases[] = {
      {"a file", File(u"a.bin", std::string(1234, 'x')), 0, 1234},
      {"an empty file", File(u"empty.bin", ""), 0, 0},
      {"a missing file", Name(u"missing.bin"), 53, 0},
      {"a missing folder", InMissingFolder(), 76, 0},
      {"a folder", Folder(u"sub"), 75, 0},
      {"a name with a NUL", CutByNul(), 52, 0},
      {"a device", Name(u"NUL"), 52, 0},
  };
  Precious();
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    int64_t length = -1;
    EXPECT_EQ(ErrorOf([&] { length = host().FileLength(path); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST_F(HostContract, TheProbeFindsFilesOnly) {
  Precious();
  const struct {
    const char* what;
    CaseSetup setup;
    bool exists;
  } cases[] = {
      {"a file", File(u"present.txt", "x"), true},
      {"a file of 240 characters",
       [](HostWorld& w, auto&) {
         const Text path = w.Path(Text(240 - w.Path(u"").size(), u'l'));
         w.PutFile(path, "y");
         return path;
       },
       true},
      {"a folder", Folder(u"sub"), false},
      {"a missing file", Name(u"absent.txt"), false},
      {"an empty name", Literal(u""), false},
      {"a name with a NUL", CutByNul(), false},
      {"65,536 characters more", WrappingAt65536(), false},
      {"a character the code page lacks", Name(u"\u4e2d.txt"), false},
      {"a device", Name(u"NUL"), false},
      {"a file held elsewhere without sharing", HeldElsewhere(), false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    EXPECT_EQ(host().ProbeFileForReading(path), c.exists);
  }
}

TEST_F(HostContract, RemoveFileDeletesOnlyWhatItNames) {
  const Text precious = Precious();
  const struct {
    const char* what;
    CaseSetup setup;
    bool removed;
  } cases[] = {
      {"a file", File(u"doomed.txt", "x"), true},
      {"a missing file", Name(u"absent.txt"), false},
      {"a folder", Folder(u"sub"), false},
      {"a read-only file",
       ReadOnlyFile(u"read-only.txt"),
       false},
      {"a name with a NUL", CutByNul(), false},
      {"65,536 characters more", WrappingAt65536(), false},
      {"a file held elsewhere without sharing", HeldElsewhere(), false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<HostWorld::Holder>> holders;
    const Text path = c.setup(world(), holders);
    SCOPED_TRACE(std::string(c.what) + ": " + Shown(path));
    const bool existed = world().FileBytes(path).has_value();
    EXPECT_EQ(host().RemoveFile(path), c.removed);
    EXPECT_EQ(world().FileBytes(path).has_value(), existed && !c.removed);
  }
  EXPECT_EQ(world().FileBytes(precious), "precious\r\n");
}

TEST_F(HostContract, TheFreeSpaceOfAVolumeOrNone) {
  FreeSpaceFigures figures;
  ASSERT_TRUE(host().QueryFreeSpace(world().ScratchVolume(), figures));
  EXPECT_GT(figures.SectorsPerCluster, 0u);
  EXPECT_GT(figures.BytesPerSector, 0u);
  EXPECT_LE(figures.NumberOfFreeClusters, figures.TotalNumberOfClusters);
  FreeSpaceFigures untouched;
  EXPECT_FALSE(host().QueryFreeSpace(world().MissingDrive(), untouched));
  EXPECT_FALSE(host().QueryFreeSpace(Text(u"C:\\\0", 4), untouched));

  // An open file of the scratch folder tells the figures of the same volume
  // (the free clusters may move between the two questions).
  const Text path = world().Path(u"volume.log");
  FreeSpaceFigures ofFile;
  ASSERT_TRUE(host().OpenLog(1, path, {}).QueryVolumeFreeSpace(ofFile));
  host().Close(1);
  EXPECT_EQ(uint64_t{ofFile.SectorsPerCluster} * ofFile.BytesPerSector,
            uint64_t{figures.SectorsPerCluster} * figures.BytesPerSector);
  EXPECT_EQ(ofFile.TotalNumberOfClusters, figures.TotalNumberOfClusters);
  EXPECT_LE(ofFile.NumberOfFreeClusters, ofFile.TotalNumberOfClusters);
  EXPECT_GT(ofFile.NumberOfFreeClusters, 0u);
}

TEST_F(HostContract, RecycleFileTakesAnExistingFileOnly) {
  const Text path = world().Path(u"to-trash.txt");
  world().PutFile(path, "x");
  EXPECT_EQ(host().RecycleFile(path), 0);
  EXPECT_FALSE(world().FileBytes(path).has_value());
  EXPECT_NE(host().RecycleFile(path), 0) << "it is gone now";
  EXPECT_NE(host().RecycleFile(world().Path(u"\u4e2d.txt")), 0);
}

// --- the settings file -------------------------------------------------------------

TEST_F(HostContract, SettingsAreReadAsWrittenAndNullsHaveTheirMeaning) {
  const Text ini = world().Path(u"settings.ini");
  const Text s1 = u"One", s2 = u"Two", key = u"Key", other = u"Other", empty, value = u"caf\u00e9";
  EXPECT_EQ(host().ReadProfileValue(&s1, &key, ini), u"") << "a missing file";
  ASSERT_NE(host().WriteProfileValue(&s1, &key, &value, ini), 0);
  ASSERT_NE(host().WriteProfileValue(&s1, &other, &empty, ini), 0);
  ASSERT_NE(host().WriteProfileValue(&s2, &key, &empty, ini), 0);
  EXPECT_EQ(host().ReadProfileValue(&s1, &key, ini), value);
  EXPECT_EQ(host().ReadProfileValue(&s1, &other, ini), u"");
  EXPECT_EQ(host().ReadProfileValue(&s2, &other, ini), u"") << "a missing key";
  EXPECT_EQ(host().ReadProfileValue(&other, &key, ini), u"") << "a missing section";

  const Text padded = u"  padded  ", longValue(2000, u'v'), longKey = u"long";
  ASSERT_NE(host().WriteProfileValue(&s2, &other, &padded, ini), 0);
  EXPECT_EQ(host().ReadProfileValue(&s2, &other, ini), u"padded") << "values are trimmed";
  ASSERT_NE(host().WriteProfileValue(&s2, &longKey, &longValue, ini), 0);
  EXPECT_EQ(host().ReadProfileValue(&s2, &longKey, ini), longValue) << "whole, whatever its length";

  // A null key lists the keys, a null section the sections, each ended by NUL.
  EXPECT_EQ(host().ReadProfileValue(&s1, nullptr, ini), Text(u"Key\0Other\0", 10));
  EXPECT_EQ(host().ReadProfileValue(nullptr, nullptr, ini), Text(u"One\0Two\0", 8));
  // A null value deletes the key, a null key the section.
  ASSERT_NE(host().WriteProfileValue(&s1, &key, nullptr, ini), 0);
  EXPECT_EQ(host().ReadProfileValue(&s1, nullptr, ini), Text(u"Other\0", 6));
  ASSERT_NE(host().WriteProfileValue(&s1, nullptr, nullptr, ini), 0);
  EXPECT_EQ(host().ReadProfileValue(nullptr, nullptr, ini), Text(u"Two\0", 4));

  // What the code page cannot hold exactly names nothing and is not stored.
  const Text foreign = u"\u4e2d", fullwidthKey = u"\uff2b\uff45\uff59";
  const std::optional<std::string> before = world().FileBytes(ini);
  EXPECT_EQ(host().WriteProfileValue(&s2, &foreign, &value, ini), 0);
  EXPECT_EQ(host().WriteProfileValue(&s2, &key, &foreign, ini), 0);
  EXPECT_EQ(host().WriteProfileValue(&foreign, &key, &value, ini), 0);
  EXPECT_EQ(world().FileBytes(ini), before);
  EXPECT_EQ(host().ReadProfileValue(&s2, &fullwidthKey, ini), u"") << "not the value of Key";
  // A device takes every write and keeps nothing: no write.
  EXPECT_EQ(host().WriteProfileValue(&s2, &key, &value, world().Path(u"NUL")), 0);
}

// --- the runtime's services ----------------------------------------------------------

TEST_F(HostContract, ApartmentDataIsPerThreadAndSharedWithinOne) {
  EXPECT_EQ(host().ComponentTitle(), u"Quillmark");
  EXPECT_EQ(host().Apartment().IniPath, u"");
  host().Apartment().IniPath = u"C:\\main.ini";
  EXPECT_EQ(host().Apartment().IniPath, u"C:\\main.ini");
  Text seenOnOther = u"<not run>";
  std::thread other([&] {
    seenOnOther = host().Apartment().IniPath;
    host().Apartment().IniPath = u"C:\\other.ini";
    world().EndThread();
  });
  other.join();
  EXPECT_EQ(seenOnOther, u"") << "empty on every new thread";
  EXPECT_EQ(host().Apartment().IniPath, u"C:\\main.ini");
  world().EndThread();
  EXPECT_EQ(host().Apartment().IniPath, u"");
}

}  // namespace
}  // namespace quillmark::test
