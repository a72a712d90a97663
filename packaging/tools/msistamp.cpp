// Build step: msistamp PACKAGE.msi PACKAGE-CODE SECONDS
// Sets the package code (the summary information's revision number) and its
// creation and last-saved times in a Windows Installer package, in place.
// wixl takes no package code and writes the time of the build there, so two
// builds of the same inputs would differ in these three values alone; with
// them set from the inputs the package is the same bytes every time.
//
// A package is a compound file (MS-CFB); the summary information is the
// stream "\005SummaryInformation", a property set (MS-OLEPS). The values are
// overwritten where they are, at their own length, through the stream's own
// sectors: nothing else in the file moves.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct StampError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint16_t U16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) throw StampError("truncated file");
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t U32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw StampError("truncated file");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kLastRegular = 0xFFFFFFFA;  // above: free, end of chain, FAT and DIFAT marks

// The compound file, as far as reading one small stream's places needs it.
class CompoundFile {
 public:
  explicit CompoundFile(Bytes& file) : file_(file) {
    static const unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (file_.size() < 512 || std::memcmp(file_.data(), kSignature, sizeof kSignature) != 0)
      throw StampError("not a compound file");
    sector_ = size_t(1) << U16(file_, 0x1E);
    miniSector_ = size_t(1) << U16(file_, 0x20);
    miniCutoff_ = U32(file_, 0x38);
    ReadFat();
    directory_ = Chain(U32(file_, 0x30));
    miniFat_ = ChainBytes(U32(file_, 0x3C));
    const size_t root = DirectoryEntry(0);
    miniStream_ = Chain(U32(file_, root + 0x74));
  }

  // The file offsets of every byte of the stream NAME, in order.
  std::vector<size_t> StreamPlaces(const std::u16string& name) const {
    const size_t entries = directory_.size() * sector_ / 128;
    for (size_t i = 0; i < entries; ++i) {
      const size_t entry = DirectoryEntry(i);
      if (file_[entry + 0x42] != 2) continue;  // not a stream
      const size_t nameBytes = U16(file_, entry + 0x40);
      if (nameBytes != (name.size() + 1) * 2) continue;
      bool same = true;
      for (size_t c = 0; c < name.size() && same; ++c) same = U16(file_, entry + 2 * c) == name[c];
      if (!same) continue;
      const uint32_t start = U32(file_, entry + 0x74);
      const size_t size = U32(file_, entry + 0x78);
      return size < miniCutoff_ ? MiniPlaces(start, size) : RegularPlaces(start, size);
    }
    throw StampError("no stream of that name");
  }

 private:
  size_t SectorOffset(uint32_t sector) const {
    const size_t offset = (size_t(sector) + 1) * sector_;
    if (sector > kLastRegular || offset + sector_ > file_.size()) throw StampError("sector beyond the file");
    return offset;
  }

  void ReadFat() {
    std::vector<uint32_t> fatSectors;
    for (size_t i = 0; i < 109; ++i) {
      const uint32_t s = U32(file_, 0x4C + 4 * i);
      if (s <= kLastRegular) fatSectors.push_back(s);
    }
    uint32_t difat = U32(file_, 0x44);
    for (size_t guard = 0; difat <= kLastRegular; ++guard) {
      if (guard > file_.size() / sector_) throw StampError("DIFAT loop");
      const size_t at = SectorOffset(difat);
      for (size_t i = 0; i + 1 < sector_ / 4; ++i) {
        const uint32_t s = U32(file_, at + 4 * i);
        if (s <= kLastRegular) fatSectors.push_back(s);
      }
      difat = U32(file_, at + sector_ - 4);
    }
    for (const uint32_t s : fatSectors) {
      const size_t at = SectorOffset(s);
      for (size_t i = 0; i < sector_ / 4; ++i) fat_.push_back(U32(file_, at + 4 * i));
    }
  }

  std::vector<uint32_t> Chain(uint32_t start) const {
    std::vector<uint32_t> chain;
    for (uint32_t s = start; s != kEndOfChain;) {
      if (s >= fat_.size() || chain.size() > fat_.size()) throw StampError("broken sector chain");
      chain.push_back(s);
      s = fat_[s];
    }
    return chain;
  }

  std::vector<uint32_t> ChainBytes(uint32_t start) const {
    std::vector<uint32_t> entries;
    for (const uint32_t s : Chain(start)) {
      const size_t at = SectorOffset(s);
      for (size_t i = 0; i < sector_ / 4; ++i) entries.push_back(U32(file_, at + 4 * i));
    }
    return entries;
  }

  size_t DirectoryEntry(size_t index) const {
    const size_t perSector = sector_ / 128;
    if (index / perSector >= directory_.size()) throw StampError("directory entry beyond the directory");
    return SectorOffset(directory_[index / perSector]) + (index % perSector) * 128;
  }

  std::vector<size_t> RegularPlaces(uint32_t start, size_t size) const {
    std::vector<size_t> places;
    for (const uint32_t s : Chain(start)) {
      const size_t at = SectorOffset(s);
      for (size_t i = 0; i < sector_ && places.size() < size; ++i) places.push_back(at + i);
    }
    if (places.size() < size) throw StampError("stream shorter than its size");
    return places;
  }

  std::vector<size_t> MiniPlaces(uint32_t start, size_t size) const {
    std::vector<size_t> places;
    size_t guard = 0;
    for (uint32_t m = start; m != kEndOfChain && places.size() < size; m = miniFat_.at(m)) {
      if (m >= miniFat_.size() || ++guard > miniFat_.size()) throw StampError("broken mini sector chain");
      const size_t inMiniStream = size_t(m) * miniSector_;
      for (size_t i = 0; i < miniSector_ && places.size() < size; ++i) {
        const size_t byte = inMiniStream + i;
        if (byte / sector_ >= miniStream_.size()) throw StampError("mini sector beyond the mini stream");
        places.push_back(SectorOffset(miniStream_[byte / sector_]) + byte % sector_);
      }
    }
    if (places.size() < size) throw StampError("stream shorter than its size");
    return places;
  }

  Bytes& file_;
  size_t sector_ = 512, miniSector_ = 64, miniCutoff_ = 4096;
  std::vector<uint32_t> fat_, directory_, miniFat_, miniStream_;
};

// The summary information's property identifiers and types.
constexpr uint32_t kRevisionNumber = 9, kCreated = 12, kLastSaved = 13;
constexpr uint32_t kLpstr = 30, kFiletime = 64;

// A stream's bytes seen through its places in the file.
class Stream {
 public:
  Stream(Bytes& file, std::vector<size_t> places) : file_(file), places_(std::move(places)) {}
  uint32_t U32At(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | Byte(at + size_t(i));
    return v;
  }
  unsigned char Byte(size_t at) const {
    if (at >= places_.size()) throw StampError("property beyond the stream");
    return file_[places_[at]];
  }
  void Put(size_t at, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (at + i >= places_.size()) throw StampError("property beyond the stream");
      file_[places_[at + i]] = bytes[i];
    }
  }

 private:
  Bytes& file_;
  std::vector<size_t> places_;
};

Bytes Filetime(uint64_t seconds) {
  // 100 ns intervals since 1601-01-01.
  uint64_t t = (seconds + 11644473600ULL) * 10000000ULL;
  Bytes b(8);
  for (auto& byte : b) {
    byte = static_cast<unsigned char>(t & 0xFF);
    t >>= 8;
  }
  return b;
}

void Stamp(Bytes& file, const std::string& packageCode, uint64_t seconds) {
  if (packageCode.size() != 38 || packageCode.front() != '{' || packageCode.back() != '}')
    throw StampError("the package code must be {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  CompoundFile cfb(file);
  Stream summary(file, cfb.StreamPlaces(u"\u0005SummaryInformation"));
  if (summary.U32At(0) != 0x0000FFFE) throw StampError("not a property set");
  const size_t section = summary.U32At(28 + 16);
  const size_t count = summary.U32At(section + 4);
  int found = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t id = summary.U32At(section + 8 + 8 * i);
    const size_t value = section + summary.U32At(section + 12 + 8 * i);
    const uint32_t type = summary.U32At(value);
    if (id == kRevisionNumber) {
      // A counted string with its NUL: the new code has the old one's length.
      if (type != kLpstr || summary.U32At(value + 4) != packageCode.size() + 1)
        throw StampError("the revision number is not a package code");
      Bytes text(packageCode.begin(), packageCode.end());
      text.push_back(0);
      summary.Put(value + 8, text);
      ++found;
    } else if (id == kCreated || id == kLastSaved) {
      if (type != kFiletime) throw StampError("a time of the summary is not a FILETIME");
      summary.Put(value + 4, Filetime(seconds));
      ++found;
    }
  }
  if (found != 3) throw StampError("the summary lacks the package code or a time");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: msistamp PACKAGE.msi PACKAGE-CODE SECONDS\n";
    return 2;
  }
  try {
    Bytes file;
    {
      std::ifstream in(argv[1], std::ios::binary);
      if (!in) throw StampError(std::string("cannot read ") + argv[1]);
      file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Stamp(file, argv[2], std::stoull(argv[3]));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) throw StampError(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "msistamp: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
