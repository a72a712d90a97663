#include "collector/win32/TlsSession.h"

// SCH_CREDENTIALS and TLS_PARAMETERS come with the "blacklists" part of
// the header, which needs UNICODE_STRING.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <algorithm>
#include <cstring>

#include "collector/win32/ClientCertificate.h"
#include "collector/win32/NetworkCalls.h"
#include "collector/win32/ServerCertificate.h"

namespace quillmark {
namespace {

constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;
// Schannel checks nothing itself (ServerCertificate.h does) and never picks
// a certificate of its own to show.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kAcceptable = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr DWORD kTooOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
// A handshake's messages are a few kilobytes; a peer that sends far more
// is no collector.
constexpr size_t kLargestPending = 1024 * 1024;
// The content type of a TLS record that carries an alert (RFC 5246 6.2.1;
// in TLS 1.3 only before the keys, every later record shows as data).
constexpr unsigned char kAlertRecord = 21;

class ContextBuffer {
 public:
  explicit ContextBuffer(void* buffer) noexcept : buffer_(buffer) {}
  ~ContextBuffer() {
    if (buffer_ != nullptr) ::FreeContextBuffer(buffer_);
  }
  ContextBuffer(const ContextBuffer&) = delete;
  ContextBuffer& operator=(const ContextBuffer&) = delete;

 private:
  void* buffer_;
};

}  // namespace

size_t SealedBytes::PlainSent(size_t wireSent) const noexcept {
  size_t plain = 0;
  for (const auto& [wireEnd, plainEnd] : records) {
    if (wireEnd > wireSent) break;
    plain = plainEnd;
  }
  return plain;
}

std::atomic<int> TlsBusy::inside_{0};

DWORD TlsSession::Left(ULONGLONG deadline) const noexcept {
  if (stop_ != nullptr) deadline = std::min(deadline, stop_->load());
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
}

bool TlsSession::Stopped() const noexcept { return stop_ != nullptr && ::GetTickCount64() >= stop_->load(); }

// Waits until the socket can be read (or written), at most until the
// deadline or the stop: in slices, each of which looks at the stop again.
bool TlsSession::WaitOn(bool write, ULONGLONG deadline) const noexcept {
  for (;;) {
    const DWORD wait = std::min(Left(deadline), kSlice);
    if (wait == 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval limit{0, static_cast<long>(wait) * 1000};
    const int ready = CurrentNetworkCalls().select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
    if (ready != 0) return ready == 1;
  }
}

TlsSession::~TlsSession() {
  const TlsBusy busy;
  if (haveContext_) ::DeleteSecurityContext(&context_);
  if (haveCredentials_) ::FreeCredentialsHandle(&credentials_);
}

TlsOutcome TlsSession::Open(const Collector& collector, ULONGLONG deadline) {
  const TlsBusy busy;
  const TlsOutcome outcome = Establish(collector, deadline);
  if (!outcome.Ok() && !Stopped()) TellCollectorProblem(collector, outcome.problem, outcome.code);
  return outcome;
}

TlsOutcome TlsSession::AwaitVerdict(const Collector& collector, ULONGLONG deadline) {
  if (ClosedWithin(std::min(kVerdictWait, Left(deadline)))) {
    if (!Stopped()) TellCollectorProblem(collector, CollectorProblem::Refused, 0);
    return {CollectorProblem::Refused, 0};
  }
  TellCollectorConnected(collector, protocol_);
  return {};
}

TlsOutcome TlsSession::Establish(const Collector& collector, ULONGLONG deadline) {
  CollectorTrust trust;
  uint32_t code = 0;
  const CollectorProblem untrustworthy = collector.tls.caFile.empty() ? trust.UseMachineRoots(code)
                                                                      : trust.LoadCaFile(collector.tls.caFile, code);
  if (untrustworthy != CollectorProblem::None) return {untrustworthy, code};
  UniqueCertificate mine;
  if (!collector.tls.clientCertificate.empty()) {
    CollectorProblem problem = CollectorProblem::None;
    mine = FindClientCertificate(collector.tls.clientCertificate, problem);
    if (!mine) return {problem, 0};
  }
  const SECURITY_STATUS acquired = AcquireCredentials(mine.get());
  if (acquired != SEC_E_OK) return {CollectorProblem::Credentials, static_cast<uint32_t>(acquired)};

  const std::string& name = collector.ServerName();
  target_.assign(name.begin(), name.end());
  const TlsOutcome handshake = Handshake(deadline);
  if (!handshake.Ok()) return handshake;

  // The version: Schannel may have agreed to one older than we allowed (Wine
  // does not take the list of disabled versions).
  SecPkgContext_ConnectionInfo connection{};
  SECURITY_STATUS status = CurrentNetworkCalls().queryContext(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection);
  if (status != SEC_E_OK) return {CollectorProblem::Handshake, static_cast<uint32_t>(status)};
  protocol_ = connection.dwProtocol;
  if ((protocol_ & kAcceptable) == 0) return {CollectorProblem::OldProtocol, protocol_};

  PCCERT_CONTEXT presented = nullptr;
  status = CurrentNetworkCalls().queryContext(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
  if (status != SEC_E_OK || presented == nullptr) return {CollectorProblem::Untrusted, static_cast<uint32_t>(status)};
  const UniqueCertificate server(presented);
  const ServerVerdict verdict = VerifyServerCertificate(server.get(), name, trust);
  if (verdict.problem != CollectorProblem::None) return {verdict.problem, verdict.code};

  status = CurrentNetworkCalls().queryContext(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK || sizes_.cbMaximumMessage == 0) {
    return {CollectorProblem::Handshake, static_cast<uint32_t>(status)};
  }
  return {};
}

SECURITY_STATUS TlsSession::AcquireCredentials(PCCERT_CONTEXT mine) {
  PCCERT_CONTEXT shown[1] = {mine};
  TimeStamp expiry{};
  // SCH_CREDENTIALS, where TLS 1.3 lives; TLS 1.0 and 1.1 (and SSL) off.
  TLS_PARAMETERS versions{};
  versions.grbitDisabledProtocols = kTooOld;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kCredentialFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &versions;
  if (mine != nullptr) {
    current.cCreds = 1;
    current.paCred = shown;
  }
  SECURITY_STATUS status =
      CurrentNetworkCalls().acquireCredentials(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                               nullptr, &current, nullptr, nullptr, &credentials_, &expiry);
  if (status != SEC_E_OK) {
    // A platform before SCH_CREDENTIALS (Windows 10 1809): TLS 1.2 alone.
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kCredentialFlags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    if (mine != nullptr) {
      older.cCreds = 1;
      older.paCred = shown;
    }
    status = CurrentNetworkCalls().acquireCredentials(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                      nullptr, &older, nullptr, nullptr, &credentials_, &expiry);
  }
  haveCredentials_ = status == SEC_E_OK;
  return status;
}

// One round of the client's side; the tokens it makes are sent at once,
// alerts included.
SECURITY_STATUS TlsSession::Step(bool first, ULONGLONG deadline, bool& sent) {
  SecBuffer in[2] = {{static_cast<ULONG>(received_.size()), SECBUFFER_TOKEN, received_.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  ULONG attributes = 0;
  const SECURITY_STATUS status = CurrentNetworkCalls().initializeContext(
      &credentials_, first ? nullptr : &context_, target_.data(), kRequest, 0, 0, first ? nullptr : &inDesc, 0,
      first ? &context_ : nullptr, &outDesc, &attributes, nullptr);
  if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
  const ContextBuffer token(out[0].pvBuffer);
  sent = out[0].cbBuffer == 0 || out[0].pvBuffer == nullptr ||
         SendAll(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer, deadline);
  if (!first && status != SEC_E_INCOMPLETE_MESSAGE && status != SEC_I_INCOMPLETE_CREDENTIALS) {
    // What Schannel did not take yet is the start of the next message.
    const size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    received_.erase(0, received_.size() - std::min(extra, received_.size()));
  }
  return status;
}

TlsOutcome TlsSession::Handshake(ULONGLONG deadline) {
  bool sent = false;
  SECURITY_STATUS status = Step(true, deadline, sent);
  bool askedForCertificate = false;
  for (;;) {
    if (!sent) return {CollectorProblem::Handshake, static_cast<uint32_t>(::WSAGetLastError())};
    if (status == SEC_E_OK) return {};
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The collector asks for a certificate and none was given: go on
      // without one (once), and let the collector decide.
      if (askedForCertificate) return {CollectorProblem::Refused, static_cast<uint32_t>(status)};
      askedForCertificate = true;
    } else if (status == SEC_E_INCOMPLETE_MESSAGE || (status == SEC_I_CONTINUE_NEEDED && received_.empty())) {
      if (!Receive(deadline)) return {CollectorProblem::Handshake, static_cast<uint32_t>(SEC_E_INCOMPLETE_MESSAGE)};
    } else if (status != SEC_I_CONTINUE_NEEDED) {
      return {CollectorProblem::Handshake, static_cast<uint32_t>(status)};
    }
    status = Step(false, deadline, sent);
  }
}

bool TlsSession::Receive(ULONGLONG deadline) {
  char buffer[16 * 1024];
  for (;;) {
    const int n = CurrentNetworkCalls().receive(socket_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      return received_.size() <= kLargestPending;
    }
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!WaitOn(false, deadline)) return false;
  }
}

bool TlsSession::SendAll(const char* data, size_t size, ULONGLONG deadline) {
  size_t sent = 0;
  while (sent < size) {
    const int n = CurrentNetworkCalls().send(socket_, data + sent, static_cast<int>(size - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!WaitOn(true, deadline)) return false;
  }
  return true;
}

bool TlsSession::Seal(std::string_view plain, SealedBytes& out) {
  const TlsBusy busy;
  size_t plainEnd = out.records.empty() ? 0 : out.records.back().second;
  for (size_t at = 0; at < plain.size();) {
    const size_t size = std::min<size_t>(plain.size() - at, sizes_.cbMaximumMessage);
    const size_t start = out.wire.size();
    out.wire.resize(start + sizes_.cbHeader + size + sizes_.cbTrailer);
    char* record = out.wire.data() + start;
    std::memcpy(record + sizes_.cbHeader, plain.data() + at, size);
    SecBuffer parts[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record},
        {static_cast<ULONG>(size), SECBUFFER_DATA, record + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + size},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
    if (CurrentNetworkCalls().encrypt(&context_, 0, &description, 0) != SEC_E_OK) {
      out.wire.resize(start);
      return false;
    }
    // The trailer may be shorter than its largest size.
    out.wire.resize(start + parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer);
    at += size;
    plainEnd += size;
    out.records.emplace_back(out.wire.size(), plainEnd);
  }
  return true;
}

bool TlsSession::Closed() {
  if (over_) return true;
  const TlsBusy busy;
  char buffer[16 * 1024];
  for (;;) {
    const int n = CurrentNetworkCalls().receive(socket_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      if (received_.size() > kLargestPending) over_ = true;
      continue;
    }
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) over_ = true;
    break;
  }
  // Ended inside the session, on a connection still open: the collector
  // waits for our close_notify.
  if (!over_ && !received_.empty() && !Unseal()) over_ = answerEnd_ = true;
  return over_;
}

bool TlsSession::SentToAtExit() const noexcept {
  if (over_ || !received_.empty()) return true;
  char byte = 0;
  const int n = CurrentNetworkCalls().receive(socket_, &byte, 1, MSG_PEEK);
  return n != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK;
}

bool TlsSession::Read(std::string& out, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  bool over = Closed();
  while (!over && plain_.empty() && WaitOn(false, deadline)) over = Closed();
  out.append(plain_);
  plain_.clear();
  return !over;
}

bool TlsSession::ClosedWithin(DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    if (Closed()) return true;
    if (!WaitOn(false, deadline)) return Closed();
  }
}

// A collector sends nothing but the end of the session; TLS 1.3 also sends
// handshake messages after the handshake (a session ticket, a key update),
// which Schannel takes through InitializeSecurityContext.
bool TlsSession::Unseal() {
  for (;;) {
    if (postHandshake_) {
      // What DecryptMessage left (possibly nothing) goes to Schannel's
      // handshake side, which may want more before it is done.
      bool sent = false;
      const SECURITY_STATUS status = Step(false, ::GetTickCount64() + kVerdictWait, sent);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
      if (!sent || (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)) return false;
      postHandshake_ = status == SEC_I_CONTINUE_NEEDED;
      if (postHandshake_ && received_.empty()) return true;  // the rest comes later
      continue;
    }
    if (received_.empty()) return true;
    SecBuffer parts[4] = {{static_cast<ULONG>(received_.size()), SECBUFFER_DATA, received_.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, parts};
    // The record's type is in its clear header. Schannel under Wine takes a
    // close_notify as an empty record (SEC_E_OK, no data) where Windows
    // answers SEC_I_CONTEXT_EXPIRED: an alert record ends the session
    // whatever Schannel says of it.
    const bool alert = static_cast<unsigned char>(received_[0]) == kAlertRecord;
    const SECURITY_STATUS status = CurrentNetworkCalls().decrypt(&context_, &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;                  // the rest comes later
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return false;  // close_notify, an alert, a fault
    if (alert) return false;
    size_t extra = 0;
    for (const SecBuffer& part : parts) {
      if (part.BufferType == SECBUFFER_EXTRA) extra = part.cbBuffer;
      // A RELP collector's replies; a syslog collector sends none.
      if (part.BufferType == SECBUFFER_DATA && part.cbBuffer != 0) {
        if (plain_.size() + part.cbBuffer > kLargestPending) return false;
        plain_.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
      }
    }
    received_.erase(0, received_.size() - std::min(extra, received_.size()));
    postHandshake_ = status == SEC_I_RENEGOTIATE;
  }
}

// Ours, or the answer to the collector's (RFC 5246 7.2.1); nothing goes
// into a connection the collector closed.
void TlsSession::Shutdown() noexcept {
  if (!haveContext_ || (over_ && !answerEnd_)) return;
  const TlsBusy busy;
  over_ = true;
  answerEnd_ = false;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  if (CurrentNetworkCalls().applyControl(&context_, &controlDesc) != SEC_E_OK) return;
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  ULONG attributes = 0;
  CurrentNetworkCalls().initializeContext(&credentials_, &context_, target_.data(), kRequest, 0, 0, nullptr, 0, nullptr,
                                          &outDesc, &attributes, nullptr);
  const ContextBuffer token(out[0].pvBuffer);
  // The close_notify goes if the window has room; nothing waits for it.
  if (out[0].pvBuffer != nullptr && out[0].cbBuffer != 0) {
    CurrentNetworkCalls().send(socket_, static_cast<const char*>(out[0].pvBuffer), static_cast<int>(out[0].cbBuffer),
                               0);
  }
}

}  // namespace quillmark
