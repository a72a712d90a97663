// A real syslog collector (Debian's rsyslogd, tests/wine/support/collector.sh)
// started by a test on 127.0.0.1 at free ports and stopped by its process
// id, and the messages it received, field by field as its RFC 5424 parser
// read them; TLS inputs of its gtls driver (RFC 5425) and RELP inputs
// (imrelp, plain and over TLS) beside UDP and TCP. Also a listener that
// accepts connections and never reads, one that reads and never answers,
// one that ends each connection at once, and a RELP server that refuses
// every session.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmark::test {

struct ReceivedMessage {
  int severity = -1;
  int facility = -1;
  std::string hostName, appName, procId, msgId, timeStamp, structuredData;
  std::string text;  // the MSG part, byte for byte (a byte-order mark included)
};

// Winsock, started once for the program and never ended (Collector.cpp
// says why).
void StartWinsock() noexcept;

// A port of 127.0.0.1 that nothing listens on now (UDP and TCP alike).
unsigned short FreePort();

// A TLS input of the collector: rsyslog's gtls driver on a port of its own.
// Files are Unix paths.
struct TlsInput {
  std::string certFile;  // the server's certificate, and the CAs it sends after it
  std::string keyFile;
  std::string caFile;  // what it trusts of a client's certificate
  std::string authMode = "anon";  // "x509/certvalid", "x509/name"
  std::string permittedPeer;      // for x509/name
  std::string priority;           // GnuTLS priorities; empty: rsyslog's own
};

// A RELP input of the collector: rsyslog's imrelp on a port of its own,
// plain, or over TLS when certFile is set. Files are Unix paths.
struct RelpInput {
  std::string certFile;  // the server's certificate (and the CAs after it); empty: plain RELP
  std::string keyFile;
  std::string caFile;    // what it trusts of a client's certificate
  // Empty: librelp's default, which with GnuTLS still wants a client's
  // certificate from caFile and with OpenSSL takes any client;
  // "certvalid", "name", "fingerprint".
  std::string authMode;
  std::string permittedPeer;  // for "name" and "fingerprint"
  std::string priority;       // the TLS library's priorities; empty: librelp's own
};

class SyslogCollector {
 public:
  // `name` makes the collector's folder under the build tree; ports free
  // unless given; the longest message it takes whole as rsyslog writes it
  // (128k unless given; "default": rsyslog's own, 8,096 bytes). Nothing
  // listens until Start.
  explicit SyslogCollector(const std::wstring& name, unsigned short udpPort = 0, unsigned short tcpPort = 0,
                           const std::wstring& maxMessageSize = L"128k");
  ~SyslogCollector();  // stops it
  SyslogCollector(const SyslogCollector&) = delete;
  SyslogCollector& operator=(const SyslogCollector&) = delete;

  // A TLS input from the next Start on; its port (free unless given; kept
  // across restarts).
  unsigned short AddTlsInput(const TlsInput& input, unsigned short port = 0);
  // Changes input `index` (0, 1, ...: the order added) for the next Start.
  void ChangeTlsInput(size_t index, const TlsInput& input);
  // A RELP input from the next Start on; its port (free unless given; kept
  // across restarts). What it receives goes into the same list of messages
  // as the other inputs'; imrelp acknowledges a message only once it was
  // written there, so that what was acknowledged survives a Kill.
  unsigned short AddRelpInput(const RelpInput& input, unsigned short port = 0);
  // Changes RELP input `index` (the order added) for the next Start.
  void ChangeRelpInput(size_t index, const RelpInput& input);
  // The TLS library librelp uses for every RELP input from the next Start
  // on: "openssl" or "gnutls"; empty (unless set): librelp's own, GnuTLS.
  void SetRelpTlsLibrary(const std::string& library) { relpTlsLibrary_ = library; }
  // Starts rsyslogd and waits until it accepts connections (on every
  // port); false when it did not within 10 s. The connections of that
  // check leave errors in Log() for each RELP input ("session broken"; over
  // TLS "TLS handshake failed"): they are no sender's.
  bool Start();
  // Stops it by its process id and waits until it is gone.
  void Stop();
  // Ends it with SIGKILL, as a crash: nothing of it runs after the signal
  // (no session is closed, nothing flushed). Waits until it is gone; true
  // then. A Start afterwards comes back at the same ports at once (rsyslog
  // binds with SO_REUSEADDR), and what was received stays.
  bool Kill();
  // Stops it reading (SIGSTOP), and lets it go on (SIGCONT); true when the
  // signal was sent.
  bool Pause() const;
  bool Resume() const;

  unsigned short UdpPort() const noexcept { return udpPort_; }
  unsigned short TcpPort() const noexcept { return tcpPort_; }
  std::wstring UdpAddress() const { return L"udp://127.0.0.1:" + std::to_wstring(udpPort_); }
  std::wstring TcpAddress() const { return L"tcp://127.0.0.1:" + std::to_wstring(tcpPort_); }
  // "tls://localhost:PORT" of TLS input `index`.
  std::wstring TlsAddress(size_t index = 0) const {
    return L"tls://localhost:" + std::to_wstring(tlsInputs_.at(index).second);
  }
  unsigned short TlsPort(size_t index = 0) const { return tlsInputs_.at(index).second; }
  // "relp://127.0.0.1:PORT" of RELP input `index`, "relps://localhost:PORT"
  // for one over TLS (the server certificates of the tests name localhost).
  std::wstring RelpAddress(size_t index = 0) const;
  unsigned short RelpPort(size_t index = 0) const { return relpInputs_.at(index).second; }
  // What rsyslogd said on its standard output and error.
  std::string Log() const;

  // What it received so far, in the order written.
  std::vector<ReceivedMessage> Messages() const;
  // Waits until `count` messages are in (or `milliseconds` passed); returns
  // what is there then.
  std::vector<ReceivedMessage> WaitForMessages(size_t count, DWORD milliseconds = 20000) const;

 private:
  bool Signal(const wchar_t* command, const wchar_t* done) const;
  bool WriteInputs() const;

  std::vector<std::pair<TlsInput, unsigned short>> tlsInputs_;
  std::vector<std::pair<RelpInput, unsigned short>> relpInputs_;
  std::string relpTlsLibrary_;
  std::string unixFolder_;
  std::wstring folder_;
  unsigned short udpPort_;
  unsigned short tcpPort_;
  std::wstring maxMessageSize_;
  bool running_ = false;
};

// In rsyslogd's place, a collector of the tests' own (a Python program that
// collector.sh starts on 127.0.0.1 at a free port, in a folder of its own)
// stopped by its process id.
class ScriptedCollector {
 public:
  ~ScriptedCollector();  // stops it
  ScriptedCollector(const ScriptedCollector&) = delete;
  ScriptedCollector& operator=(const ScriptedCollector&) = delete;

  void Stop();
  unsigned short Port() const noexcept { return port_; }
  std::string Log() const;

 protected:
  explicit ScriptedCollector(const std::wstring& name);
  // Runs collector.sh COMMAND FOLDER PORT ARGUMENTS and waits until the
  // program listens; false when it did not within 10 s.
  bool Launch(const std::wstring& command, const std::wstring& arguments);
  // The lines of one of its files.
  std::vector<std::string> Lines(const wchar_t* file) const;

 private:
  std::string unixFolder_;
  std::wstring folder_;
  unsigned short port_;
  bool running_ = false;
};

// A TLS collector that ends its first session itself, gracefully, as one
// being restarted may: after `endAfter` frames it sends close_notify and
// waits for the peer's, the connection kept open (no FIN) meanwhile; later
// sessions take every frame (support/graceful-collector.py, Python's ssl,
// started by collector.sh on 127.0.0.1 and stopped by its process id).
class GracefulTlsCollector : public ScriptedCollector {
 public:
  // Unix paths of the server's certificate and key. Nothing listens until
  // Start.
  GracefulTlsCollector(const std::wstring& name, const std::string& certFile, const std::string& keyFile,
                       int endAfter);

  // False when it did not listen within 10 s.
  bool Start();
  std::wstring Address() const { return L"tls://localhost:" + std::to_wstring(Port()); }

  // The frames taken so far, in order, across sessions.
  std::vector<std::string> Frames() const;
  // What became of its first session: "1 ended by us" once its
  // close_notify went, then how the peer answered: "1 close_notify", "1
  // closed" (the connection ended without one) or "1 data after the end".
  std::vector<std::string> Sessions() const;

 private:
  std::string certFile_, keyFile_;
  int endAfter_;
};

// A TCP listener on 127.0.0.1 with a small receive window that completes
// connections but never accepts or reads them: a collector that hangs.
class DeafListener {
 public:
  DeafListener();
  ~DeafListener();
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;
  bool Ok() const noexcept { return socket_ != INVALID_SOCKET; }
  unsigned short Port() const noexcept { return port_; }

 private:
  unsigned short port_ = 0;  // before socket_, which is made with it
  SOCKET socket_ = INVALID_SOCKET;
};

// A collector that speaks RELP only to refuse: it answers each session's
// open with status 500 ("N rsp 35 500 refused by the test's collector")
// and ends the connection, as a RELP server that will not take a client does (support/refusing-relp-collector.py, started by
// collector.sh on 127.0.0.1 and stopped by its process id).
class RefusingRelpCollector : public ScriptedCollector {
 public:
  // Nothing listens until Start.
  explicit RefusingRelpCollector(const std::wstring& name) : ScriptedCollector(name) {}

  // False when it did not listen within 10 s.
  bool Start() { return Launch(L"refusing", L""); }
  std::wstring Address() const { return L"relp://127.0.0.1:" + std::to_wstring(Port()); }

  // The opens it refused so far, each one's offers as sent (each line feed
  // of the frame's data written as the two characters \n).
  std::vector<std::string> Opens() const;
  // Connections whose first frame was no open: its command, or "(no
  // frame)" when none came whole.
  std::vector<std::string> Others() const;
};

// A TCP listener on 127.0.0.1 that accepts every connection and reads all
// it is sent, but never sends a byte: a plain syslog listener where a RELP
// collector was expected (an open is never answered). Counts the
// connections and the bytes, on a thread of its own.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();  // stops its thread, ends every connection
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool Ok() const noexcept { return socket_ != INVALID_SOCKET; }
  unsigned short Port() const noexcept { return port_; }
  int Connections() const noexcept { return connections_.load(); }
  long long Bytes() const noexcept { return bytes_.load(); }

 private:
  void Run() noexcept;

  unsigned short port_ = 0;  // before socket_, which is made with it
  SOCKET socket_ = INVALID_SOCKET;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<long long> bytes_{0};
  std::thread thread_;
};

// A TCP listener on 127.0.0.1 that accepts every connection and closes it
// at once, reading nothing: a collector that turns every client away after
// the connection was made. Counts the connections, on a thread of its own.
class ClosingListener {
 public:
  ClosingListener();
  ~ClosingListener();  // stops its thread
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;
  bool Ok() const noexcept { return socket_ != INVALID_SOCKET; }
  unsigned short Port() const noexcept { return port_; }
  int Connections() const noexcept { return connections_.load(); }

 private:
  void Run() noexcept;

  unsigned short port_ = 0;  // before socket_, which is made with it
  SOCKET socket_ = INVALID_SOCKET;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace quillmark::test
