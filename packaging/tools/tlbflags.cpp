#include "tlbflags.h"

#include <cstring>
#include <cstdio>

namespace tlbflags {
namespace {

// MSFT layout, as far as these edits need it.
constexpr uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr size_t kHeaderSize = 0x54;
constexpr size_t kHeaderTypeCount = 0x20;
constexpr size_t kHeaderDispatch = 0x4C;  // IDispatch's reference, -1 without one
constexpr uint32_t kHasHelpDll = 0x100;  // in the header's varflags
constexpr size_t kSegmentCount = 15;
constexpr size_t kSegmentEntrySize = 16;
constexpr size_t kTypeInfoSize = 0x64;
constexpr size_t kTypeInfoKind = 0x00;  // TYPEKIND in bits 0-3, the record's index in 16-31
constexpr size_t kTypeInfoMemOffset = 0x04;
constexpr size_t kTypeInfoElementCount = 0x18;
constexpr size_t kTypeInfoFlags = 0x30;
constexpr size_t kTypeInfoName = 0x34;
constexpr size_t kTypeInfoVersion = 0x38;
constexpr size_t kTypeInfoDataType1 = 0x54;  // base of an interface; impl list of a coclass
constexpr size_t kParamInfoSize = 12;  // data type, name offset, flags
constexpr uint32_t kParamFlagRetval = 0x8;
constexpr int32_t kNoName = -1;

enum Segment {
  TypeInfoTab = 0,
  RefTab = 3,
  GuidTab = 5,
  NameTab = 7,
  TypeDescTab = 9,
  CustData = 11,
  CDGuids = 12
};
// Entries that carry a type reference, and where in the entry.
constexpr size_t kRefEntrySize = 16, kRefEntryType = 0;        // a coclass's implemented types
constexpr size_t kGuidEntrySize = 24, kGuidEntryType = 16;     // GUID, its type, hash chain
constexpr size_t kNameEntryType = 0, kNameEntryHeader = 12;    // type, hash chain, length; text
constexpr size_t kTypeDescSize = 8, kTypeDescType = 4;         // vt, then what it describes
constexpr uint32_t kTkindMask = 0xF, kTkindInterface = 3, kTkindDispatch = 4;

// The MIDL custom-data GUIDs {DE77BA63-...} (time stamp) and {DE77BA65-...}
// (the "Created by" text), stored little-endian.
const uint8_t kStampTimeGuid[16] = {0x63, 0xBA, 0x77, 0xDE, 0x7C, 0x51, 0xD1, 0x11,
                                    0xA2, 0xDA, 0x00, 0x00, 0xF8, 0x77, 0x3C, 0xE9};
const uint8_t kStampTextGuid[16] = {0x65, 0xBA, 0x77, 0xDE, 0x7C, 0x51, 0xD1, 0x11,
                                    0xA2, 0xDA, 0x00, 0x00, 0xF8, 0x77, 0x3C, 0xE9};
constexpr uint16_t kVtBstr = 8;
constexpr uint16_t kVtUi4 = 19;
constexpr uint16_t kVtUserDefined = 29;

void Need(const Bytes& b, size_t offset, size_t length) {
  if (offset > b.size() || length > b.size() - offset) throw TlbError("type library truncated");
}
uint32_t U32(const Bytes& b, size_t o) {
  Need(b, o, 4);
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
uint16_t U16(const Bytes& b, size_t o) {
  Need(b, o, 2);
  return uint16_t(b[o] | b[o + 1] << 8);
}
void PutU32(Bytes& b, size_t o, uint32_t v) {
  Need(b, o, 4);
  for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}
int32_t I32(const Bytes& b, size_t o) { return int32_t(U32(b, o)); }

struct Seg {
  size_t offset = 0;
  size_t length = 0;
};

// A checked view of the file's header and segment directory.
struct Layout {
  const Bytes& b;
  Seg segs[kSegmentCount];

  explicit Layout(const Bytes& bytes) : b(bytes) {
    if (U32(b, 0) != kMagic) throw TlbError("not an MSFT type library");
    size_t dir = kHeaderSize + 4 * size_t(U32(b, 0x20));  // typeinfo offsets follow the header
    if (U32(b, 0x14) & kHasHelpDll) dir += 4;
    for (size_t i = 0; i < kSegmentCount; ++i) {
      const int32_t off = I32(b, dir + i * kSegmentEntrySize);
      const int32_t len = I32(b, dir + i * kSegmentEntrySize + 4);
      if (off < 0 || len <= 0) continue;  // an absent segment
      Need(b, size_t(off), size_t(len));
      segs[i] = {size_t(off), size_t(len)};
    }
  }

  // Absolute offset of `length` bytes at `offset` inside a segment.
  size_t In(Segment s, int64_t offset, size_t length) const {
    if (offset < 0 || size_t(offset) > segs[s].length || length > segs[s].length - size_t(offset))
      throw TlbError("offset outside its segment");
    return segs[s].offset + size_t(offset);
  }

  std::string Name(int32_t nameOffset) const {
    const size_t entry = In(NameTab, nameOffset, 12);
    const size_t length = b[entry + 8];  // low byte of the length/hash word
    const size_t chars = In(NameTab, int64_t(nameOffset) + 12, length);
    return std::string(reinterpret_cast<const char*>(&b[chars]), length);
  }

  size_t TypeCount() const { return segs[TypeInfoTab].length / kTypeInfoSize; }
  size_t Record(size_t index) const {
    return In(TypeInfoTab, int64_t(index * kTypeInfoSize), kTypeInfoSize);
  }
  std::string TypeName(size_t index) const { return Name(I32(b, Record(index) + kTypeInfoName)); }

  size_t TypeIndex(const std::string& typeName) const {
    for (size_t i = 0; i < TypeCount(); ++i)
      if (TypeName(i) == typeName) return i;
    throw TlbError("no type named " + typeName);
  }
  size_t TypeInfo(const std::string& typeName) const { return Record(TypeIndex(typeName)); }

  // Library custom data entry with the given GUID: offset of its value.
  size_t CustomData(const uint8_t (&guid)[16]) const {
    int32_t entry = I32(b, 0x40);
    for (int hops = 0; entry >= 0; ++hops) {
      if (hops > 1000) throw TlbError("custom data list loops");
      const size_t e = In(CDGuids, entry, 12);
      const size_t g = In(GuidTab, I32(b, e), 16);
      if (std::memcmp(&b[g], guid, 16) == 0) return In(CustData, I32(b, e + 4), 2);
      entry = I32(b, e + 8);
    }
    throw TlbError("no creation stamp in the custom data");
  }
};

struct ParamRef {
  size_t at;  // absolute offset of the parameter info record
  std::string function;
  int invokeKind;
};

// Walks the function records of a type: each starts with a size word, and its
// parameter infos fill its last bytes.
std::vector<ParamRef> ParamRefs(const Bytes& b, const Layout& l, size_t rec) {
  const int32_t mem = I32(b, rec + kTypeInfoMemOffset);
  const uint32_t functions = U32(b, rec + kTypeInfoElementCount) & 0xFFFF;
  if (mem < 0 || functions == 0) return {};
  Need(b, size_t(mem), 4);
  const size_t blockEnd = size_t(mem) + 4 + U32(b, size_t(mem));
  Need(b, size_t(mem), blockEnd - size_t(mem));
  // After the records: ids, then name offsets, one per function.
  Need(b, blockEnd, 8 * size_t(functions));
  std::vector<ParamRef> out;
  size_t at = size_t(mem) + 4;
  for (uint32_t f = 0; f < functions; ++f) {
    const size_t size = U32(b, at) & 0xFFFF;
    if (size < 0x18 || size > blockEnd - at) throw TlbError("bad function record");
    const int invokeKind = int((U32(b, at + 0x10) >> 3) & 0xF);
    const size_t args = U16(b, at + 0x14);
    if (args * kParamInfoSize > size - 0x18) throw TlbError("bad parameter count");
    const std::string function = l.Name(I32(b, blockEnd + 4 * (functions + f)));
    for (size_t a = 0; a < args; ++a)
      out.push_back({at + size - (args - a) * kParamInfoSize, function, invokeKind});
    at += size;
  }
  return out;
}

// Where each type's record goes in a reorder, and so what a reference to it
// (its record's offset in segment 0) becomes.
class Relocation {
 public:
  // `order` must name every type once: a longer one names one twice.
  Relocation(const Layout& l, const std::vector<std::string>& order) : newIndex_(l.TypeCount(), kUnplaced) {
    for (size_t position = 0; position < order.size(); ++position) {
      size_t& slot = newIndex_[l.TypeIndex(order[position])];
      if (slot != kUnplaced) throw TlbError("the order names " + order[position] + " twice");
      slot = position;
    }
    for (size_t i = 0; i < newIndex_.size(); ++i)
      if (newIndex_[i] == kUnplaced) throw TlbError("the order leaves out " + l.TypeName(i));
  }

  size_t NewIndex(size_t oldIndex) const { return newIndex_[oldIndex]; }

  // A type reference wherever the library stores one. Negative ones (none,
  // the library itself) and those with a low bit set (a type or a library
  // imported from elsewhere) stay; any other must name one of the records.
  uint32_t Reference(uint32_t href) const {
    if (int32_t(href) < 0 || (href & 3)) return href;
    if (href % kTypeInfoSize != 0 || href / kTypeInfoSize >= newIndex_.size())
      throw TlbError("a reference names no type");
    return uint32_t(newIndex_[href / kTypeInfoSize] * kTypeInfoSize);
  }

 private:
  static constexpr size_t kUnplaced = size_t(-1);
  std::vector<size_t> newIndex_;  // by old index
};

std::string CtimeUtc(uint32_t epoch) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = epoch / 86400 + 719468;
  const uint32_t secs = epoch % 86400;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  const int weekday = int((epoch / 86400 + 4) % 7);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %2d %02u:%02u:%02u %04d", days[weekday],
                months[month - 1], int(day), secs / 3600, secs / 60 % 60, secs % 60, int(year));
  return text;
}

}  // namespace

uint32_t TypeFlags(const Bytes& tlb, const std::string& typeName) {
  return U32(tlb, Layout(tlb).TypeInfo(typeName) + kTypeInfoFlags);
}

void SetTypeFlags(Bytes& tlb, const std::string& typeName, uint32_t flags) {
  PutU32(tlb, Layout(tlb).TypeInfo(typeName) + kTypeInfoFlags, flags);
}

uint32_t TypeVersion(const Bytes& tlb, const std::string& typeName) {
  return U32(tlb, Layout(tlb).TypeInfo(typeName) + kTypeInfoVersion);
}

void SetTypeVersion(Bytes& tlb, const std::string& typeName, uint16_t major, uint16_t minor) {
  PutU32(tlb, Layout(tlb).TypeInfo(typeName) + kTypeInfoVersion, major | uint32_t(minor) << 16);
}

std::vector<Parameter> Parameters(const Bytes& tlb, const std::string& typeName) {
  const Layout l(tlb);
  std::vector<Parameter> out;
  for (const ParamRef& p : ParamRefs(tlb, l, l.TypeInfo(typeName))) {
    const int32_t name = I32(tlb, p.at + 4);
    out.push_back({p.function, p.invokeKind, name == kNoName ? std::string() : l.Name(name),
                   U32(tlb, p.at + 8)});
  }
  return out;
}

int ClearRetvalNames(Bytes& tlb, const std::string& typeName) {
  const Layout l(tlb);
  int cleared = 0;
  for (const ParamRef& p : ParamRefs(tlb, l, l.TypeInfo(typeName))) {
    if ((U32(tlb, p.at + 8) & kParamFlagRetval) && I32(tlb, p.at + 4) != kNoName) {
      PutU32(tlb, p.at + 4, uint32_t(kNoName));
      ++cleared;
    }
  }
  return cleared;
}

std::vector<std::string> TypeNames(const Bytes& tlb) {
  const Layout l(tlb);
  std::vector<std::string> out;
  for (size_t i = 0; i < l.TypeCount(); ++i) out.push_back(l.TypeName(i));
  return out;
}

void ReorderTypes(Bytes& tlb, const std::vector<std::string>& order) {
  Bytes out = tlb;  // edited whole, then swapped in: a failure leaves `tlb` as it was
  const Layout l(out);
  const size_t count = l.TypeCount();
  if (U32(out, kHeaderTypeCount) != count || l.segs[TypeInfoTab].length != count * kTypeInfoSize)
    throw TlbError("the type count does not match the type-info records");
  const Relocation moved(l, order);

  // The header lists the records' offsets in index order, which the move
  // keeps as they are.
  for (size_t i = 0; i < count; ++i)
    if (U32(out, kHeaderSize + 4 * i) != i * kTypeInfoSize)
      throw TlbError("type-info offsets out of order");

  const auto rewrite = [&](size_t at) { PutU32(out, at, moved.Reference(U32(out, at))); };
  rewrite(kHeaderDispatch);
  for (size_t e = 0; e < l.segs[RefTab].length; e += kRefEntrySize)
    rewrite(l.In(RefTab, int64_t(e), kRefEntrySize) + kRefEntryType);
  for (size_t e = 0; e < l.segs[GuidTab].length; e += kGuidEntrySize)
    rewrite(l.In(GuidTab, int64_t(e), kGuidEntrySize) + kGuidEntryType);
  for (size_t e = 0; e < l.segs[NameTab].length;) {
    const size_t entry = l.In(NameTab, int64_t(e), kNameEntryHeader);
    rewrite(entry + kNameEntryType);
    e += kNameEntryHeader + ((size_t(out[entry + 8]) + 3) & ~size_t(3));  // text padded to 4
  }
  for (size_t e = 0; e < l.segs[TypeDescTab].length; e += kTypeDescSize) {
    const size_t entry = l.In(TypeDescTab, int64_t(e), kTypeDescSize);
    if (U16(out, entry) == kVtUserDefined) rewrite(entry + kTypeDescType);
  }

  // In the records, an interface's first data word names its base; a
  // coclass's is a RefTab offset and an alias's a TypeDesc offset, no
  // reference. widl writes a record's index in the high half of its kind word.
  for (size_t i = 0; i < count; ++i) {
    const size_t rec = l.Record(i);
    const uint32_t kind = U32(out, rec + kTypeInfoKind);
    if ((kind & kTkindMask) == kTkindInterface || (kind & kTkindMask) == kTkindDispatch)
      rewrite(rec + kTypeInfoDataType1);
    if ((kind >> 16) == i)
      PutU32(out, rec + kTypeInfoKind, (kind & 0xFFFF) | uint32_t(moved.NewIndex(i)) << 16);
  }
  const size_t first = l.segs[TypeInfoTab].offset;
  const Bytes records(out.begin() + std::ptrdiff_t(first),
                      out.begin() + std::ptrdiff_t(first + count * kTypeInfoSize));
  for (size_t i = 0; i < count; ++i)
    std::memcpy(&out[first + moved.NewIndex(i) * kTypeInfoSize], &records[i * kTypeInfoSize], kTypeInfoSize);
  tlb.swap(out);
}

namespace {

// Where the stamp's two values are: a BSTR (its bytes from text + 6) and a
// UI4 (at time + 2).
struct StampPlaces {
  size_t text;
  size_t time;
  size_t length;
};

StampPlaces FindStamp(const Bytes& tlb) {
  const Layout l(tlb);
  const size_t text = l.CustomData(kStampTextGuid);
  const size_t time = l.CustomData(kStampTimeGuid);
  if (U16(tlb, text) != kVtBstr || U16(tlb, time) != kVtUi4) throw TlbError("unexpected stamp types");
  const size_t length = U32(tlb, text + 2);
  Need(tlb, text + 6, length);
  return {text, time, length};
}

}  // namespace

CreationStamp ReadCreationStamp(const Bytes& tlb) {
  const StampPlaces at = FindStamp(tlb);
  return {std::string(reinterpret_cast<const char*>(&tlb[at.text + 6]), at.length), U32(tlb, at.time + 2)};
}

void NormaliseCreationStamp(Bytes& tlb, uint32_t epoch) {
  const StampPlaces at = FindStamp(tlb);
  const size_t text = at.text, time = at.time, length = at.length;
  const std::string old(reinterpret_cast<const char*>(&tlb[text + 6]), length);
  // "... at Tue Dec 22 06:00:49 2026\n": the date is the 24 characters that
  // end the text before its line feed.
  const std::string date = CtimeUtc(epoch);
  const size_t end = (!old.empty() && old.back() == '\n') ? old.size() - 1 : old.size();
  if (end < date.size() + 4 || old.compare(end - date.size() - 4, 4, " at ") != 0)
    throw TlbError("unexpected creation stamp text: " + old);
  std::memcpy(&tlb[text + 6 + end - date.size()], date.data(), date.size());
  PutU32(tlb, time + 2, epoch);
}

}  // namespace tlbflags
