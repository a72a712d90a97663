#include "collector/win32/CollectorProblems.h"

#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "alerts/win32/AlertRecord.h"
#include "platform/win32/AnsiText.h"

namespace quillmark {
namespace {

std::atomic<bool> g_told[kCollectorProblems];
std::atomic<bool> g_backlogTold[static_cast<int>(BacklogProblem::Full) + 1];

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return Wide(text);
}

void TellDebugger(const std::u16string& text) noexcept {
  try {
    const std::string ansi = ToAnsi(text, "\r\n");
    ::OutputDebugStringA(ansi.c_str());
  } catch (...) {
    // Out of memory: nobody is told.
  }
}

// What is weak about a certificate: the hash of its signature, or the
// length of its RSA key.
std::u16string WeakPart(uint32_t code) {
  const char16_t* hash = code == CALG_MD2 ? u"MD2" : code == CALG_MD4 ? u"MD4" : code == CALG_MD5 ? u"MD5"
                         : code == CALG_SHA1 ? u"SHA-1" : nullptr;
  if (hash != nullptr) return u"is signed with " + std::u16string(hash) + u"; MD2, MD4, MD5 and SHA-1 are refused";
  if (code == 0) return u"has an RSA key that cannot be read";
  return u"has an RSA key of " + Wide(std::to_string(code)) + u" bits; at least 2048 are required";
}

}  // namespace

std::string TlsProtocolName(uint32_t protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
  if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
  if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
  if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
  if (protocol & SP_PROT_SSL3_CLIENT) return "SSL 3.0";
  if (protocol & SP_PROT_SSL2_CLIENT) return "SSL 2.0";
  return "an unknown protocol (" + std::string(std::to_string(protocol)) + ")";
}

std::string CollectorAddress(const Collector& collector) {
  const bool address6 = collector.host.find(':') != std::string::npos;
  const char* scheme = collector.transport == CollectorTransport::Udp      ? "udp://"
                       : collector.transport == CollectorTransport::Tcp     ? "tcp://"
                       : collector.transport == CollectorTransport::Relp    ? "relp://"
                       : collector.transport == CollectorTransport::RelpTls ? "relps://"
                                                                            : "tls://";
  return scheme + (address6 ? "[" + collector.host + "]" : collector.host) + ":" + std::to_string(collector.port);
}

std::u16string CollectorProblemText(const Collector& collector, CollectorProblem problem, uint32_t code,
                                    const std::string& detail) {
  const std::u16string name = Wide(collector.ServerName());
  const std::u16string roots = collector.tls.caFile.empty() ? u"a root this machine trusts"
                                                            : u"a root of the ForwardCA file " + collector.tls.caFile;
  std::u16string why;
  switch (problem) {
    case CollectorProblem::None:
      break;
    case CollectorProblem::CaFileUnreadable:
      why = u"the ForwardCA file " + collector.tls.caFile + u" cannot be read (error " + Wide(std::to_string(code)) +
            u")";
      break;
    case CollectorProblem::CaFileNotCertificates:
      why = u"the ForwardCA file " + collector.tls.caFile +
            u" holds something other than certificates (PEM or DER)";
      break;
    case CollectorProblem::ClientCertificateMissing:
      why = u"the ForwardClientCertificate " + Wide(collector.tls.clientCertificate) +
            u" is in neither LocalMachine\\My nor CurrentUser\\My";
      break;
    case CollectorProblem::ClientCertificateNoKey:
      why = u"the ForwardClientCertificate " + Wide(collector.tls.clientCertificate) + u" has no private key";
      break;
    case CollectorProblem::Credentials:
      why = u"Schannel refused the credentials (" + Hex(code) + u")";
      break;
    case CollectorProblem::Handshake:
      why = u"the TLS handshake failed (" + Hex(code) + u")";
      break;
    case CollectorProblem::OldProtocol:
      why = u"it offers no more than " + Wide(TlsProtocolName(code)) + u"; at least TLS 1.2 is required";
      break;
    case CollectorProblem::Untrusted:
      why = u"its certificate does not lead to " + roots;
      break;
    case CollectorProblem::WrongName:
      why = u"its certificate is not for the name " + name + u" (" + Hex(code) + u")";
      break;
    case CollectorProblem::NotTimeValid:
      why = u"its certificate, or one that it leads through, has expired or is not valid yet";
      break;
    case CollectorProblem::NotForServers:
      why = u"its certificate is not for TLS servers (its key usage)";
      break;
    case CollectorProblem::InvalidChain:
      why = u"its certificate chain is not valid (CERT_TRUST " + Hex(code) + u")";
      break;
    case CollectorProblem::WeakCertificate:
      why = u"its certificate, or one that it leads through, " + WeakPart(code);
      break;
    case CollectorProblem::Refused:
      why = u"it ended the session after the handshake: it refused the client certificate, or wants one";
      break;
    case CollectorProblem::NotRelp:
      why = u"it does not take RELP (" + Wide(detail) + u")";
      break;
  }
  return u"Quillmark: the collector " + Wide(CollectorAddress(collector)) + u" gets no line: " + why +
         u". Its lines wait (1 MB at most; older ones are counted as dropped) and a new attempt follows "
         u"in 5 seconds.";
}

void TellCollectorProblem(const Collector& collector, CollectorProblem problem, uint32_t code,
                          const std::string& detail) noexcept {
  if (problem == CollectorProblem::None || g_told[static_cast<int>(problem)].exchange(true)) return;
  try {
    const std::u16string text = CollectorProblemText(collector, problem, code, detail);
    TellDebugger(text);
    if (collector.tls.silentAlerts) RecordCollectorProblem(text);
  } catch (...) {
    // Out of memory: nobody is told; the lines are counted as always.
  }
}

void TellBacklogProblem(const Collector& collector, BacklogProblem problem, const std::u16string& what) noexcept {
  if (g_backlogTold[static_cast<int>(problem)].exchange(true)) return;
  try {
    const std::u16string text = u"Quillmark: the backlog of the collector " + Wide(CollectorAddress(collector)) + u" " + what;
    TellDebugger(text);
    if (collector.tls.silentAlerts) RecordCollectorProblem(text);
  } catch (...) {
    // Out of memory: nobody is told.
  }
}

void TellCollectorConnected(const Collector& collector, uint32_t protocol) noexcept {
  try {
    TellDebugger(u"Quillmark: the collector " + Wide(CollectorAddress(collector)) + u" is verified as " +
                 Wide(collector.ServerName()) + u"; " + Wide(TlsProtocolName(protocol)) + u" agreed.");
  } catch (...) {
    // Out of memory: nobody is told.
  }
}

}  // namespace quillmark
