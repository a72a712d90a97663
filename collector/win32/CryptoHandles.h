// The owned handles of the certificate calls (crypt32), one type per kind:
// no error path of the TLS code can leave one open.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>

namespace quillmark {

struct FreeCertificate {
  void operator()(PCCERT_CONTEXT certificate) const noexcept { ::CertFreeCertificateContext(certificate); }
};
struct CloseCertificateStore {
  void operator()(HCERTSTORE store) const noexcept { ::CertCloseStore(store, 0); }
};
struct FreeCertificateChain {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const noexcept { ::CertFreeCertificateChain(chain); }
};
struct FreeChainEngine {
  void operator()(HCERTCHAINENGINE engine) const noexcept { ::CertFreeCertificateChainEngine(engine); }
};
// What CryptDecodeObjectEx allocated (CRYPT_DECODE_ALLOC_FLAG).
struct FreeDecoded {
  void operator()(void* decoded) const noexcept { ::LocalFree(decoded); }
};

using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;
using UniqueCertificateStore = std::unique_ptr<void, CloseCertificateStore>;
using UniqueCertificateChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeCertificateChain>;
using UniqueChainEngine = std::unique_ptr<void, FreeChainEngine>;
template <typename T>
using UniqueDecoded = std::unique_ptr<T, FreeDecoded>;

}  // namespace quillmark
