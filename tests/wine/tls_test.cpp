// The TLS pieces of the collector sender under Wine (collector/win32/TlsSession.*,
// ServerCertificate.*, ClientCertificate.*, CollectorProblems.*), against
// rsyslogd's gtls driver started by the test with one TLS input per kind of
// server (support/Collector.*), and certificates made by openssl for it
// (support/Certificates.*): what each check refuses and why, told once per
// reason; frames sealed many to a record and sent at once, all received;
// the collector's end of a session seen before the next send (its FIN, or
// a close_notify alone from support/graceful-collector.py) and answered.
//
// The CA and client certificates go into the prefix's stores for a case and
// out again; every process of the session sees them meanwhile, and the
// debugger's output has one listener: this program runs alone.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <schannel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector/SyslogMessage.h"
#include "collector/CertificateFile.h"
#include "collector/win32/CollectorProblems.h"
#include "collector/win32/ServerCertificate.h"
#include "collector/win32/TlsSession.h"
#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/DebugOutput.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

// A connected, non-blocking socket to 127.0.0.1, as the sender makes one.
class Connection {
 public:
  // Connects while the socket still blocks, so when the constructor returns the connection either
  // stands or has failed. A failure leaves INVALID_SOCKET behind, and callers must check get() for
  // it before giving the socket to a session.
  explicit Connection(unsigned short port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A socket() that failed comes this way too: connect refuses the invalid handle, and the
    // object ends in the same state as after a refused connection.
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
      return;
    }
    // Set after connect: on a non-blocking socket, connect would return at once with
    // WSAEWOULDBLOCK, and the test above would take that for a failure.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket_, FIONBIO, &nonBlocking);
  }
  ~Connection() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  // A copy would close the same handle a second time, perhaps after Windows had given its number
  // to another socket.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  SOCKET get() const noexcept { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// Copies unit by unit, which loses nothing on Windows, where wchar_t has 16 bits as char16_t does.
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

Collector TlsCollector(unsigned short port, const std::wstring& caFile = {}, const std::string& serverName = {},
                       const std::string& thumbprint = {}, const std::string& host = "localhost") {
  Collector collector;
  collector.transport = CollectorTransport::Tls;
  collector.host = host;
  collector.port = port;
  collector.tls.caFile = U16(caFile);
  collector.tls.serverName = serverName;
  collector.tls.clientCertificate = thumbprint;
  return collector;
}

// Sends all of `wire` on a non-blocking socket; the number of sends it took,
// 0 when it failed.
int SendWhole(SOCKET socket, const std::string& wire) {
  size_t sent = 0;
  int sends = 0;
  // A send may take a part of the rest, so the loop goes on from `sent`. When the socket's buffer
  // is full it sleeps a millisecond and tries again, and such a try counts as a send too. An empty
  // `wire` never enters the loop and returns 0, the same as a failure.
  while (sent < wire.size()) {
    const int n = ::send(socket, wire.data() + sent, static_cast<int>(wire.size() - sent), 0);
    ++sends;
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      ::Sleep(1);
    } else {
      return 0;
    }
  }
  return sends;
}

// True once all the sealed bytes are handed to the socket, which does not yet mean that the
// collector has read them.
bool SendSealed(TlsSession& session, SOCKET socket, const std::string& plain) {
  SealedBytes sealed;
  return session.Seal(plain, sealed) && SendWhole(socket, sealed.wire) > 0;
}

// The kinds of server, one TLS input each.
enum Server { Good, GoodChain, WrongName, Untrusted, UntrustedChain, Expired, NotForServers, LeafIssued, OldTls,
              // The numeric value is the index of the server's TLS input: Port() passes it to
              // TlsPort() as it is. The order here must therefore be that of `inputs` in
              // SetUpTestSuite, and kServers must stay last to give that array its size.
              CertValid, NamedPeer, CnOnly, Names, PermitCnOnly, ExcludeCnOnly, PermitSan, ExcludeSan, PermitOk,
              ExcludeWildcard, ClientCa, ServerCa, Md5, Md2, Sha1, Rsa1024, Sha1Ca, Sha1RootLeaf,
              Root1024Leaf, kServers };

// The certificates and the collector are made once and shared by the tests of the suite, since
// starting them for every test would cost time. A test must therefore leave the shared collector
// running, and must reckon with messages that earlier tests have sent to it.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartWinsock();
    certificates_ = new TestCertificates;
    // Leaves `collector_` null and `started_` false. SetUp then fails each test at its first
    // assertion, before anything touches the null pointer.
    if (!certificates_->Ok()) return;
    collector_ = new SyslogCollector(L"tls");
    const TestCertificates& c = *certificates_;
    // What differs from a plain server is all an entry has to name: by default it asks for no
    // client certificate ("anon"), keeps the default protocol versions and uses the common server
    // key. The RSA-1024 entry has a key of its own, as a certificate is of no use without the
    // private key that matches it.
    const auto input = [&c](const char* cert, const char* auth = "anon", const char* peer = "",
                            const char* priority = "", const char* key = "server-key.pem") {
      return TlsInput{c.Unix(cert), c.Unix(key), c.Unix("ca.pem"), auth, peer, priority};
    };
    // One entry per enumerator of Server, in the same order: Good is 0 and gets server.pem, OldTls
    // is 8 and gets the entry with the TLS 1.0 and 1.1 priority. A missing entry would still
    // compile, leaving an empty input at the end and moving the later servers to the wrong ports.
    const TlsInput inputs[kServers] = {
        input("server.pem"),
        input("server-chain.pem"),
        input("wrong-name.pem"),
        input("untrusted.pem"),
        input("untrusted-chain.pem"),
        input("expired.pem"),
        input("not-for-servers.pem"),
        input("leaf-issued-chain.pem"),
        input("server.pem", "anon", "", "NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0"),
        input("server.pem", "x509/certvalid"),
        input("server.pem", "x509/name", "quillmark-client"),
        input("cn-only.pem"),
        input("names.pem"),
        input("permit-cn-only-chain.pem"),
        input("exclude-cn-only-chain.pem"),
        input("permit-san-chain.pem"),
        input("exclude-san-chain.pem"),
        input("permit-ok-chain.pem"),
        input("exclude-wildcard-chain.pem"),
        input("client-ca-chain.pem"),
        input("server-ca-chain.pem"),
        input("md5.pem"),
        input("md2.pem"),
        input("sha1.pem"),
        input("rsa1024.pem", "anon", "", "", "rsa1024-key.pem"),
        input("sha1-ca-chain.pem"),
        input("sha1-root-leaf.pem"),
        input("root-1024-leaf.pem"),
    };
    for (const TlsInput& i : inputs) collector_->AddTlsInput(i);
    started_ = collector_->Start();
  }
  static void TearDownTestSuite() {
    // The collector goes first, since its inputs name files that belong to the certificates.
    // Either pointer may be null here after a failed set-up, which delete accepts.
    delete collector_;
    delete certificates_;
    collector_ = nullptr;
    certificates_ = nullptr;
  }
  void SetUp() override {
    // This check has to come first: a fatal failure returns from SetUp, so the next line's Log()
    // is not called on a collector that was never made.
    ASSERT_TRUE(certificates_->Ok()) << "openssl made no certificates";
    ASSERT_TRUE(started_) << collector_->Log();
  }

  static const TestCertificates& Certs() { return *certificates_; }
  static SyslogCollector& Receiver() { return *collector_; }
  static unsigned short Port(Server server) { return collector_->TlsPort(server); }

  // One attempt, as the sender makes it; `milliseconds`: of Open.
  static TlsOutcome Attempt(const Collector& collector, double* milliseconds = nullptr) {
    Connection connection(collector.port);
    // No connection at all is reported as Handshake, an outcome that no case expects, so a server
    // that is down cannot pass for one of the refusals under test.
    if (connection.get() == INVALID_SOCKET) return {CollectorProblem::Handshake, 1};
    // Declared after the connection and so destroyed before it: the socket is still open for as
    // long as the session exists.
    TlsSession session(connection.get());
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    // One limit for both steps, as a point in time and not a duration: if Open takes 1.2 seconds,
    // AwaitVerdict has 3.8 left of the 5.
    const ULONGLONG deadline = ::GetTickCount64() + 5000;
    TlsOutcome outcome = session.Open(collector, deadline);
    ::QueryPerformanceCounter(&end);
    // Ticks over ticks per second, times 1000: 25,000 ticks at 10,000,000 per second are 2.5 ms.
    // It is set for a failed Open too, and leaves out the wait for the verdict below.
    if (milliseconds) *milliseconds = 1e3 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    // A finished handshake is not yet an accepted session: the collector may still refuse the
    // client's certificate. The verdict therefore replaces Open's outcome, and Shutdown follows
    // only when both went well.
    if (outcome.Ok()) outcome = session.AwaitVerdict(collector, deadline);
    if (outcome.Ok()) session.Shutdown();
    return outcome;
  }


 private:
  static TestCertificates* certificates_;
  static SyslogCollector* collector_;
  static bool started_;
};

TestCertificates* TlsTest::certificates_ = nullptr;
SyslogCollector* TlsTest::collector_ = nullptr;
bool TlsTest::started_ = false;

const char* ProblemName(CollectorProblem problem) {
  // Lets a failed comparison print names instead of numbers. The strings must follow the order of
  // CollectorProblem, whose value is the index. One too many would not compile, while one too few
  // would leave a null pointer at the end.
  static const char* const names[kCollectorProblems] = {
      "None", "CaFileUnreadable", "CaFileNotCertificates", "ClientCertificateMissing", "ClientCertificateNoKey",
      "Credentials", "Handshake", "OldProtocol", "Untrusted", "WrongName", "NotTimeValid", "NotForServers",
      "InvalidChain", "WeakCertificate", "Refused"};
  return names[static_cast<int>(problem)];
}

// Every check against the server that fails it, and the servers that pass
// them all; each refusal twice (two attempts), told once per reason.
TEST_F(TlsTest, EachCheckRefusesItsServerAndEachReasonIsToldOnce) {
  // Must listen before the first attempt, because the whole output of the test is compared at the
  // end and a line missed at the start would fail it.
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  const std::wstring ca = Certs().Dos("ca.pem");
  const std::wstring otherCa = Certs().Dos("other-ca.pem");
  // Framed like a certificate but holding none, so finding the PEM markers is not enough to accept
  // the file. This file and the empty one can be read, and so they expect another problem than the
  // missing file does.
  WriteFileBytes(Certs().Dos("not-a-ca.pem"), "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n");
  WriteFileBytes(Certs().Dos("empty.pem"), "");
  // The CA that issued the server's certificate comes second: code that loaded just the first
  // certificate of the file would report Untrusted.
  WriteFileBytes(Certs().Dos("both-cas.pem"),
                 ReadFileBytes(Certs().Dos("other-ca.pem")) + ReadFileBytes(Certs().Dos("ca.pem")));
  const struct {
    const char* what;
    Server server;
    std::wstring caFile;
    std::string serverName;
    std::string host;
    CollectorProblem expected;
  } cases[] = {
      {"ForwardCA only", Good, ca, "", "localhost", CollectorProblem::None},
      {"ForwardCA, the CA sent too", GoodChain, ca, "", "localhost", CollectorProblem::None},
      {"ForwardCA in DER", Good, Certs().Dos("ca.der"), "", "localhost", CollectorProblem::None},
      {"ForwardCA of two CAs, the second the issuer", Good, Certs().Dos("both-cas.pem"), "", "localhost",
       CollectorProblem::None},
      {"an address with ForwardServerName", Good, ca, "localhost", "127.0.0.1", CollectorProblem::None},
      {"a wrong name", WrongName, ca, "", "localhost", CollectorProblem::WrongName},
      {"an address whose certificate has only the name", Good, ca, "", "127.0.0.1", CollectorProblem::WrongName},
      {"ForwardServerName not the certificate's", Good, ca, "logs.example", "localhost", CollectorProblem::WrongName},
      {"an untrusted CA, not sent", Untrusted, ca, "", "localhost", CollectorProblem::Untrusted},
      {"an untrusted CA, sent", UntrustedChain, ca, "", "localhost", CollectorProblem::Untrusted},
      {"the machine's roots without the CA, not sent", Good, L"", "", "localhost", CollectorProblem::Untrusted},
      {"the machine's roots without the CA, sent", GoodChain, L"", "", "localhost", CollectorProblem::Untrusted},
      {"ForwardCA of another CA", Good, otherCa, "", "localhost", CollectorProblem::Untrusted},
      {"an expired certificate", Expired, ca, "", "localhost", CollectorProblem::NotTimeValid},
      {"a certificate for clients", NotForServers, ca, "", "localhost", CollectorProblem::NotForServers},
      {"issued by a certificate that is no CA", LeafIssued, ca, "", "localhost", CollectorProblem::InvalidChain},
      // The name: the subject alternative names alone, never the CN.
      {"CN=localhost without a SAN", CnOnly, ca, "", "localhost", CollectorProblem::WrongName},
      {"the CN alone, under a CA that permits only example.com", PermitCnOnly, ca, "logs.corp.test", "localhost",
       CollectorProblem::WrongName},
      {"the CN alone, under a CA that excludes corp.test", ExcludeCnOnly, ca, "logs.corp.test", "localhost",
       CollectorProblem::WrongName},
      {"in the SAN, under a CA that permits only example.com", PermitSan, ca, "logs.corp.test", "localhost",
       CollectorProblem::InvalidChain},
      {"in the SAN, under a CA that excludes corp.test", ExcludeSan, ca, "logs.corp.test", "localhost",
       CollectorProblem::InvalidChain},
      {"in the SAN, within what the CA permits", PermitOk, ca, "logs.example.com", "localhost",
       CollectorProblem::None},
      {"a wildcard over the one name the CA excludes", ExcludeWildcard, ca, "logs.corp.test", "localhost",
       CollectorProblem::InvalidChain},
      {"the same wildcard over a name the CA leaves", ExcludeWildcard, ca, "www.corp.test", "localhost",
       CollectorProblem::None},
      {"a SAN name in another case", Names, ca, "exact.test", "localhost", CollectorProblem::None},
      {"a wildcard for one label", Names, ca, "a.wild.test", "localhost", CollectorProblem::None},
      {"a wildcard for one label, in another case", Names, ca, "A.Wild.TEST", "localhost", CollectorProblem::None},
      {"a wildcard for two labels", Names, ca, "b.a.wild.test", "localhost", CollectorProblem::WrongName},
      {"a wildcard for no label", Names, ca, "wild.test", "localhost", CollectorProblem::WrongName},
      {"a wildcard in part of a label", Names, ca, "fa.part.test", "localhost", CollectorProblem::WrongName},
      {"a wildcard over a top-level domain", Names, ca, "x.test", "localhost", CollectorProblem::WrongName},
      {"the subject's CN of a certificate with a SAN", Names, ca, "cn.test", "localhost",
       CollectorProblem::WrongName},
      {"an address in the SAN", Names, ca, "", "127.0.0.1", CollectorProblem::None},
      {"an address as a DNS name of the SAN", Names, ca, "127.0.0.2", "localhost", CollectorProblem::WrongName},
      {"an address under a wildcard DNS name", Names, ca, "10.0.0.1", "localhost", CollectorProblem::WrongName},
      // The use: every certificate below the root that names its uses.
      {"from a CA for clients only", ClientCa, ca, "", "localhost", CollectorProblem::NotForServers},
      {"from a CA for servers and clients", ServerCa, ca, "", "localhost", CollectorProblem::None},
      // The strength: no weak hash, no short RSA key, but in a root's own signature.
      {"signed with MD5", Md5, ca, "", "localhost", CollectorProblem::WeakCertificate},
      {"signed with MD2", Md2, ca, "", "localhost", CollectorProblem::WeakCertificate},
      {"signed with SHA-1", Sha1, ca, "", "localhost", CollectorProblem::WeakCertificate},
      {"an RSA key of 1024 bits", Rsa1024, ca, "", "localhost", CollectorProblem::WeakCertificate},
      {"from a CA signed with SHA-1", Sha1Ca, ca, "", "localhost", CollectorProblem::WeakCertificate},
      {"from a root signed by itself with SHA-1", Sha1RootLeaf, Certs().Dos("sha1-root.pem"), "", "localhost",
       CollectorProblem::None},
      {"from a root with an RSA key of 1024 bits", Root1024Leaf, Certs().Dos("root-1024.pem"), "", "localhost",
       CollectorProblem::WeakCertificate},
      {"a server of TLS 1.0 and 1.1 only", OldTls, ca, "", "localhost", CollectorProblem::OldProtocol},
      {"a missing ForwardCA file", Good, Certs().Dos("no-such-ca.pem"), "", "localhost",
       CollectorProblem::CaFileUnreadable},
      {"a ForwardCA file of no certificate", Good, Certs().Dos("not-a-ca.pem"), "", "localhost",
       CollectorProblem::CaFileNotCertificates},
      {"an empty ForwardCA file", Good, Certs().Dos("empty.pem"), "", "localhost",
       CollectorProblem::CaFileNotCertificates},
  };
  // The first refusal of each reason is told, exactly; nothing else is.
  std::vector<std::string> expected;
  // Indexed by the problem and kept across all cases, not per collector. The first weak
  // certificate, signed with MD5, gets its line; the later ones with SHA-1 or a short key get
  // none, though their texts would differ.
  bool toldBefore[kCollectorProblems] = {};
  int connections = 0;
  std::vector<double> handshakes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Collector collector = TlsCollector(Port(c.server), c.caFile, c.serverName, {}, c.host);
    // The second attempt shows that a repeated refusal stays silent while a repeated success is
    // told again. With 13 cases that pass and 9 different reasons among the others, `expected`
    // ends with 26 + 9 = 35 lines.
    for (int attempt = 0; attempt < 2; ++attempt) {
      double milliseconds = 0;
      const TlsOutcome outcome = Attempt(collector, &milliseconds);
      EXPECT_STREQ(ProblemName(outcome.problem), ProblemName(c.expected)) << "code 0x" << std::hex << outcome.code;
      if (outcome.Ok()) {
        ++connections;
        handshakes.push_back(milliseconds);
        // Built from the same collector as the attempt, so it also checks which name the
        // certificate was held to: ServerName(), which may differ from the host in the address.
        expected.push_back("Quillmark: the collector " + CollectorAddress(collector) + " is verified as " +
                           collector.ServerName() + "; TLS 1.2 agreed.\r\n");
      } else if (!std::exchange(toldBefore[static_cast<int>(outcome.problem)], true)) {
        const std::u16string text = CollectorProblemText(collector, outcome.problem, outcome.code) + u"\r\n";
        // Narrowed unit by unit, which is right for ASCII text; a path or name beyond ASCII would
        // need a real conversion here.
        expected.emplace_back(text.begin(), text.end());
      }
    }
  }
  // Sorted for the median, taken at index size / 2: with 26 successful handshakes that is the 14th
  // value, the upper of the two in the middle. Refused attempts are not among them.
  std::sort(handshakes.begin(), handshakes.end());
  std::printf("[figures] TLS handshake and checks, loopback: median %.1f ms of %zu (then up to %lu ms for the "
              "collector's verdict)\n",
              handshakes.empty() ? 0.0 : handshakes[handshakes.size() / 2], handshakes.size(),
              static_cast<unsigned long>(TlsSession::kVerdictWait));
  std::fflush(stdout);
  // Compares number, order and text at once: a line too many, a line repeated or a line out of
  // turn fails as much as a missing one.
  EXPECT_EQ(debugger.OwnMessages(), expected);
}

// Certificates no handshake can show under Wine, checked as a handshake
// would have them checked: GnuTLS serves no certificate whose two names of
// its signature's algorithm differ, and Wine's Schannel makes no handshake
// for an IPv6 address as the name.
TEST_F(TlsTest, CertificatesNoCollectorServesAreCheckedAlike) {
  CollectorTrust trust;
  uint32_t code = 0;
  ASSERT_EQ(trust.LoadCaFile(U16(Certs().Dos("ca.pem")), code), CollectorProblem::None);
  // A certificate names its signature's algorithm twice, within the signed part and outside it,
  // and a weak one in md5-outside.pem must be refused as in md5.pem. The address 2001:DB8:0::0:7
  // is another spelling of 2001:db8::7: it passes only if names that are addresses are compared as
  // addresses and not as text.
  const struct {
    const char* file;
    std::string serverName;
    CollectorProblem expected;
    uint32_t code;
  } cases[] = {
      {"md5-outside.pem", "localhost", CollectorProblem::WeakCertificate, CALG_MD5},
      {"md5.pem", "localhost", CollectorProblem::WeakCertificate, CALG_MD5},
      {"names.pem", "2001:DB8:0::0:7", CollectorProblem::None, 0},
      {"names.pem", "2001:db8::8", CollectorProblem::WrongName, static_cast<uint32_t>(CERT_E_CN_NO_MATCH)},
      {"server.pem", "::1", CollectorProblem::WrongName, static_cast<uint32_t>(CERT_E_CN_NO_MATCH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " for " + c.serverName);
    const std::optional<std::vector<std::string>> der = CertificatesInFile(ReadFileBytes(Certs().Dos(c.file)));
    // Exactly one certificate, or front() might not be the one the case means. An unreadable file
    // gives no list or an empty one and stops here as well.
    ASSERT_TRUE(der && der->size() == 1);
    const std::string& bytes = der->front();
    UniqueCertificate certificate(::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
    ASSERT_NE(certificate, nullptr);
    const ServerVerdict verdict = VerifyServerCertificate(certificate.get(), c.serverName, trust);
    EXPECT_STREQ(ProblemName(verdict.problem), ProblemName(c.expected));
    // The code explains a refusal; for a certificate that passes it is left unchecked.
    if (c.expected != CollectorProblem::None) {
      EXPECT_EQ(verdict.code, c.code);
    }
  }
}

// Checks the texts alone, with no connection: the problems and codes are made up here and passed
// straight to CollectorProblemText.
TEST_F(TlsTest, WhatTheAdministratorReads) {
  Collector collector = TlsCollector(6514, L"C:\\ProgramData\\Quillmark\\ca.pem", {}, {}, "logs.corp.example");
  const struct {
    CollectorProblem problem;
    // Its meaning depends on the problem: a Windows error, a protocol flag or, for
    // WeakCertificate, either a hash algorithm or a key length in bits. The last two cannot be
    // confused: a refused length is below 2048, while CALG_MD5 is 0x8003 and CALG_SHA1 is 0x8004.
    uint32_t code;
    std::u16string why;
  } cases[] = {
      {CollectorProblem::WrongName, 0x800B010F,
       u"its certificate is not for the name logs.corp.example (0x800B010F)"},
      {CollectorProblem::Untrusted, 0x20,
       u"its certificate does not lead to a root of the ForwardCA file C:\\ProgramData\\Quillmark\\ca.pem"},
      {CollectorProblem::OldProtocol, SP_PROT_TLS1_1_CLIENT,
       u"it offers no more than TLS 1.1; at least TLS 1.2 is required"},
      {CollectorProblem::CaFileUnreadable, 2,
       u"the ForwardCA file C:\\ProgramData\\Quillmark\\ca.pem cannot be read (error 2)"},
      {CollectorProblem::WeakCertificate, CALG_MD5,
       u"its certificate, or one that it leads through, is signed with MD5; MD2, MD4, MD5 and SHA-1 are refused"},
      {CollectorProblem::WeakCertificate, CALG_SHA1,
       u"its certificate, or one that it leads through, is signed with SHA-1; MD2, MD4, MD5 and SHA-1 are refused"},
      {CollectorProblem::WeakCertificate, 1024,
       u"its certificate, or one that it leads through, has an RSA key of 1024 bits; at least 2048 are required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollectorProblemText(collector, c.problem, c.code),
              u"Quillmark: the collector tls://logs.corp.example:6514 gets no line: " + c.why +
                  u". Its lines wait (1 MB at most; older ones are counted as dropped) and a new attempt follows "
                  u"in 5 seconds.");
  }
  // Without a ForwardCA file the same problem must speak of the machine's roots, as there is no
  // file to name. The comparison below covers the beginning of the text, up to that sentence's
  // end.
  collector.tls.caFile.clear();
  const std::u16string machine =
      u"Quillmark: the collector tls://logs.corp.example:6514 gets no line: its certificate does not lead to a "
      u"root this machine trusts.";
  EXPECT_EQ(CollectorProblemText(collector, CollectorProblem::Untrusted, 0x10000).substr(0, machine.size()), machine);
  // An IPv6 address needs the brackets, or its last colon could not be told from the one before
  // the port.
  collector.host = "2001:db8::7";
  EXPECT_EQ(CollectorAddress(collector), "tls://[2001:db8::7]:6514");
}

// Added to the machine's roots (and taken out again), the CA counts from the
// next attempt on, in the same process.
TEST_F(TlsTest, TheMachinesRootsTrustTheCaWhileItIsThere) {
  {
    // In the store for as long as this object lives. The inner block ends before the last attempt
    // of the test, which must find the CA untrusted again.
    StoredCertificate root(Store::UserRoot, Certs().Dos("ca.der"));
    ASSERT_TRUE(root.Ok());
    EXPECT_EQ(root.Thumbprint(), Certs().Thumbprint("ca"));
    // With and without the CA in what the server sends: in the first case the issuer has to be
    // found in the store, in the second a CA that was sent has to be matched with it.
    for (const Server server : {Good, GoodChain}) {
      EXPECT_TRUE(Attempt(TlsCollector(Port(server))).Ok()) << server;
    }
    // Whatever the machine trusts, a ForwardCA file is the only trust.
    EXPECT_EQ(Attempt(TlsCollector(Port(Good), Certs().Dos("other-ca.pem"))).problem, CollectorProblem::Untrusted);
    // And the other checks still hold with the machine's roots.
    EXPECT_EQ(Attempt(TlsCollector(Port(WrongName))).problem, CollectorProblem::WrongName);
    EXPECT_EQ(Attempt(TlsCollector(Port(Expired))).problem, CollectorProblem::NotTimeValid);
  }
  EXPECT_EQ(Attempt(TlsCollector(Port(Good))).problem, CollectorProblem::Untrusted) << "the root is gone again";
}

TEST_F(TlsTest, ClientCertificatesByThumbprintFromEitherStore) {
  const std::wstring ca = Certs().Dos("ca.pem");
  {
    StoredCertificate mine(Store::UserPersonal, Certs().Dos("client.pfx"), L"quillmark");
    ASSERT_TRUE(mine.Ok());
    ASSERT_EQ(mine.Thumbprint(), Certs().Thumbprint("client"));
    StoredCertificate stranger(Store::UserPersonal, Certs().Dos("stranger.pfx"), L"quillmark");
    ASSERT_TRUE(stranger.Ok());
    // A DER certificate carries no private key, so this one can be found by its thumbprint and
    // still not be used. It serves the case that expects ClientCertificateNoKey.
    StoredCertificate keyless(Store::UserPersonal, Certs().Dos("ca.der"));
    ASSERT_TRUE(keyless.Ok());
    const std::string client = Certs().Thumbprint("client");
    const struct {
      const char* what;
      Server server;
      // Empty for no client certificate. The one that is in neither store has 40 hex digits, the
      // length of a SHA-1 thumbprint (20 bytes), so it fails in the search and not for its form.
      std::string thumbprint;
      CollectorProblem expected;
    } cases[] = {
        {"CurrentUser\\My, a server that checks it", CertValid, client, CollectorProblem::None},
        {"and one that wants its name", NamedPeer, client, CollectorProblem::None},
        {"and one that asks for none", Good, client, CollectorProblem::None},
        {"no certificate for a server that wants one", CertValid, "", CollectorProblem::Refused},
        {"a certificate the server refuses", NamedPeer, Certs().Thumbprint("stranger"), CollectorProblem::Refused},
        {"a thumbprint in neither store", Good, std::string(40, 'A'), CollectorProblem::ClientCertificateMissing},
        {"a certificate in the store without its key", Good, Certs().Thumbprint("ca"),
         CollectorProblem::ClientCertificateNoKey},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_STREQ(ProblemName(Attempt(TlsCollector(Port(c.server), ca, {}, c.thumbprint)).problem),
                   ProblemName(c.expected));
    }
  }
  // Placed after the block above, when the user's store no longer holds the client certificate.
  // With a copy still there, a success would not show that the machine's store was searched.
  StoredCertificate machine(Store::MachinePersonal, Certs().Dos("client.pfx"), L"quillmark");
  ASSERT_TRUE(machine.Ok());
  // Against the server that wants the client's name: one that asks for no certificate would accept
  // the session even if none had been offered.
  const TlsOutcome outcome = Attempt(TlsCollector(Port(NamedPeer), ca, {}, machine.Thumbprint()));
  EXPECT_STREQ(ProblemName(outcome.problem), "None") << "LocalMachine\\My: 0x" << std::hex << outcome.code;
}

// Many frames, few records, one send: the collector has every frame.
TEST_F(TlsTest, FramesAreSealedManyToARecordAndAllArrive) {
  Connection connection(Port(Good));
  ASSERT_NE(connection.get(), INVALID_SOCKET);
  TlsSession session(connection.get());
  const Collector collector = TlsCollector(Port(Good), Certs().Dos("ca.pem"));
  ASSERT_TRUE(session.Open(collector, ::GetTickCount64() + 5000).Ok());
  ASSERT_TRUE(session.AwaitVerdict(collector, ::GetTickCount64() + 5000).Ok());
  EXPECT_FALSE(session.Closed());
  // The shared collector may hold messages of earlier tests, so the frames are counted and indexed
  // from here.
  const size_t before = Receiver().Messages().size();
  std::string plain;
  constexpr int kFrames = 500;
  for (int i = 0; i < kFrames; ++i) {
    // With its length in front, a frame takes 148 to 150 bytes, depending on the digits of `i`;
    // the 500 come to about 74,900 bytes.
    plain += syslog::OctetCounted("<14>1 - localhost tlstest - frame - frame " + std::to_string(i) + " " +
                                  std::string(100, 'f'));
  }
  SealedBytes sealed;
  // The record count checked below is the size divided by 16384, rounded up: 74,900 bytes fill
  // four records and leave some 9,400 for a fifth. A record per frame would make 500.
  ASSERT_TRUE(session.Seal(plain, sealed));
  // Records of 16 KB: the frames' 70 KB in five.
  EXPECT_EQ(sealed.records.size(), (plain.size() + 16383) / 16384);
  EXPECT_EQ(sealed.PlainSent(sealed.wire.size()), plain.size());
  // With one byte missing, the last record is of no use to the receiver, so the plain bytes count
  // up to the end of the record before it: 4 * 16384 = 65536. This needs at least two records,
  // which kFrames must be large enough to give.
  EXPECT_EQ(sealed.PlainSent(sealed.wire.size() - 1), sealed.records[sealed.records.size() - 2].second);
  EXPECT_EQ(sealed.PlainSent(0), 0u);
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  // Sealed for the timing and not sent. It has to come after the frames' records: TLS numbers
  // records in the order of sealing, and one sealed before them but left out would make the
  // collector reject those that follow.
  SealedBytes timed;
  ASSERT_TRUE(session.Seal(plain.substr(0, 16384), timed));
  ::QueryPerformanceCounter(&end);
  const int sends = SendWhole(connection.get(), sealed.wire);
  ASSERT_GT(sends, 0) << "the records were not all sent";
  std::printf("[figures] %d frames (%zu bytes) in %zu records, %d send(s); one 16 KB record sealed in %.1f us\n",
              kFrames, plain.size(), sealed.records.size(), sends,
              1e6 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  std::fflush(stdout);
  const std::vector<ReceivedMessage> messages = Receiver().WaitForMessages(before + kFrames);
  // Fatal, because the loop below reads up to index before + kFrames - 1. The exact count also
  // shows that no frame came twice, and the loop that they kept their order.
  ASSERT_EQ(messages.size(), before + kFrames);
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(messages[before + i].text, "frame " + std::to_string(i) + " " + std::string(100, 'f'));
  }
  session.Shutdown();
}

// The collector ends the session: the session says so before anything else
// is sent into it, whether the connection ends with it (rsyslogd stopped:
// its close_notify and FIN) or stays open (a close_notify alone, the
// collector waiting for ours). Ours answers the collector's.
TEST_F(TlsTest, ASessionTheCollectorEndedIsSeenAsClosed) {
  // A collector of its own, since this test stops it and the shared one is needed by the other
  // tests.
  SyslogCollector stopped(L"tls-restart");
  stopped.AddTlsInput({Certs().Unix("server.pem"), Certs().Unix("server-key.pem"), Certs().Unix("ca.pem"), "anon", "", ""});
  ASSERT_TRUE(stopped.Start());
  GracefulTlsCollector graceful(L"tls-graceful", Certs().Unix("server.pem"), Certs().Unix("server-key.pem"), 1);
  ASSERT_TRUE(graceful.Start()) << graceful.Log();
  const struct {
    const char* what;
    unsigned short port;
    // What makes the collector end the session: stopping the process, or sending the frame after
    // which the script closes. The first needs neither the session nor the socket.
    std::function<void(TlsSession&, SOCKET)> end;
  } cases[] = {
      {"the collector stopped", stopped.TlsPort(), [&stopped](TlsSession&, SOCKET) { stopped.Stop(); }},
      {"a close_notify alone after the first frame", graceful.Port(),
       [](TlsSession& session, SOCKET socket) {
         EXPECT_TRUE(SendSealed(session, socket, syslog::OctetCounted("<14>1 - localhost tlstest - last - taken")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection(c.port);
    ASSERT_NE(connection.get(), INVALID_SOCKET);
    TlsSession session(connection.get());
    const Collector collector = TlsCollector(c.port, Certs().Dos("ca.pem"));
    ASSERT_TRUE(session.Open(collector, ::GetTickCount64() + 5000).Ok());
    ASSERT_TRUE(session.AwaitVerdict(collector, ::GetTickCount64() + 5000).Ok());
    // Closed() must be false beforehand, or the true awaited below would prove nothing about the
    // collector's end.
    EXPECT_FALSE(session.Closed());
    c.end(session, connection.get());
    bool closed = false;
    // Asks every 10 ms for about 2 seconds, as the end arrives some time after it was caused. The
    // result is kept in `closed` by the condition itself, so after a timeout it holds the last
    // answer, false.
    for (int waited = 0; waited < 2000 && !(closed = session.Closed()); waited += 10) ::Sleep(10);
    EXPECT_TRUE(closed);
    // Called after the collector's end was seen, so that it answers the collector's close_notify;
    // the list of sessions compared below shows whether the answer arrived.
    session.Shutdown();
  }
  EXPECT_EQ(graceful.Frames(), std::vector<std::string>{"<14>1 - localhost tlstest - last - taken"});
  std::vector<std::string> sessions = graceful.Sessions();
  // The script notes our answer in its own time, so the list is read again after each pause until
  // it has two entries or about 2 seconds are over. The order counts: first the collector's own
  // end, then the close_notify it got back.
  for (int waited = 0; waited < 2000 && sessions.size() < 2; waited += 10, sessions = graceful.Sessions()) ::Sleep(10);
  EXPECT_EQ(sessions, (std::vector<std::string>{"1 ended by us", "1 close_notify"}));
}

}  // namespace
}  // namespace quillmark::test
