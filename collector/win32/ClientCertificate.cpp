#include "collector/win32/ClientCertificate.h"

#include <windows.h>
#include <wincrypt.h>

namespace quillmark {
namespace {

BYTE HexDigit(char c) noexcept { return static_cast<BYTE>(c <= '9' ? c - '0' : c - 'A' + 10); }

UniqueCertificate FindIn(DWORD location, const CRYPT_HASH_BLOB& hash) {
  UniqueCertificateStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                               L"My"));
  if (!store) return nullptr;
  // The context keeps its store open while it lives.
  return UniqueCertificate(::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                        CERT_FIND_SHA1_HASH, &hash, nullptr));
}

}  // namespace

UniqueCertificate FindClientCertificate(const std::string& thumbprint, CollectorProblem& problem) {
  BYTE digest[20] = {};
  for (size_t i = 0; i < sizeof digest && 2 * i + 1 < thumbprint.size(); ++i) {
    digest[i] = static_cast<BYTE>(HexDigit(thumbprint[2 * i]) << 4 | HexDigit(thumbprint[2 * i + 1]));
  }
  const CRYPT_HASH_BLOB hash{sizeof digest, digest};
  UniqueCertificate certificate = FindIn(CERT_SYSTEM_STORE_LOCAL_MACHINE, hash);
  if (!certificate) certificate = FindIn(CERT_SYSTEM_STORE_CURRENT_USER, hash);
  if (!certificate) {
    problem = CollectorProblem::ClientCertificateMissing;
    return nullptr;
  }
  // Where the key is kept (CryptoAPI or CNG alike): a certificate without
  // it cannot prove anything.
  DWORD size = 0;
  if (!::CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    problem = CollectorProblem::ClientCertificateNoKey;
    return nullptr;
  }
  problem = CollectorProblem::None;
  return certificate;
}

}  // namespace quillmark
