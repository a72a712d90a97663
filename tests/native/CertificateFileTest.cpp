// The certificates of a CA file: PEM blocks among any text, or DER elements
// back to back; anything else is no CA file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "collector/CertificateFile.h"

namespace quillmark::test {
namespace {

// Two DER SEQUENCEs the parser takes as certificates (it checks the
// framing; the platform checks the content): a short one and one whose
// length needs the long form.
const std::string kShort("\x30\x03\x02\x01\x05", 5);
const std::string kLong = std::string("\x30\x81\x82", 3) + std::string(130, '\x04');

// A SEQUENCE whose base64 holds every digit once, in order, after its
// first four ("MDEA"): each digit's value is read.
const std::string kAllDigits = [] {
  std::string bytes("\x30\x31\x00", 3);
  for (uint32_t v = 0; v < 64; v += 4) {
    const uint32_t group = v << 18 | (v + 1) << 12 | (v + 2) << 6 | (v + 3);
    bytes += {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
  }
  return bytes;
}();

std::string Base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    if ((i / 3 + 1) % 16 == 0) text += "\n";  // 64 characters a line
  }
  return text;
}

std::string Pem(const std::string& der, const char* lineEnd = "\n") {
  std::string base64 = Base64(der);
  std::string lines;
  for (const char c : base64) lines += c == '\n' ? std::string(lineEnd) : std::string(1, c);
  return std::string("-----BEGIN CERTIFICATE-----") + lineEnd + lines + lineEnd + "-----END CERTIFICATE-----" +
         lineEnd;
}

TEST(CertificateFile, ReadsPemBlocksAndDerElements) {
  std::string allDigits = Pem(kAllDigits);
  allDigits.erase(std::remove(allDigits.begin(), allDigits.end(), '\n'), allDigits.end());
  ASSERT_NE(allDigits.find("MDEAABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> certificates;  // empty: not a CA file
  } cases[] = {
      {"one PEM block", Pem(kLong), {kLong}},
      {"two blocks with text around them, CR LF", "Subject: CN=Root\r\n" + Pem(kShort, "\r\n") + "\r\nissuer...\r\n" +
                                                      Pem(kLong, "\r\n"), {kShort, kLong}},
      {"a key block between them is no certificate",
       Pem(kShort) + "-----BEGIN PRIVATE KEY-----\nMAMCAQU=\n-----END PRIVATE KEY-----\n" + Pem(kLong),
       {kShort, kLong}},
      {"every base64 digit", Pem(kAllDigits), {kAllDigits}},
      {"blanks and tabs within and around the lines",
       "-----BEGIN CERTIFICATE-----\n  MAMC \tAQU= \n-----END CERTIFICATE-----\n", {kShort}},
      {"two digits and their two =", "-----BEGIN CERTIFICATE-----\nMAIFAA==\n-----END CERTIFICATE-----\n",
       {std::string("\x30\x02\x05\x00", 4)}},
      {"one DER certificate", kLong, {kLong}},
      {"DER certificates back to back", kShort + kLong + kShort, {kShort, kLong, kShort}},
      {"an empty file", "", {}},
      {"text without a block", "no certificate here\n", {}},
      {"only a key", "-----BEGIN PRIVATE KEY-----\nMAMCAQU=\n-----END PRIVATE KEY-----\n", {}},
      {"a block without its end", "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n", {}},
      {"a character base64 lacks", "-----BEGIN CERTIFICATE-----\nMAMC*QU=\n-----END CERTIFICATE-----\n", {}},
      {"padding in the middle", "-----BEGIN CERTIFICATE-----\nMA==MCAQU=\n-----END CERTIFICATE-----\n", {}},
      // Base64 that is not a whole number of quads is damaged, whatever a
      // lenient reader would make of it: openssl refuses it too.
      {"three digits without their =", "-----BEGIN CERTIFICATE-----\nMAMCAQU\n-----END CERTIFICATE-----\n", {}},
      {"two digits without their ==", "-----BEGIN CERTIFICATE-----\nMAIFAA\n-----END CERTIFICATE-----\n", {}},
      {"two digits with one =", "-----BEGIN CERTIFICATE-----\nMAIFAA=\n-----END CERTIFICATE-----\n", {}},
      {"three digits with ==", "-----BEGIN CERTIFICATE-----\nMAMCAQU==\n-----END CERTIFICATE-----\n", {}},
      {"a quad of padding alone", "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n====\n-----END CERTIFICATE-----\n", {}},
      {"padding after whole quads", "-----BEGIN CERTIFICATE-----\nMDEA=\n-----END CERTIFICATE-----\n", {}},
      {"digits that make no whole byte", "-----BEGIN CERTIFICATE-----\nMAMCA\n-----END CERTIFICATE-----\n", {}},
      {"an empty block", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", {}},
      {"DER cut short", kLong.substr(0, 100), {}},
      {"DER with bytes after it", kShort + "x", {}},
      {"DER of indefinite length", std::string("\x30\x80\x02\x01\x05\x00\x00", 7), {}},
      {"another DER element", std::string("\x04\x01\x05", 3), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::vector<std::string>> certificates = CertificatesInFile(c.file);
    if (c.certificates.empty()) {
      EXPECT_FALSE(certificates.has_value());
    } else {
      ASSERT_TRUE(certificates.has_value());
      EXPECT_EQ(*certificates, c.certificates);
    }
  }
}

}  // namespace
}  // namespace quillmark::test
