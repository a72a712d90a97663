// The type-library patcher on a library that widl made from Quillmark.idl:
// each edit changes exactly its bytes, reads back, and refuses malformed
// input without touching memory outside the buffer.
#include "tlbflags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tlbflags {
namespace {

constexpr uint32_t kAppObject = 0x1, kCanCreate = 0x2, kPredeclId = 0x8, kHidden = 0x10,
                   kDual = 0x40, kNonExtensible = 0x80, kOleAutomation = 0x100,
                   kDispatchable = 0x1000;
constexpr uint32_t kRetvalFlag = 0x8;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
Bytes Fixture() { return ReadFile(QUILLMARK_TLB_FIXTURE); }

// Offsets at which two equally long buffers differ.
std::vector<size_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<size_t> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

class TlbFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(raw_.size(), 0x200u) << "fixture " << QUILLMARK_TLB_FIXTURE;
    ASSERT_GT(shapes_.size(), 0x200u) << "fixture " << QUILLMARK_TLB_REFS_FIXTURE;
  }
  const Bytes raw_ = Fixture();
  const Bytes shapes_ = ReadFile(QUILLMARK_TLB_REFS_FIXTURE);  // from tlbflags_refs.idl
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

// A reader of its own for the references a library holds to its types,
// independent of the patcher: each place that names a type, keyed by what
// the place is (not where it is), with the name of the type it reaches. Type
// references are record offsets in segment 0; negative ones and those with
// either low bit set (imported types and libraries) are not internal.
class References {
 public:
  explicit References(const Bytes& b) : b_(b) {
    count_ = Word(0x20);
    const size_t dir = 0x54 + 4 * count_ + ((Word(0x14) & 0x100) ? 4 : 0);
    for (size_t k = 0; k < 15; ++k) seg_[k] = {Word(dir + 16 * k), Word(dir + 16 * k + 4)};
  }

  uint32_t Segment(size_t k) const { return seg_[k].at; }

  std::map<std::string, std::string> All() const {
    std::map<std::string, std::string> out;
    if (Internal(Word(0x4C))) out["IDispatch of the library"] = TypeAt(Word(0x4C));
    for (uint32_t i = 0; i < count_; ++i) {
      const std::string self = RecordName(i);
      const size_t rec = seg_[0].at + 0x64 * i;
      out["type-info offset of " + self] = TypeAt(Word(0x54 + 4 * i));
      out["index in the kind word of " + self] = TypeAt(0x64 * (Word(rec) >> 16));
      const uint32_t kind = Word(rec) & 0xF, first = Word(rec + 0x54);
      if ((kind == 3 || kind == 4) && Internal(first)) out["base of " + self] = TypeAt(first);
      if (kind == 6) out["alias " + self] = Described(first);
      if (kind == 5) {
        int k = 0;
        for (uint32_t e = first; int32_t(e) >= 0 && k < 100; e = Word(seg_[3].at + e + 12))
          out["implemented " + std::to_string(k++) + " of " + self] = TypeAt(Word(seg_[3].at + e));
      }
    }
    for (uint32_t g = 0; g + 24 <= seg_[5].length; g += 24) {
      const uint32_t type = Word(seg_[5].at + g + 16);
      if (Internal(type)) out["guid " + Hex(seg_[5].at + g)] = TypeAt(type);
    }
    for (uint32_t n = 0; n + 12 <= seg_[7].length; n += 12 + ((b_.at(seg_[7].at + n + 8) + 3u) & ~3u)) {
      const uint32_t type = Word(seg_[7].at + n);
      if (Internal(type)) out["name " + NameAt(n) + " at " + std::to_string(n)] = TypeAt(type);
    }
    for (uint32_t t = 0; t + 8 <= seg_[9].length; t += 8)
      if (Half(seg_[9].at + t) == 0x1D) out["type description " + std::to_string(t)] = Described(t);
    return out;
  }

 private:
  struct Place {
    uint32_t at, length;
  };
  uint32_t Word(size_t o) const {
    return uint32_t(b_.at(o)) | uint32_t(b_.at(o + 1)) << 8 | uint32_t(b_.at(o + 2)) << 16 |
           uint32_t(b_.at(o + 3)) << 24;
  }
  uint32_t Half(size_t o) const { return uint32_t(b_.at(o)) | uint32_t(b_.at(o + 1)) << 8; }
  static bool Internal(uint32_t href) { return int32_t(href) >= 0 && (href & 3) == 0; }
  std::string NameAt(uint32_t offset) const {
    const size_t at = seg_[7].at + offset;
    const size_t length = b_.at(at + 8);
    return std::string(b_.begin() + std::ptrdiff_t(at + 12), b_.begin() + std::ptrdiff_t(at + 12 + length));
  }
  std::string RecordName(uint32_t index) const { return NameAt(Word(seg_[0].at + 0x64 * index + 0x34)); }
  std::string TypeAt(uint32_t href) const {
    if (!Internal(href) || href % 0x64 != 0 || href / 0x64 >= count_)
      return "no type (" + std::to_string(href) + ")";
    return RecordName(href / 0x64);
  }
  // What a TypeDesc entry of VT_USERDEFINED names; a negative offset is a
  // built-in type.
  std::string Described(uint32_t offset) const {
    if (int32_t(offset) < 0 || Half(seg_[9].at + offset) != 0x1D) return "not user-defined";
    return TypeAt(Word(seg_[9].at + offset + 4));
  }
  std::string Hex(size_t at) const {
    std::string text;
    char two[3];
    for (size_t i = 0; i < 16; ++i) {
      std::snprintf(two, sizeof two, "%02x", b_.at(at + i));
      text += two;
    }
    return text;
  }

  const Bytes& b_;
  uint32_t count_ = 0;
  Place seg_[15] = {};
};

class TlbFlagsReorderTest : public TlbFlagsTest {};

// What widl gives: the coclass after the interfaces it names.
TEST_F(TlbFlagsReorderTest, WidlOrdersTheTypesItsOwnWay) {
  EXPECT_EQ((std::vector<std::string>{"_Quill", "__Quill", "Quill"}), TypeNames(raw_));
  EXPECT_EQ((std::vector<std::string>{"Point", "Spot", "IShape", "ICircle", "DShapeEvents", "Circle"}),
            TypeNames(shapes_));
}

// The places this reader finds are the ones the libraries really have, so
// that comparing them before and after a reorder compares something.
TEST_F(TlbFlagsReorderTest, TheReaderSeesEveryKindOfReference) {
  const auto quill = References(raw_).All();
  EXPECT_EQ("_Quill", quill.at("implemented 0 of Quill"));
  EXPECT_EQ("__Quill", quill.at("implemented 1 of Quill"));
  EXPECT_EQ("Quill", quill.at("guid 7845ada4e811d649962d008d71223704"));  // CLSID_Quill
  const auto name = std::find_if(quill.begin(), quill.end(), [](const auto& place) {
    return place.first.rfind("name SuccessfulWriteToLogFile at ", 0) == 0;
  });
  ASSERT_NE(quill.end(), name);
  EXPECT_EQ("__Quill", name->second);
  EXPECT_EQ(0u, quill.count("IDispatch of the library"));  // imported from stdole2
  const auto shapes = References(shapes_).All();
  EXPECT_EQ("IShape", shapes.at("base of ICircle"));
  EXPECT_EQ("Point", shapes.at("alias Spot"));
  EXPECT_EQ("ICircle", shapes.at("implemented 0 of Circle"));
  EXPECT_EQ("DShapeEvents", shapes.at("implemented 2 of Circle"));
  const auto described = std::count_if(shapes.begin(), shapes.end(), [](const auto& place) {
    return place.first.rfind("type description ", 0) == 0;
  });
  EXPECT_EQ(4, described);  // Point, Spot, IShape, ICircle
}

TEST_F(TlbFlagsReorderTest, EveryReferenceReachesTheSameTypeAfterwards) {
  // As if the library defined IDispatch itself (as stdole2 does): the header
  // then names that type.
  Bytes ownDispatch = shapes_;
  ownDispatch[0x4C] = 0xC8;  // IShape's record
  std::fill_n(ownDispatch.begin() + 0x4D, 3, 0);
  ASSERT_EQ("IShape", References(ownDispatch).All().at("IDispatch of the library"));
  const struct {
    const char* what;
    const Bytes* library;
    std::vector<std::string> order;
  } cases[] = {
      {"the component's order", &raw_, {"_Quill", "Quill", "__Quill"}},
      {"reversed", &raw_, {"Quill", "__Quill", "_Quill"}},
      {"coclass first", &shapes_, {"Circle", "Point", "Spot", "IShape", "ICircle", "DShapeEvents"}},
      {"reversed", &shapes_, {"Circle", "DShapeEvents", "ICircle", "IShape", "Spot", "Point"}},
      {"pairs swapped", &shapes_, {"Spot", "Point", "ICircle", "IShape", "Circle", "DShapeEvents"}},
      {"with its own IDispatch", &ownDispatch,
       {"Circle", "DShapeEvents", "ICircle", "IShape", "Spot", "Point"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& before = *c.library;
    Bytes after = before;
    ReorderTypes(after, c.order);
    EXPECT_EQ(c.order, TypeNames(after));
    EXPECT_EQ(before.size(), after.size());
    const auto reached = References(before).All(), reachedAfter = References(after).All();
    EXPECT_EQ(reached.size(), reachedAfter.size());
    for (const auto& [place, type] : reached) {
      const auto found = reachedAfter.find(place);
      EXPECT_EQ(type, found == reachedAfter.end() ? "(gone)" : found->second) << place;
    }
    // What the other edits look up by name is still there.
    for (const std::string& type : c.order) {
      EXPECT_EQ(TypeFlags(before, type), TypeFlags(after, type)) << type;
      EXPECT_EQ(TypeVersion(before, type), TypeVersion(after, type)) << type;
    }
    EXPECT_EQ(Parameters(before, c.order[0]).size(), Parameters(after, c.order[0]).size());
    EXPECT_EQ(ReadCreationStamp(before).text, ReadCreationStamp(after).text);
  }
}

TEST_F(TlbFlagsReorderTest, TheOrderItHasChangesNoByte) {
  for (const Bytes* library : {&raw_, &shapes_}) {
    Bytes edited = *library;
    ReorderTypes(edited, TypeNames(*library));
    EXPECT_EQ(library->size(), edited.size());
    EXPECT_EQ(std::vector<size_t>{}, Differences(*library, edited));
  }
}

TEST_F(TlbFlagsReorderTest, OnlyAPermutationOfEveryTypeIsTaken) {
  const std::vector<std::string> refused[] = {
      {"_Quill", "Quill", "Quil"},              // unknown name
      {"_Quill", "Quill", "Quillmark"},         // the library is no type
      {"_Quill", "Quill"},                      // one left out
      {"_Quill", "Quill", "__Quill", "Quill"},  // one too many
      {"_Quill", "Quill", "Quill"},             // one twice, one missing
      {},                                       // none named
  };
  for (const auto& order : refused) {
    SCOPED_TRACE(testing::PrintToString(order));
    Bytes edited = raw_;
    EXPECT_THROW(ReorderTypes(edited, order), TlbError);
    EXPECT_EQ(std::vector<size_t>{}, Differences(raw_, edited));
  }
}

// A reference that names no record is refused, and nothing changes.
TEST_F(TlbFlagsReorderTest, ReferenceToNoTypeIsRefused) {
  const References quill(raw_), shapes(shapes_);
  const struct {
    const char* what;
    const Bytes* library;
    size_t at;
  } places[] = {
      {"an implemented type of the coclass", &raw_, quill.Segment(3)},
      {"a GUID's type", &raw_, quill.Segment(5) + 16},
      {"a name's type", &raw_, quill.Segment(7) + 0x18},
      {"a type description's type", &shapes_, shapes.Segment(9) + 4},
      {"an interface's base", &shapes_, shapes.Segment(0) + 3 * 0x64 + 0x54},
      {"the header's type-info offsets", &raw_, 0x54 + 4},
  };
  for (const auto& p : places) {
    for (const uint32_t bad : {0x30u, 0x834u, 0x7FFFFFFCu}) {  // inside a record, past the last, far off
      SCOPED_TRACE(testing::Message() << p.what << ": " << bad);
      Bytes broken = *p.library;
      for (int i = 0; i < 4; ++i) broken[p.at + size_t(i)] = uint8_t(bad >> (8 * i));
      Bytes edited = broken;
      EXPECT_THROW(ReorderTypes(edited, TypeNames(*p.library)), TlbError);
      EXPECT_EQ(std::vector<size_t>{}, Differences(broken, edited));
    }
  }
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
      ReorderTypes(cut, {"_Quill", "Quill", "__Quill"});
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

// Any one word of the library set to a wild value: the reorder either
// succeeds or refuses and leaves the bytes as they were; with the sanitizers
// on, a read or write outside the buffer fails the run.
TEST_F(TlbFlagsReorderTest, EveryCorruptedWordIsReorderedOrRefused) {
  for (size_t at = 0; at + 4 <= shapes_.size(); at += 4) {
    for (const uint32_t wild : {0x7FFFFFF0u, 0xFFFFFFF0u, 0x10u}) {
      Bytes broken = shapes_;
      for (int i = 0; i < 4; ++i) broken[at + size_t(i)] = uint8_t(wild >> (8 * i));
      Bytes edited = broken;
      try {
        ReorderTypes(edited, {"Circle", "DShapeEvents", "ICircle", "IShape", "Spot", "Point"});
        EXPECT_EQ(broken.size(), edited.size());
      } catch (const TlbError&) {
        EXPECT_EQ(std::vector<size_t>{}, Differences(broken, edited)) << "word at " << at;
      }
    }
  }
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
