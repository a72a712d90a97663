// The rules of a collector's certificate that need no platform: names
// (RFC 6125), name constraints (RFC 5280), weak hashes and short RSA keys.
// The TLS tests under Wine show them at work on real certificates.
#include <gtest/gtest.h>

#include <string>

#include "collector/CertificateRules.h"

namespace quillmark::test {
namespace {

using namespace quillmark::certificates;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(CertificateRules, AddressesAndNames) {
  const std::string v6 = Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"127.0.0.1", Bytes({127, 0, 0, 1})},
      {"255.255.255.255", Bytes({255, 255, 255, 255})},
      {"2001:db8::7", v6},
      {"2001:DB8:0:0:0:0:0:7", v6},
      {"2001:db8:0::0:7", v6},
      {"::", std::string(16, '\0')},
      {"::1", std::string(15, '\0') + '\x01'},
      {"::ffff:10.0.0.1", std::string(10, '\0') + Bytes({0xff, 0xff, 10, 0, 0, 1})},
      // Names, not addresses.
      {"localhost", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.1.5", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.4.example", std::nullopt},
      {"2001:db8::7::1", std::nullopt},
      {"2001:db8:0:0:0:0:0:0:7", std::nullopt},
      {"1:2:3:4:5:6:7::8", std::nullopt},
      {"12345::1", std::nullopt},
      {"1.2.3.4::1", std::nullopt},
      {"::1:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressBytes(c.text), c.bytes) << c.text;
}

TEST(CertificateRules, WhichNameACertificateNameIsFor) {
  const struct {
    const char* presented;
    const char* name;
    bool matches;
  } cases[] = {
      {"logs.corp.test", "logs.corp.test", true},
      {"Logs.Corp.TEST", "logs.corp.test", true},
      {"logs.corp.test.", "logs.corp.test", true},
      {"logs.corp.test", "logs.corp.test.", true},
      {"logs.corp.test", "logs.corp.tes", false},
      {"logs.corp.test", "xlogs.corp.test", false},
      {"*.corp.test", "logs.corp.test", true},
      {"*.corp.test", "LOGS.Corp.Test", true},
      {"*.corp.test", "a.logs.corp.test", false},  // one label only
      {"*.corp.test", "corp.test", false},
      {"*.corp.test", ".corp.test", false},
      {"*.test", "corp.test", false},  // a whole top-level domain
      {"*", "localhost", false},
      {"l*.corp.test", "logs.corp.test", false},  // in part of a label
      {"*s.corp.test", "logs.corp.test", false},
      {"logs.*.test", "logs.corp.test", false},  // not the left-most label
      {"*.*.test", "a.corp.test", false},
      {"*.0.0.1", "10.0.0.1", false},  // no wildcard for an address
      {"127.0.0.1", "127.0.0.1", false},  // an address is matched against addresses only
      {"", "", false},
      {"a..test", "a..test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DnsNameMatches(c.presented, c.name), c.matches) << c.presented << " " << c.name;
}

TEST(CertificateRules, NameConstraints) {
  const struct {
    const char* name;
    const char* constraint;
    bool within;
  } cases[] = {
      {"example.com", "example.com", true},
      {"logs.example.com", "example.com", true},
      {"LOGS.Example.COM", "example.COM", true},
      {"a.b.example.com", "example.com", true},
      {"logs.example.com.", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"logs.corp.test", "example.com", false},
      {"logs.example.com", ".example.com", true},
      {"example.com", ".example.com", false},
      {"anything.test", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WithinDnsSubtree(c.name, c.constraint), c.within) << c.name << " " << c.constraint;

  const std::string ten8 = Bytes({10, 0, 0, 0, 255, 0, 0, 0});
  EXPECT_TRUE(WithinAddressSubtree(Bytes({10, 1, 2, 3}), ten8));
  EXPECT_FALSE(WithinAddressSubtree(Bytes({11, 1, 2, 3}), ten8));
  EXPECT_TRUE(WithinAddressSubtree(Bytes({192, 168, 7, 9}), Bytes({192, 168, 7, 0, 255, 255, 255, 0})));
  EXPECT_FALSE(WithinAddressSubtree(Bytes({192, 168, 8, 9}), Bytes({192, 168, 7, 0, 255, 255, 255, 0})));
  EXPECT_FALSE(WithinAddressSubtree(std::string(16, '\0'), ten8)) << "an IPv6 address under an IPv4 subtree";
  const std::string v6Subtree = Bytes({0x20, 0x01, 0x0d, 0xb8}) + std::string(12, '\0') + std::string(4, '\xff') +
                                std::string(12, '\0');
  EXPECT_TRUE(WithinAddressSubtree(*AddressBytes("2001:db8::7"), v6Subtree));
  EXPECT_FALSE(WithinAddressSubtree(*AddressBytes("2001:db9::7"), v6Subtree));
}

TEST(CertificateRules, WeakHashesOfSignatures) {
  const std::string null("\x05\x00", 2);
  // RSASSA-PSS parameters: [0] the hash's AlgorithmIdentifier; none: SHA-1.
  const std::string pssSha256("\x30\x0f\xa0\x0d\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 17);
  const std::string pssMd5("\x30\x0e\xa0\x0c\x30\x0a\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05", 16);
  const std::string pssSaltOnly("\x30\x05\xa2\x03\x02\x01\x20", 7);
  const struct {
    const char* algorithm;
    std::string parameters;
    WeakHash weak;
  } cases[] = {
      {"1.2.840.113549.1.1.2", null, WeakHash::Md2},
      {"1.2.840.113549.1.1.3", null, WeakHash::Md4},
      {"1.2.840.113549.1.1.4", null, WeakHash::Md5},
      {"1.2.840.113549.1.1.5", null, WeakHash::Sha1},
      {"1.3.14.3.2.29", null, WeakHash::Sha1},
      {"1.2.840.10045.4.1", "", WeakHash::Sha1},
      {"1.2.840.10040.4.3", "", WeakHash::Sha1},
      {"1.2.840.113549.1.1.11", null, WeakHash::None},  // sha256WithRSAEncryption
      {"1.2.840.113549.1.1.13", null, WeakHash::None},  // sha512WithRSAEncryption
      {"1.2.840.10045.4.3.2", "", WeakHash::None},      // ecdsa-with-SHA256
      {"1.2.840.113549.1.1.10", pssSha256, WeakHash::None},
      {"1.2.840.113549.1.1.10", pssMd5, WeakHash::Md5},
      {"1.2.840.113549.1.1.10", pssSaltOnly, WeakHash::Sha1},
      {"1.2.840.113549.1.1.10", "", WeakHash::Sha1},
      {"1.2.840.113549.1.1.50", null, WeakHash::None},
  };
  for (const auto& c : cases) EXPECT_EQ(WeakHashOf(c.algorithm, c.parameters), c.weak) << c.algorithm;
}

TEST(CertificateRules, RsaKeyLengths) {
  // RSAPublicKey: SEQUENCE { INTEGER modulus, INTEGER exponent }.
  const auto key = [](const std::string& modulus) {
    std::string integer = "\x02";
    std::string length = modulus.size() < 128 ? std::string(1, static_cast<char>(modulus.size()))
                                              : Bytes({0x82, static_cast<int>(modulus.size() >> 8),
                                                       static_cast<int>(modulus.size() & 0xFF)});
    std::string body = integer + length + modulus + std::string("\x02\x03\x01\x00\x01", 5);
    std::string outer = body.size() < 128 ? std::string(1, static_cast<char>(body.size()))
                                          : Bytes({0x82, static_cast<int>(body.size() >> 8),
                                                   static_cast<int>(body.size() & 0xFF)});
    return "\x30" + outer + body;
  };
  EXPECT_EQ(RsaModulusBits(key(std::string(1, '\0') + '\xc1' + std::string(255, '\x11'))), 2048u);
  EXPECT_EQ(RsaModulusBits(key(std::string(1, '\0') + '\xc1' + std::string(127, '\x11'))), 1024u);
  EXPECT_EQ(RsaModulusBits(key(std::string(1, '\0') + '\x7f' + std::string(255, '\x11'))), 2047u);
  EXPECT_EQ(RsaModulusBits(key(std::string(1, '\0') + '\x81' + std::string(383, '\x11'))), 3072u);
  EXPECT_EQ(RsaModulusBits(std::string("\x30\x03\x02\x01", 4)), 0u) << "cut short";
  EXPECT_EQ(RsaModulusBits(""), 0u);
}

}  // namespace
}  // namespace quillmark::test
