#include "host/win32/ServerCertificate.h"

#include <string>
#include <vector>

#include "host/CertificateFile.h"
#include "host/win32/Handles.h"

namespace quillmark {
namespace {

// A CA file is a few certificates; anything far larger is not one.
constexpr LONGLONG kLargestCaFile = 1024 * 1024;

// The engine of an exclusive root set is asked for with the Windows 7 size
// of its configuration: the later field (dwExclusiveFlags) is refused by
// platforms that do not know it.
static_assert(sizeof(CERT_CHAIN_ENGINE_CONFIG) == (sizeof(void*) == 8 ? 80 : 48),
              "the Windows 7 layout of CERT_CHAIN_ENGINE_CONFIG");

// The checks of SSL_EXTRA_CERT_CHAIN_POLICY_PARA that the name check leaves
// to the chain's own status, read above (wininet.h's SECURITY_FLAG_IGNORE_*).
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreWrongUsage = 0x00000200;
constexpr DWORD kIgnoreDateInvalid = 0x00002000;

// The chain's status bits that say nothing against it: nesting of dates is
// no fault of a chain (a CA may end before what it issued), and revocation
// is not looked up.
constexpr DWORD kNoFault = CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                           CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr DWORD kNotTrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
constexpr DWORD kNotInTime = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID;
constexpr DWORD kNotForUse = CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE;

bool ReadWholeFile(const std::u16string& name, std::string& bytes, uint32_t& code) {
  UniqueHFile file(::CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) {
    code = ::GetLastError();
    return false;
  }
  if (size.QuadPart > kLargestCaFile) {
    code = 0;
    return true;  // read as nothing: no certificates
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                         read != bytes.size())) {
    code = ::GetLastError();
    return false;
  }
  return true;
}

// Whether `certificate` is one of the store's (the same bytes).
bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  UniqueCertificate found(::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                       CERT_FIND_EXISTING, certificate, nullptr));
  return found != nullptr;
}

}  // namespace

CollectorProblem CollectorTrust::UseMachineRoots(uint32_t& code) {
  // An engine of our own for each attempt, not the process's default one,
  // which may keep the roots it read first (Wine's does): a CA added to the
  // machine's roots counts from the next attempt on.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  HCERTCHAINENGINE engine = nullptr;
  if (!::CertCreateCertificateChainEngine(&config, &engine)) {
    code = ::GetLastError();
    return CollectorProblem::InvalidChain;
  }
  engine_.reset(engine);
  return CollectorProblem::None;
}

CollectorProblem CollectorTrust::LoadCaFile(const std::u16string& name, uint32_t& code) {
  code = 0;
  std::string bytes;
  if (!ReadWholeFile(name, bytes, code)) return CollectorProblem::CaFileUnreadable;
  const std::optional<std::vector<std::string>> certificates = CertificatesInFile(bytes);
  if (!certificates) return CollectorProblem::CaFileNotCertificates;
  UniqueCertificateStore roots(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!roots) {
    code = ::GetLastError();
    return CollectorProblem::CaFileUnreadable;
  }
  for (const std::string& der : *certificates) {
    if (!::CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return CollectorProblem::CaFileNotCertificates;
    }
  }
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = roots.get();
  HCERTCHAINENGINE engine = nullptr;
  if (!::CertCreateCertificateChainEngine(&config, &engine)) {
    code = ::GetLastError();
    return CollectorProblem::CaFileUnreadable;
  }
  engine_.reset(engine);
  roots_ = std::move(roots);
  return CollectorProblem::None;
}

ServerVerdict VerifyServerCertificate(PCCERT_CONTEXT server, const std::string& serverName,
                                      const CollectorTrust& trust) {
  // The links of the chain: what the collector sent, and a CA file's
  // certificates that are no roots.
  UniqueCertificateStore links(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!links) return {CollectorProblem::InvalidChain, static_cast<uint32_t>(::GetLastError())};
  if (server->hCertStore != nullptr) ::CertAddStoreToCollection(links.get(), server->hCertStore, 0, 0);
  if (trust.FromFile()) ::CertAddStoreToCollection(links.get(), trust.Roots(), 0, 0);

  LPSTR serverUse[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverUse;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(trust.Engine(), server, nullptr, links.get(), &para, 0, nullptr, &built)) {
    return {CollectorProblem::InvalidChain, static_cast<uint32_t>(::GetLastError())};
  }
  UniqueCertificateChain chain(built);
  const DWORD status = chain->TrustStatus.dwErrorStatus & ~kNoFault;

  // trust
  if (status & kNotTrusted) return {CollectorProblem::Untrusted, status};
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return {CollectorProblem::Untrusted, status};
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  if (trust.FromFile() && !InStore(trust.Roots(), simple.rgpElement[simple.cElement - 1]->pCertContext)) {
    return {CollectorProblem::Untrusted, status};
  }
  // dates
  if (status & kNotInTime) return {CollectorProblem::NotTimeValid, status};
  // use
  if (status & kNotForUse) return {CollectorProblem::NotForServers, status};
  // chain
  if (status != 0) return {CollectorProblem::InvalidChain, status};

  // name: the platform's SSL policy, asked for the name alone
  std::wstring name(serverName.begin(), serverName.end());
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = kIgnoreRevocation | kIgnoreUnknownCa | kIgnoreWrongUsage | kIgnoreDateInvalid;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
    return {CollectorProblem::InvalidChain, static_cast<uint32_t>(::GetLastError())};
  }
  if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) return {CollectorProblem::WrongName, verdict.dwError};
  if (verdict.dwError != 0) return {CollectorProblem::InvalidChain, verdict.dwError};
  return {};
}

}  // namespace quillmark
