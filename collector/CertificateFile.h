// The certificates of a CA file (the ForwardCA policy), as the encoded
// certificates (DER) it holds: a PEM file ("-----BEGIN CERTIFICATE-----"
// blocks, any text between them, as openssl and most CAs hand them out), or
// a binary DER file of one certificate or several back to back (as Windows'
// certificate export writes one).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// Each certificate's bytes, in the file's order. Nothing (no value) where
// the file is neither: a PEM block that does not decode, bytes that are
// not whole DER elements, or no certificate at all. Whether each block is
// really a certificate is the platform's to say.
std::optional<std::vector<std::string>> CertificatesInFile(std::string_view bytes);

}  // namespace quillmark
