// Why a collector over TLS gets no line, told to the administrator once per
// process and reason: to the debugger's output (OutputDebugStringA) and,
// under Alerts = Silent, to the Application event log (a warning, event 4).
// Never a box: the writes do not know of it.
#pragma once

#include <cstdint>
#include <string>

#include "policy/Policy.h"

namespace quillmark {

enum class CollectorProblem {
  None,
  CaFileUnreadable,          // code: the Win32 error
  CaFileNotCertificates,     // ForwardCA holds something that is not a list of certificates
  ClientCertificateMissing,  // in neither LocalMachine\My nor CurrentUser\My
  ClientCertificateNoKey,    // found, but without a private key
  Credentials,               // Schannel refused the credentials; code: the status
  Handshake,                 // code: the status
  OldProtocol,               // code: the SP_PROT_* agreed
  Untrusted,                 // the chain ends at no root trusted for the collector
  WrongName,                 // code: the policy's status
  NotTimeValid,              // a certificate of the chain expired or is not valid yet
  NotForServers,             // the chain's certificates are not for TLS servers
  InvalidChain,              // any other fault of the chain; code: the CERT_TRUST_* bits
  WeakCertificate,           // a weak hash (code: its CALG_*) or a short RSA key (code: its bits, 0 unreadable)
  Refused,                   // the collector ended the session after the handshake
  NotRelp,                   // RELP: the collector did not open a session; detail: how it answered
};
constexpr int kCollectorProblems = static_cast<int>(CollectorProblem::NotRelp) + 1;

// The administrator's sentence for it (after "Quillmark: the collector ...
// gets no line: ").
std::u16string CollectorProblemText(const Collector& collector, CollectorProblem problem, uint32_t code,
                                    const std::string& detail = {});

// The first time in this process for `problem` (whichever collector): the
// debugger's output, and the event log when the collector's policy says
// Alerts = Silent. Later times: nothing.
void TellCollectorProblem(const Collector& collector, CollectorProblem problem, uint32_t code,
                          const std::string& detail = {}) noexcept;

// What is wrong with a collector's backlog on disk (ForwardBacklog), told
// once per process and kind like the problems above: "Quillmark: the
// backlog of the collector ADDRESS (FOLDER) " and `what`.
enum class BacklogProblem { Unavailable, Unwritable, Damaged, Unreadable, NotRemoved, PositionLost, Full };
void TellBacklogProblem(const Collector& collector, BacklogProblem problem, const std::u16string& what) noexcept;

// Once per connection: the version agreed (SP_PROT_*), to the debugger's
// output.
void TellCollectorConnected(const Collector& collector, uint32_t protocol) noexcept;

// "TLS 1.2" and so on, for the SP_PROT_* client bits.
std::string TlsProtocolName(uint32_t protocol);

// "tls://HOST:PORT", with the collector's scheme (an IPv6 host in brackets).
std::string CollectorAddress(const Collector& collector);

}  // namespace quillmark
