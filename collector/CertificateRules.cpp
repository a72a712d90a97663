/*
 * Answers yes-or-no questions about a certificate from text and bytes alone: whether a name or
 * address fits, which weak hash a signature uses, how long an RSA modulus is. Nothing here keeps
 * state, so the calls may come in any order. Names are compared as ASCII text, addresses as raw
 * network-order bytes. The hash and key checks walk DER through TakeElement, which cuts one
 * element at a time off the front of a view; input that does not parse gives an empty, zero, false
 * or None result.
 */
#include "collector/CertificateRules.h"

#include <cstdint>
#include <string>

namespace quillmark::certificates {
namespace {

// ASCII only and independent of the locale; bytes above 127 pass unchanged.
char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) noexcept {
  // The size test comes first because the subtraction in substr would wrap for a shorter text.
  return text.size() >= end.size() && EqualNoCase(text.substr(text.size() - end.size()), end);
}

// A name as it is compared: one trailing dot (the root) is no label.
std::string_view Absolute(std::string_view name) noexcept {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Labels that are all there: none empty.
bool WholeLabels(std::string_view name) noexcept {
  return !name.empty() && name.front() != '.' && name.back() != '.' && name.find("..") == std::string_view::npos;
}

// Strict dotted decimal: four parts of one to three digits, nothing after them. A fourth digit
// stops the loop and then fails as a missing dot or as trailing text: "1.2.3.1234" reads 123 and
// is refused at the leftover 4.
std::optional<std::string> Ipv4Bytes(std::string_view text) {
  std::string bytes;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    // No leading zero: "010" is octal to some readers, decimal to others.
    if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of one side of "::", as bytes; an IPv4 part only at the end
// of the address (`last`).
bool Ipv6Groups(std::string_view text, bool last, std::string& bytes) {
  // An empty side is valid: "::1" has no head and a two-byte tail, and "::" has neither.
  if (text.empty()) return true;
  size_t at = 0;
  while (true) {
    const size_t colon = text.find(':', at);
    const std::string_view group = text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
      const std::optional<std::string> v4 = Ipv4Bytes(group);
      if (!v4) return false;
      bytes += *v4;
      return true;
    }
    // An empty group here is a stray single colon, as in "1:" or ":1". Four hex digits at most
    // keep the value within the two bytes pushed below.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
    if (colon == std::string_view::npos) return true;
    at = colon + 1;
  }
}

std::optional<std::string> Ipv6Bytes(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  const size_t gap = text.find("::");
  std::string head, tail;
  if (gap == std::string_view::npos) {
    if (!Ipv6Groups(text, true, head) || head.size() != 16) return std::nullopt;
    return head;
  }
  // Searching from gap + 1, not gap + 2, also refuses ":::", where the second pair overlaps the
  // first.
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  if (!Ipv6Groups(text.substr(0, gap), false, head) || !Ipv6Groups(text.substr(gap + 2), true, tail)) {
    return std::nullopt;
  }
  if (head.size() + tail.size() > 14) return std::nullopt;  // "::" stands for one group at least
  // The gap becomes as many zero bytes as are missing from 16: "fe80::1" has two bytes on each
  // side, so twelve zeros go between.
  return head + std::string(16 - head.size() - tail.size(), '\0') + tail;
}

// A DER element: its tag and content, from the front of `der`; false when
// it is not one whole element there.
bool TakeElement(std::string_view& der, uint8_t& tag, std::string_view& content) {
  // `der` moves past the element only on success; `tag` may already be set on failure. `content`
  // is a view into the caller's bytes and lives no longer than they do.
  if (der.size() < 2) return false;
  tag = static_cast<uint8_t>(der[0]);
  size_t length = static_cast<uint8_t>(der[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    // A first octet of 0x80 is the indefinite length, which DER does not allow. Otherwise the low
    // bits count the length octets: 82 01 0A means two octets, a length of 266 and a header of 4.
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<uint8_t>(der[2 + i]);
    header += octets;
  }
  // Subtracting the header, which is known to fit, avoids the overflow that header + length could
  // have with a 32-bit size_t.
  if (der.size() - header < length) return false;
  content = der.substr(header, length);
  der.remove_prefix(header + length);
  return true;
}

// The dotted text of an OID's content octets.
std::string DottedOid(std::string_view content) {
  // Arcs are base 128, with the high bit set on every octet but an arc's last. 2A 86 48 gives
  // "1.2.840": 2A is 42, and 86 48 is 6 * 128 + 72.
  std::string dotted;
  uint64_t arc = 0;
  bool first = true;
  for (const char c : content) {
    const uint8_t octet = static_cast<uint8_t>(c);
    arc = (arc << 7) | (octet & 0x7F);
    if (octet & 0x80) continue;
    if (first) {
      // The first value packs two arcs as 40 * top + second. Only top arc 2 may have a second arc
      // above 39, so everything from 80 up belongs to it: 85 is "2.5".
      const uint64_t top = arc < 80 ? arc / 40 : 2;
      dotted = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      dotted += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return dotted;
}

// The OID of a DER AlgorithmIdentifier; empty when it is none.
std::string AlgorithmOid(std::string_view der) {
  uint8_t tag = 0;
  std::string_view sequence, oid;
  if (!TakeElement(der, tag, sequence) || tag != 0x30) return {};
  if (!TakeElement(sequence, tag, oid) || tag != 0x06) return {};
  return DottedOid(oid);
}

// Takes the OIDs of bare digests, not of signatures, which WeakHashOf lists. None means only that
// the digest is not one of these four.
WeakHash WeakDigest(std::string_view oid) {
  if (oid == "1.2.840.113549.2.2") return WeakHash::Md2;
  if (oid == "1.2.840.113549.2.4") return WeakHash::Md4;
  if (oid == "1.2.840.113549.2.5") return WeakHash::Md5;
  if (oid == "1.3.14.3.2.26") return WeakHash::Sha1;
  return WeakHash::None;
}

// The hash of RSASSA-PSS parameters (RFC 4055): SHA-1 unless they name one.
WeakHash PssHash(std::string_view parameters) {
  // The second case is a DER NULL; its length is given because the literal holds a zero byte.
  if (parameters.empty() || parameters == std::string_view("\x05\x00", 2)) return WeakHash::Sha1;
  uint8_t tag = 0;
  std::string_view fields, hash;
  if (!TakeElement(parameters, tag, fields) || tag != 0x30) return WeakHash::None;  // the signature fails anyway
  // The hash is the optional field tagged [0]. Another field in first place means it was left out,
  // so the default holds.
  if (fields.empty() || static_cast<uint8_t>(fields[0]) != 0xA0) return WeakHash::Sha1;
  if (!TakeElement(fields, tag, hash)) return WeakHash::None;
  return WeakDigest(AlgorithmOid(hash));
}

}  // namespace

// The result's length tells the family, 4 bytes or 16. An IPv4-mapped IPv6 address stays 16 bytes
// and so never equals its IPv4 form.
std::optional<std::string> AddressBytes(std::string_view text) {
  std::optional<std::string> bytes = Ipv4Bytes(text);
  return bytes ? bytes : Ipv6Bytes(text);
}

bool DnsNameMatches(std::string_view presented, std::string_view name) {
  presented = Absolute(presented);
  name = Absolute(name);
  // An address is never matched against a DNS name, not even by identical text.
  if (!WholeLabels(presented) || !WholeLabels(name) || AddressBytes(name)) return false;
  if (presented.size() > 2 && presented[0] == '*' && presented[1] == '.') {
    const std::string_view rest = presented.substr(2);
    // "*.com" and the like would stand for a whole domain of names.
    if (rest.find('.') == std::string_view::npos || rest.find('*') != std::string_view::npos) return false;
    const size_t dot = name.find('.');
    return dot != std::string_view::npos && EqualNoCase(name.substr(dot + 1), rest);
  }
  // A "*" anywhere else (in part of a label, or further right) stands for nothing.
  if (presented.find('*') != std::string_view::npos) return false;
  return EqualNoCase(presented, name);
}

bool WithinDnsSubtree(std::string_view name, std::string_view constraint) {
  name = Absolute(name);
  constraint = Absolute(constraint);
  if (constraint.empty()) return true;
  // With a leading dot only names below the domain are inside, not the domain itself.
  if (constraint.front() == '.') return name.size() > constraint.size() && EndsWithNoCase(name, constraint);
  if (EqualNoCase(name, constraint)) return true;
  // The dot before the suffix keeps "badexample.com" out of "example.com", and the strict size
  // test keeps that index from wrapping.
  return name.size() > constraint.size() && EndsWithNoCase(name, constraint) &&
         name[name.size() - constraint.size() - 1] == '.';
}

bool WithinAddressSubtree(std::string_view address, std::string_view subtree) {
  // A subtree is an address followed by a mask of equal length: 8 bytes for IPv4, 32 for IPv6. The
  // size test thus also rejects a constraint of the other family.
  if (address.empty() || subtree.size() != 2 * address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    const uint8_t mask = static_cast<uint8_t>(subtree[address.size() + i]);
    if ((static_cast<uint8_t>(address[i]) & mask) != (static_cast<uint8_t>(subtree[i]) & mask)) return false;
  }
  return true;
}

WeakHash WeakHashOf(std::string_view algorithm, std::string_view parameters) {
  static const struct {
    const char* oid;
    WeakHash hash;
  } kWeak[] = {
      {"1.2.840.113549.1.1.2", WeakHash::Md2},  // md2WithRSAEncryption
      {"1.2.840.113549.1.1.3", WeakHash::Md4},  // md4WithRSAEncryption
      {"1.2.840.113549.1.1.4", WeakHash::Md5},  // md5WithRSAEncryption
      {"1.2.840.113549.1.1.5", WeakHash::Sha1},  // sha1WithRSAEncryption
      {"1.3.14.3.2.2", WeakHash::Md4},           // the OIW's md4WithRSA
      {"1.3.14.3.2.3", WeakHash::Md5},           // the OIW's md5WithRSA
      {"1.3.14.3.2.4", WeakHash::Md4},           // the OIW's md4WithRSAEncryption
      {"1.3.14.3.2.13", WeakHash::Sha1},         // the OIW's dsaWithSHA (SHA-0, weaker still)
      {"1.3.14.3.2.15", WeakHash::Sha1},         // the OIW's shaWithRSASignature (SHA-0)
      {"1.3.14.3.2.25", WeakHash::Md5},          // the OIW's md5WithRSASignature
      {"1.3.14.3.2.27", WeakHash::Sha1},         // the OIW's dsaWithSHA1
      {"1.3.14.3.2.29", WeakHash::Sha1},         // the OIW's sha1WithRSASignature
      {"1.2.840.10040.4.3", WeakHash::Sha1},     // id-dsa-with-sha1
      {"1.2.840.10045.4.1", WeakHash::Sha1},     // ecdsa-with-SHA1
  };
  // These OIDs fix the hash by themselves; the two algorithms after the loop name it in their
  // parameters.
  for (const auto& weak : kWeak) {
    if (algorithm == weak.oid) return weak.hash;
  }
  if (algorithm == "1.2.840.113549.1.1.10") return PssHash(parameters);  // RSASSA-PSS
  if (algorithm == "1.2.840.10045.4.3") return WeakDigest(AlgorithmOid(parameters));  // ECDSA, the hash in its parameters
  return WeakHash::None;
}

// Expects an RSAPublicKey, a SEQUENCE whose first INTEGER is the modulus; 0 means none could be
// read.
unsigned RsaModulusBits(std::string_view der) {
  uint8_t tag = 0;
  std::string_view key, modulus;
  if (!TakeElement(der, tag, key) || tag != 0x30 || !TakeElement(key, tag, modulus) || tag != 0x02) return 0;
  while (!modulus.empty() && modulus.front() == '\0') modulus.remove_prefix(1);
  if (modulus.empty()) return 0;
  // Leading zero octets, such as DER's sign octet, are gone by now. Full octets count 8 and the
  // top one only its used bits: 256 octets starting with 0x80 give 2040 + 8 = 2048, starting with
  // 0x01 only 2041.
  unsigned bits = 8 * static_cast<unsigned>(modulus.size() - 1);
  for (uint8_t top = static_cast<uint8_t>(modulus.front()); top != 0; top >>= 1) ++bits;
  return bits;
}

}  // namespace quillmark::certificates
