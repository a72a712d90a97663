#include "alerts/EventLogText.h"

#include "TestSupport.h"

namespace quillmark::test {
namespace {

// A text of `size` units: 'a' ... with the given units at the given places.
Text Filled(size_t size, std::initializer_list<std::pair<size_t, char16_t>> at = {}) {
  Text text(size, u'a');
  for (const auto& [where, unit] : at) text[where] = unit;
  return text;
}

TEST(EventLogText, ATextThatFitsWithItsNulIsWhole) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{31838}}) {
    const Text text = Filled(size);
    EXPECT_EQ(EventLogInsertion(text), text) << size;
  }
  EXPECT_EQ(EventLogInsertion(u"x\U0001F600"), u"x\U0001F600");
}

// Beyond 31,838 units (and the NUL): cut, and marked with the number of
// characters left off. Room is kept for the mark's longest form ("... (31839
// characters cut)", 26 units; 27 for six digits), so 31,812 units stay.
TEST(EventLogText, ALongerTextIsCutAndMarkedWithinTheLimit) {
  const struct {
    size_t size;
    size_t kept;
    const char16_t* mark;
  } cases[] = {
      {31839, 31812, u"... (27 characters cut)"},
      {32768, 31812, u"... (956 characters cut)"},
      {100000, 31811, u"... (68189 characters cut)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Text cut = EventLogInsertion(Filled(c.size));
    EXPECT_LE(cut.size() + 1, kEventLogInsertionLimit);
    EXPECT_EQ(cut, Filled(c.kept) + c.mark);
  }
}

// Where the cut falls between the halves of a pair, the pair goes whole; a
// character beyond the BMP counts once among those cut. With a limit of 44
// there are 43 units of room, and the longest mark for 60 units takes 23:
// 20 units stay.
TEST(EventLogText, TheCutNeverSplitsASurrogatePair) {
  const char16_t high = 0xD83D, low = 0xDE00;  // U+1F600
  const struct {
    const char* what;
    Text text;
    Text expected;
  } cases[] = {
      {"a pair across the cut", Filled(60, {{19, high}, {20, low}}), Filled(19) + u"... (40 characters cut)"},
      {"a pair just before the cut", Filled(60, {{18, high}, {19, low}}),
       Filled(18) + Text{high, low} + u"... (40 characters cut)"},
      {"a pair among the cut", Filled(60, {{30, high}, {31, low}}), Filled(20) + u"... (39 characters cut)"},
      {"a lone high half before the cut", Filled(60, {{19, high}}),
       Filled(19) + Text{high} + u"... (40 characters cut)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EventLogInsertion(c.text, 44), c.expected);
  }
}

}  // namespace
}  // namespace quillmark::test
