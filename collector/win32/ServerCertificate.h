// The collector's certificate, checked by this component itself: Schannel
// is asked for no check of its own (manual validation), since under Wine it
// makes none and the platform's defaults differ between versions. What
// must hold, each checked in one place:
//   trust  the whole chain ends at a trusted root: one of the ForwardCA
//          file's alone when it is set, else one the machine trusts;
//   dates  no certificate of the chain has expired or is not valid yet;
//   use    the chain is for TLS servers (extended key usage serverAuth,
//          of the certificate and of each CA below the root that names its
//          uses; the key usage bits are the TLS stack's to enforce);
//   strength  no certificate signed with MD2, MD4, MD5 or SHA-1 (a root's
//          signature of itself aside), no RSA key under 2048 bits;
//   chain  no other fault of the chain (a signature, a constraint, a
//          known revocation);
//   name   the certificate's subject alternative names (never its CN) are
//          for the collector's server name, and the CAs' name constraints
//          allow that name.
// The platforms' own checks of use, strength and name differ (Wine's do
// less): these are made here, whatever the platform also checks.
// Revocation is not looked up: that needs the network at every connection.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

#include "collector/win32/CollectorProblems.h"
#include "collector/win32/CryptoHandles.h"

namespace quillmark {

// What a collector's certificate must lead to.
class CollectorTrust {
 public:
  CollectorTrust() = default;
  CollectorTrust(const CollectorTrust&) = delete;
  CollectorTrust& operator=(const CollectorTrust&) = delete;

  // The machine's trusted roots (the Windows certificate stores), as they
  // are now. None, or InvalidChain (`code`: the error) when no chain can
  // be built.
  CollectorProblem UseMachineRoots(uint32_t& code);
  // The certificates of a CA file (PEM or DER) as the only roots; any
  // certificate in it that is no root may be a link of the chain. None, or
  // why the file cannot serve (`code`: the Win32 error of the read).
  CollectorProblem LoadCaFile(const std::u16string& name, uint32_t& code);

  bool FromFile() const noexcept { return roots_ != nullptr; }
  HCERTSTORE Roots() const noexcept { return roots_.get(); }
  HCERTCHAINENGINE Engine() const noexcept { return engine_.get(); }

 private:
  UniqueCertificateStore roots_;
  UniqueChainEngine engine_;
};

struct ServerVerdict {
  CollectorProblem problem = CollectorProblem::None;
  uint32_t code = 0;
};

// The checks above for the certificate the collector presented (with the
// further certificates it sent in its store).
ServerVerdict VerifyServerCertificate(PCCERT_CONTEXT server, const std::string& serverName,
                                      const CollectorTrust& trust);

}  // namespace quillmark
