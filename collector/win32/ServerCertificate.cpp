#include "collector/win32/ServerCertificate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/CertificateFile.h"
#include "collector/CertificateRules.h"
#include "platform/win32/Handles.h"

namespace quillmark {
namespace {

// A CA file is a few certificates; anything far larger is not one.
constexpr LONGLONG kLargestCaFile = 1024 * 1024;

// The engine of an exclusive root set is asked for with the Windows 7 size
// of its configuration: the later field (dwExclusiveFlags) is refused by
// platforms that do not know it.
static_assert(sizeof(CERT_CHAIN_ENGINE_CONFIG) == (sizeof(void*) == 8 ? 80 : 48),
              "the Windows 7 layout of CERT_CHAIN_ENGINE_CONFIG");

// The chain's status bits that say nothing against it: nesting of dates is
// no fault of a chain (a CA may end before what it issued), and revocation
// is not looked up.
constexpr DWORD kNoFault = CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                           CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr DWORD kNotTrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
constexpr DWORD kNotInTime = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID;
constexpr DWORD kNotForUse = CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE;

// anyExtendedKeyUsage (RFC 5280): a CA that names its uses without
// restricting them.
constexpr std::string_view kAnyUse = "2.5.29.37.0";
// An RSA key for RSASSA-PSS signatures only (RFC 4055).
constexpr std::string_view kRsaPssKey = "1.2.840.113549.1.1.10";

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

// A decoded extension of `certificate`, if it has it; `decoded` false
// when it has it and it does not decode.
template <typename T>
UniqueDecoded<T> DecodedExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR type, bool& decoded) {
  decoded = true;
  const CERT_INFO& info = *certificate->pCertInfo;
  PCERT_EXTENSION extension = ::CertFindExtension(oid, info.cExtension, info.rgExtension);
  if (extension == nullptr) return nullptr;
  void* value = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, type, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &value, &size)) {
    decoded = false;
    return nullptr;
  }
  return UniqueDecoded<T>(static_cast<T*>(value));
}

std::string_view Bytes(const CRYPT_DATA_BLOB& blob) {
  return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
}

// A DNS name of a subject alternative name in ASCII (IDNs are written in
// their A-labels there); empty when it is none.
std::string AsciiName(const wchar_t* wide) {
  std::string name;
  for (; wide != nullptr && *wide != 0; ++wide) {
    if (*wide > 0x7E || *wide < 0x21) return {};
    name.push_back(static_cast<char>(*wide));
  }
  return name;
}

// Whether one entry of the subject alternative names is for the name (an
// address: `address` holds its bytes).
bool EntryIsFor(const CERT_ALT_NAME_ENTRY& entry, const std::string& name,
                const std::optional<std::string>& address) {
  if (address) return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && Bytes(entry.IPAddress) == *address;
  return entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
         certificates::DnsNameMatches(AsciiName(entry.pwszDNSName), name);
}

// name: the subject alternative names alone say whom the certificate is
// for, never the subject's CN (which the platforms still read when there
// is no SAN, and Wine's even beside one).
bool ForTheName(PCCERT_CONTEXT leaf, const std::string& name, const std::optional<std::string>& address) {
  bool decoded = false;
  const UniqueDecoded<CERT_ALT_NAME_INFO> names =
      DecodedExtension<CERT_ALT_NAME_INFO>(leaf, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, decoded);
  if (!names) return false;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    if (EntryIsFor(names->rgAltEntry[i], name, address)) return true;
  }
  return false;
}

// Whether one subtree of a name constraint holds the name; `kind` false
// when the subtree is of another kind of name.
bool SubtreeHolds(const CERT_GENERAL_SUBTREE& subtree, const std::string& name,
                  const std::optional<std::string>& address, bool& kind) {
  const CERT_ALT_NAME_ENTRY& base = subtree.Base;
  if (address) {
    kind = base.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS;
    return kind && certificates::WithinAddressSubtree(*address, Bytes(base.IPAddress));
  }
  kind = base.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME;
  if (!kind) return false;
  const std::string constraint = AsciiName(base.pwszDNSName);
  // A constraint that is no ASCII name holds no name of ours (and is not
  // the empty constraint, which holds all).
  if (constraint.empty() && base.pwszDNSName != nullptr && *base.pwszDNSName != 0) return false;
  return certificates::WithinDnsSubtree(name, constraint);
}

// The name constraints of the CAs above the certificate, applied to the
// name checked: a chain engine applies them to the names in the
// certificate, and a wildcard there can stand for a name a CA excludes.
// 0, or the CERT_TRUST_* bit of the fault.
DWORD ConstraintFault(const CERT_SIMPLE_CHAIN& chain, const std::string& name,
                      const std::optional<std::string>& address) {
  for (DWORD i = 1; i < chain.cElement; ++i) {
    bool decoded = false;
    const UniqueDecoded<CERT_NAME_CONSTRAINTS_INFO> constraints = DecodedExtension<CERT_NAME_CONSTRAINTS_INFO>(
        chain.rgpElement[i]->pCertContext, szOID_NAME_CONSTRAINTS, X509_NAME_CONSTRAINTS, decoded);
    if (!decoded) return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    if (!constraints) continue;
    bool anyOfKind = false, permitted = false;
    for (DWORD k = 0; k < constraints->cPermittedSubtree; ++k) {
      bool kind = false;
      permitted = SubtreeHolds(constraints->rgPermittedSubtree[k], name, address, kind) || permitted;
      anyOfKind = anyOfKind || kind;
    }
    if (anyOfKind && !permitted) return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
    for (DWORD k = 0; k < constraints->cExcludedSubtree; ++k) {
      bool kind = false;
      if (SubtreeHolds(constraints->rgExcludedSubtree[k], name, address, kind)) {
        return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
      }
    }
  }
  return 0;
}

// use: each certificate below the root that names its uses names server
// authentication (or any use): a CA for clients mints no server. Wine's
// chain engine looks at the certificate's own uses alone.
bool EveryLinkForServers(const CERT_SIMPLE_CHAIN& chain, bool& decodes) {
  decodes = true;
  for (DWORD i = 0; i + 1 < chain.cElement; ++i) {
    bool decoded = false;
    const UniqueDecoded<CERT_ENHKEY_USAGE> uses = DecodedExtension<CERT_ENHKEY_USAGE>(
        chain.rgpElement[i]->pCertContext, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE, decoded);
    if (!decoded) {
      decodes = false;
      return false;
    }
    if (!uses) continue;
    bool server = false;
    for (DWORD k = 0; k < uses->cUsageIdentifier && !server; ++k) {
      const std::string_view use = uses->rgpszUsageIdentifier[k];
      server = use == szOID_PKIX_KP_SERVER_AUTH || use == kAnyUse;
    }
    if (!server) return false;
  }
  return true;
}

DWORD AlgId(certificates::WeakHash hash) {
  switch (hash) {
    case certificates::WeakHash::None:
      break;
    case certificates::WeakHash::Md2:
      return CALG_MD2;
    case certificates::WeakHash::Md4:
      return CALG_MD4;
    case certificates::WeakHash::Md5:
      return CALG_MD5;
    case certificates::WeakHash::Sha1:
      return CALG_SHA1;
  }
  return 0;
}

DWORD WeakSignature(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  return AlgId(certificates::WeakHashOf(algorithm.pszObjId ? algorithm.pszObjId : "", Bytes(algorithm.Parameters)));
}

// strength: no certificate of the chain signed with a weak hash (a trusted
// root's own signature aside: trust in it is not its signature's), none
// with an RSA key shorter than 2048 bits. The signature's algorithm is read
// both where it is signed and where it is not, since a verifier may go by
// either. Nothing, or the weak hash's CALG_*, or the short key's bits (0:
// a key that cannot be read).
std::optional<uint32_t> WeakLink(const CERT_SIMPLE_CHAIN& chain) {
  for (DWORD i = 0; i < chain.cElement; ++i) {
    PCCERT_CONTEXT certificate = chain.rgpElement[i]->pCertContext;
    const CERT_INFO& info = *certificate->pCertInfo;
    const bool ownSignature = i + 1 == chain.cElement &&
                              ::CertCompareCertificateName(X509_ASN_ENCODING, const_cast<PCERT_NAME_BLOB>(&info.Subject),
                                                           const_cast<PCERT_NAME_BLOB>(&info.Issuer));
    if (!ownSignature) {
      if (const DWORD weak = WeakSignature(info.SignatureAlgorithm)) return weak;
      void* outer = nullptr;
      DWORD size = 0;
      if (::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CERT, certificate->pbCertEncoded, certificate->cbCertEncoded,
                                CRYPT_DECODE_ALLOC_FLAG, nullptr, &outer, &size)) {
        const UniqueDecoded<CERT_SIGNED_CONTENT_INFO> whole(static_cast<CERT_SIGNED_CONTENT_INFO*>(outer));
        if (const DWORD weak = WeakSignature(whole->SignatureAlgorithm)) return weak;
      }
    }
    const CERT_PUBLIC_KEY_INFO& key = info.SubjectPublicKeyInfo;
    const std::string_view keyType = key.Algorithm.pszObjId ? key.Algorithm.pszObjId : "";
    if (keyType == szOID_RSA_RSA || keyType == kRsaPssKey) {
      const unsigned bits = certificates::RsaModulusBits(
          {reinterpret_cast<const char*>(key.PublicKey.pbData), key.PublicKey.cbData});
      if (bits < certificates::kLeastRsaBits) return bits;
    }
  }
  return std::nullopt;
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
  // strength (before the chain's other faults: an engine that knows a
  // hash to be weak may call its signature invalid)
  if (const std::optional<uint32_t> weak = WeakLink(simple)) return {CollectorProblem::WeakCertificate, *weak};
  // chain
  if (status != 0) return {CollectorProblem::InvalidChain, status};
  // use, of the links too
  bool decodes = true;
  if (!EveryLinkForServers(simple, decodes)) {
    return decodes ? ServerVerdict{CollectorProblem::NotForServers, CERT_TRUST_IS_NOT_VALID_FOR_USAGE}
                   : ServerVerdict{CollectorProblem::InvalidChain, CERT_TRUST_INVALID_EXTENSION};
  }

  // name, and what the CAs above allow of it
  const std::optional<std::string> address = certificates::AddressBytes(serverName);
  if (!ForTheName(server, serverName, address)) {
    return {CollectorProblem::WrongName, static_cast<uint32_t>(CERT_E_CN_NO_MATCH)};
  }
  if (const DWORD fault = ConstraintFault(simple, serverName, address)) {
    return {CollectorProblem::InvalidChain, fault};
  }
  return {};
}

}  // namespace quillmark
