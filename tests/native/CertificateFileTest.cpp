// The certificates of a CA file: PEM blocks among any text, or DER elements
// back to back; anything else is no CA file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CertificateFile.h"

namespace quillmark::test {
namespace {

// Two DER SEQUENCEs the parser takes as certificates (it checks the
// framing; the platform checks the content): a short one and one whose
// length needs the long form.
const std::string kShort("\x30\x03\x02\x01\x05", 5);
const std::string kLong = std::string("\x30\x81\x82", 3) + std::string(130, '\x04');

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
      {"one DER certificate", kLong, {kLong}},
      {"DER certificates back to back", kShort + kLong + kShort, {kShort, kLong, kShort}},
      {"an empty file", "", {}},
      {"text without a block", "no certificate here\n", {}},
      {"only a key", "-----BEGIN PRIVATE KEY-----\nMAMCAQU=\n-----END PRIVATE KEY-----\n", {}},
      {"a block without its end", "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n", {}},
      {"a character base64 lacks", "-----BEGIN CERTIFICATE-----\nMAMC*QU=\n-----END CERTIFICATE-----\n", {}},
      {"padding in the middle", "-----BEGIN CERTIFICATE-----\nMA==MCAQU=\n-----END CERTIFICATE-----\n", {}},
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
