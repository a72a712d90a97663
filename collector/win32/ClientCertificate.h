// The certificate this machine shows a collector that asks for one (the
// ForwardClientCertificate policy): found by its SHA-1 thumbprint in the
// personal store of the machine, then of the user. Its private key stays
// in the store; Schannel uses it there.
#pragma once

#include <cstdint>
#include <string>

#include "collector/win32/CollectorProblems.h"
#include "collector/win32/CryptoHandles.h"

namespace quillmark {

// `thumbprint`: 40 upper-case hex digits. The certificate, or null with
// the reason (not in either store, no private key).
UniqueCertificate FindClientCertificate(const std::string& thumbprint, CollectorProblem& problem);

}  // namespace quillmark
