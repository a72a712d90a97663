// The type-library patcher on a library that widl made from Quillmark.idl:
// each edit changes exactly its bytes, reads back, and refuses malformed
// input without touching memory outside the buffer.
#include "tlbflags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tlbflags {
namespace {

constexpr uint32_t kAppObject = 0x1, kCanCreate = 0x2, kPredeclId = 0x8, kHidden = 0x10,
                   kDual = 0x40, kNonExtensible = 0x80, kOleAutomation = 0x100,
                   kDispatchable = 0x1000;
constexpr uint32_t kRetvalFlag = 0x8;

Bytes Fixture() {
  std::ifstream in(QUILLMARK_TLB_FIXTURE, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Offsets at which two equally long buffers differ.
std::vector<size_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<size_t> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

class TlbFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(raw_.size(), 0x200u) << "fixture " << QUILLMARK_TLB_FIXTURE; }
  const Bytes raw_ = Fixture();
};

// What widl gives, and so what the build has to add.
TEST_F(TlbFlagsTest, ReadsTheFlagsWidlWrote) {
  EXPECT_EQ(kHidden | kDual | kNonExtensible | kOleAutomation | kDispatchable, TypeFlags(raw_, "_Quill"));
  EXPECT_EQ(kAppObject | kCanCreate, TypeFlags(raw_, "Quill"));
  EXPECT_EQ(kHidden | kDispatchable, TypeFlags(raw_, "__Quill"));
  EXPECT_EQ(1u, TypeVersion(raw_, "_Quill"));   // 1.0
  EXPECT_EQ(0u, TypeVersion(raw_, "__Quill"));  // widl takes no version on a dispinterface
}

TEST_F(TlbFlagsTest, SetTypeFlagsChangesOnlyThatTypesWord) {
  const struct {
    const char* type;
    uint32_t flags;
  } cases[] = {{"Quill", kAppObject | kCanCreate | kPredeclId},
               {"__Quill", kHidden | kNonExtensible | kDispatchable},
               {"_Quill", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes edited = raw_;
    SetTypeFlags(edited, c.type, c.flags);
    EXPECT_EQ(c.flags, TypeFlags(edited, c.type));
    const std::vector<size_t> changed = Differences(raw_, edited);
    ASSERT_FALSE(changed.empty());
    // All within one aligned 32-bit word.
    EXPECT_EQ(changed.front() / 4, changed.back() / 4);
    for (const char* other : {"_Quill", "Quill", "__Quill"}) {
      if (std::string(other) != c.type) {
        EXPECT_EQ(TypeFlags(raw_, other), TypeFlags(edited, other)) << other;
      }
    }
  }
}

TEST_F(TlbFlagsTest, SetTypeVersion) {
  Bytes edited = raw_;
  SetTypeVersion(edited, "__Quill", 1, 0);
  EXPECT_EQ(1u, TypeVersion(edited, "__Quill"));
  SetTypeVersion(edited, "__Quill", 2, 7);
  EXPECT_EQ(2u | 7u << 16, TypeVersion(edited, "__Quill"));
  EXPECT_EQ(1u, TypeVersion(edited, "_Quill"));
}

TEST_F(TlbFlagsTest, UnknownTypeIsRefusedAndNothingChanges) {
  Bytes edited = raw_;
  EXPECT_THROW(SetTypeFlags(edited, "Quil", 1), TlbError);      // a prefix is not the name
  EXPECT_THROW(SetTypeFlags(edited, "Quillmark", 1), TlbError);  // the library is no type
  EXPECT_THROW(SetTypeFlags(edited, "", 1), TlbError);
  EXPECT_EQ(raw_, edited);
}

TEST_F(TlbFlagsTest, ParametersAsWidlWroteThem) {
  const std::vector<Parameter> params = Parameters(raw_, "_Quill");
  ASSERT_FALSE(params.empty());
  EXPECT_EQ("DeleteToRecycleBin", params[0].function);
  EXPECT_EQ("FileName", params[0].name);
  // widl names an unnamed retval "a" and leaves a put's value unnamed.
  int retvals = 0, puts = 0;
  for (const Parameter& p : params) {
    if (p.paramFlags & kRetvalFlag) {
      ++retvals;
      EXPECT_EQ("a", p.name) << p.function;
    }
    if (p.invokeKind == 4) {
      ++puts;
      EXPECT_EQ("", p.name) << p.function;
    }
  }
  EXPECT_EQ(11, retvals);
  EXPECT_EQ(4, puts);
}

TEST_F(TlbFlagsTest, ClearRetvalNamesKeepsEveryOtherName) {
  Bytes edited = raw_;
  EXPECT_EQ(11, ClearRetvalNames(edited, "_Quill"));
  const std::vector<Parameter> before = Parameters(raw_, "_Quill");
  const std::vector<Parameter> after = Parameters(edited, "_Quill");
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].function);
    EXPECT_EQ(before[i].function, after[i].function);
    EXPECT_EQ(before[i].paramFlags, after[i].paramFlags);
    EXPECT_EQ((before[i].paramFlags & kRetvalFlag) ? std::string() : before[i].name, after[i].name);
  }
  EXPECT_EQ(0, ClearRetvalNames(edited, "_Quill"));  // nothing left to clear
  // The events' parameter is no retval.
  EXPECT_EQ(0, ClearRetvalNames(edited, "__Quill"));
  EXPECT_EQ("RunTimeErrorNum", Parameters(edited, "__Quill").at(0).name);
}

TEST_F(TlbFlagsTest, CreationStampIsNormalised) {
  const CreationStamp stamp = ReadCreationStamp(raw_);
  ASSERT_EQ(0u, stamp.text.rfind("Created by WIDL version ", 0)) << stamp.text;
  const std::string head = stamp.text.substr(0, stamp.text.rfind(" at ") + 4);

  const struct {
    uint32_t epoch;
    const char* date;
  } cases[] = {{0, "Thu Jan  1 00:00:00 1970"},
               {951782400, "Tue Feb 29 00:00:00 2000"},
               {4102444799u, "Thu Dec 31 23:59:59 2099"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    Bytes edited = raw_;
    NormaliseCreationStamp(edited, c.epoch);
    const CreationStamp normalised = ReadCreationStamp(edited);
    EXPECT_EQ(head + c.date + "\n", normalised.text);
    EXPECT_EQ(c.epoch, normalised.time);
    EXPECT_EQ(raw_.size(), edited.size());
  }
}

// Two builds at different times give the same bytes once normalised.
TEST_F(TlbFlagsTest, NormalisedBuildsAreIdentical) {
  Bytes earlier = raw_, later = raw_;
  NormaliseCreationStamp(earlier, 1000000000);  // stands in for widl's clock
  NormaliseCreationStamp(later, 1797920000);
  ASSERT_NE(earlier, later);
  NormaliseCreationStamp(earlier, 0);
  NormaliseCreationStamp(later, 0);
  EXPECT_EQ(earlier, later);
}

// Every truncation of a real library either edits or throws TlbError; with
// the sanitizers on, any read or write outside the buffer fails the run.
TEST_F(TlbFlagsTest, TruncatedInputIsRefused) {
  for (size_t length = 0; length < raw_.size(); ++length) {
    Bytes cut(raw_.begin(), raw_.begin() + std::ptrdiff_t(length));
    try {
      SetTypeFlags(cut, "__Quill", 0x1090);
      ClearRetvalNames(cut, "_Quill");
      NormaliseCreationStamp(cut, 0);
      // Whatever succeeded stayed inside the buffer it was given.
      EXPECT_EQ(length, cut.size());
    } catch (const TlbError&) {
    }
  }
  Bytes junk(raw_.size(), 0xFF);
  EXPECT_THROW(TypeFlags(junk, "Quill"), TlbError);
  Bytes empty;
  EXPECT_THROW(ReadCreationStamp(empty), TlbError);
}

// Offsets inside the file that point elsewhere are refused, not followed.
TEST_F(TlbFlagsTest, CorruptOffsetsAreRefused) {
  // The segment directory follows the header and the type-info offsets; its
  // first entry locates segment 0, the type-info records.
  const size_t dir = 0x54 + 4 * size_t(raw_[0x20]);
  for (const uint32_t bad : {0x7FFFFFF0u, uint32_t(raw_.size()), uint32_t(raw_.size() - 2)}) {
    Bytes edited = raw_;
    for (int i = 0; i < 4; ++i) edited[dir + size_t(i)] = uint8_t(bad >> (8 * i));
    EXPECT_THROW(SetTypeFlags(edited, "Quill", 0xB), TlbError) << bad;
  }
}

}  // namespace
}  // namespace tlbflags
