// syslog over TLS (RFC 5425) with Windows' own TLS (Schannel through SSPI):
// one session with a collector on a connected, non-blocking TCP socket.
// The sender's connection uses it in place of the plain socket's bytes:
//   Open          the handshake, the version agreed (TLS 1.2 at least) and
//                 the collector's certificate (collector/win32/ServerCertificate.h);
//   AwaitVerdict  a short wait for the collector's own verdict on our
//                 certificate (or its absence);
//   Seal          many frames into as few records as their size allows, for
//                 one send;
//   Closed        whether the collector has ended the session (it sends
//                 nothing else: any alert, close_notify with or without
//                 the connection's end), so that no batch goes into a dead
//                 session;
//   Shutdown      the close_notify (or the answer to the collector's), not
//                 waited for.
// Every failure of Open and AwaitVerdict is told once per process and
// reason (collector/win32/CollectorProblems.h); each session that passes both,
// once.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/Policy.h"
#include "collector/win32/CollectorProblems.h"

namespace quillmark {

// The bytes for the wire, and how much of the plain text each record's end
// carries: after a short send, the frames that went whole.
struct SealedBytes {
  std::string wire;
  std::vector<std::pair<size_t, size_t>> records;  // (end on the wire, end in the plain text)

  size_t PlainSent(size_t wireSent) const noexcept;
  void Clear() noexcept {
    wire.clear();
    records.clear();
  }
};

struct TlsOutcome {
  CollectorProblem problem = CollectorProblem::None;
  uint32_t code = 0;
  bool Ok() const noexcept { return problem == CollectorProblem::None; }
};

// Marks a thread inside a call of a session into Schannel, or inside the
// send of its sealed records. A process's end that finds one marked (the
// system ended that thread in the middle) leaves every session alone: the
// session's state, or where its stream stands, is not known, and a lock
// that thread held inside Schannel is never released.
class TlsBusy {
 public:
  TlsBusy() noexcept { inside_.fetch_add(1); }
  ~TlsBusy() { inside_.fetch_sub(1); }
  TlsBusy(const TlsBusy&) = delete;
  TlsBusy& operator=(const TlsBusy&) = delete;
  static bool Any() noexcept { return inside_.load() != 0; }

 private:
  static std::atomic<int> inside_;
};

class TlsSession {
 public:
  // The socket stays the caller's: connected, non-blocking, closed by it
  // after the session. `stop`, when given, is a deadline that every wait of
  // the session reads afresh (the sender's, which its stop brings forward):
  // a handshake or a verdict wait is given up within kSlice of it, and
  // what gave up is not told as the collector's failure.
  explicit TlsSession(SOCKET socket, const std::atomic<ULONGLONG>* stop = nullptr) noexcept
      : socket_(socket), stop_(stop) {}
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The handshake and the checks, by `deadline` (GetTickCount64). The CA
  // file and the client certificate are read here, at each attempt.
  TlsOutcome Open(const Collector& collector, ULONGLONG deadline);
  // After Open: the collector's verdict on our certificate. A collector
  // that refuses it, or wants one and got none, ends the session right
  // after the handshake (rsyslog checks the client's certificate then, and
  // Schannel under Wine does not show the refusal in the handshake): if
  // that comes within kVerdictWait (never past the deadline), Refused.
  TlsOutcome AwaitVerdict(const Collector& collector, ULONGLONG deadline);
  static constexpr DWORD kVerdictWait = 100;
  static constexpr DWORD kSlice = 10;

  // Appends the records of `plain` to `out`. False when Schannel refuses.
  bool Seal(std::string_view plain, SealedBytes& out);
  // Reads what the collector sent, without waiting: true when the session
  // is over (close_notify, an alert, the connection closed or reset).
  bool Closed();
  // The collector's own bytes (a RELP collector's replies): what arrived,
  // appended to `out`, waiting `milliseconds` at most for the first. False
  // when the session is over (what came before its end is still given).
  bool Read(std::string& out, DWORD milliseconds);
  // At a process's end, reading nothing and calling no Schannel: true when
  // the collector may have sent anything since (a byte waiting, a record
  // not yet read, the connection's end or an error), so that the session is
  // not to be used then.
  bool SentToAtExit() const noexcept;
  void Shutdown() noexcept;

  // SP_PROT_* of the version agreed.
  uint32_t Protocol() const noexcept { return protocol_; }

 private:
  TlsOutcome Establish(const Collector& collector, ULONGLONG deadline);
  SECURITY_STATUS AcquireCredentials(PCCERT_CONTEXT mine);
  TlsOutcome Handshake(ULONGLONG deadline);
  SECURITY_STATUS Step(bool first, ULONGLONG deadline, bool& sent);
  // Processes what has been received; false when the session is over.
  bool Unseal();
  bool Receive(ULONGLONG deadline);  // some bytes more, by the deadline
  bool SendAll(const char* data, size_t size, ULONGLONG deadline);
  bool ClosedWithin(DWORD milliseconds);
  // Until `deadline` or the stop, whichever comes first.
  DWORD Left(ULONGLONG deadline) const noexcept;
  bool Stopped() const noexcept;
  bool WaitOn(bool write, ULONGLONG deadline) const noexcept;

  SOCKET socket_;
  const std::atomic<ULONGLONG>* stop_;
  std::wstring target_;  // the server name, for Schannel
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool postHandshake_ = false;  // handshake messages after the handshake are being taken
  bool over_ = false;
  bool answerEnd_ = false;  // the collector ended the session, the connection is open: it awaits ours
  std::string received_;  // not yet processed
  std::string plain_;     // decrypted, not yet read
  SecPkgContext_StreamSizes sizes_{};
  uint32_t protocol_ = 0;
};

}  // namespace quillmark
