#include "collector/CertificateFile.h"

#include <cstdint>

namespace quillmark {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

int Base64Digit(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 4648 base64 with line breaks and blanks anywhere; padding only at
// the end, and a whole number of quads: a block that lost its final = is
// damaged and refused (openssl refuses it too), never guessed at.
std::optional<std::string> FromBase64(std::string_view text) {
  std::string bytes;
  uint32_t group = 0;
  int digits = 0;
  int padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int digit = Base64Digit(c);
    if (digit < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(digit);
    if (++digits == 4) {
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8));
      bytes.push_back(static_cast<char>(group));
      group = 0;
      digits = 0;
    }
  }
  // What is left with its padding: two digits give one byte, three two.
  if (digits == 0 && padding == 0) return bytes;
  if (digits == 2 && padding == 2) {
    bytes.push_back(static_cast<char>(group >> 4));
    return bytes;
  }
  if (digits == 3 && padding == 1) {
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> FromPem(std::string_view text) {
  std::vector<std::string> certificates;
  for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    const size_t start = at + kBegin.size();
    const size_t end = text.find(kEnd, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::string> der = FromBase64(text.substr(start, end - start));
    if (!der || der->empty()) return std::nullopt;
    certificates.push_back(std::move(*der));
    at = end + kEnd.size();
  }
  if (certificates.empty()) return std::nullopt;
  return certificates;
}

// Whole DER SEQUENCEs, one after the other; definite lengths only, as DER
// has them.
std::optional<std::vector<std::string>> FromDer(std::string_view bytes) {
  std::vector<std::string> certificates;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2 || static_cast<uint8_t>(bytes[at]) != 0x30) return std::nullopt;
    const uint8_t first = static_cast<uint8_t>(bytes[at + 1]);
    size_t header = 2;
    uint64_t length = first;
    if (first >= 0x80) {
      const size_t count = first & 0x7F;
      if (count == 0 || count > 4 || bytes.size() - at < 2 + count) return std::nullopt;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(bytes[at + 2 + i]);
      header += count;
    }
    if (length > bytes.size() - at - header) return std::nullopt;
    certificates.emplace_back(bytes.substr(at, header + static_cast<size_t>(length)));
    at += header + static_cast<size_t>(length);
  }
  if (certificates.empty()) return std::nullopt;
  return certificates;
}

}  // namespace

std::optional<std::vector<std::string>> CertificatesInFile(std::string_view bytes) {
  if (bytes.find("-----BEGIN ") != std::string_view::npos) return FromPem(bytes);
  return FromDer(bytes);
}

}  // namespace quillmark
