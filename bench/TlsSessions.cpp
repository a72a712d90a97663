#include "bench/TlsSessions.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/Rows.h"
#include "bench/Timing.h"
#include "collector/win32/TlsSession.h"
#include "tests/wine/support/Collector.h"

namespace quillmark::bench {
namespace {

struct Opening {
  double open = 0;     // handshake and checks, ms
  double verdict = 0;  // the wait for the collector's verdict, ms
  bool ok = false;
};

Opening OpenOnce(unsigned short port, const Collector& collector) {
  Opening opening;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long nonBlocking = 1;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    TlsSession session(s);
    const ULONGLONG deadline = ::GetTickCount64() + 5000;
    const int64_t t0 = Now();
    const bool opened = session.Open(collector, deadline).Ok();
    const int64_t t1 = Now();
    opening.ok = opened && session.AwaitVerdict(collector, deadline).Ok();
    const int64_t t2 = Now();
    opening.open = Microseconds(t0, t1) / 1000;
    opening.verdict = Microseconds(t1, t2) / 1000;
    session.Shutdown();
  }
  ::closesocket(s);
  return opening;
}

}  // namespace

void RunTlsSessions(const test::TestCertificates& certificates, int rounds) {
  test::StartWinsock();
  test::SyslogCollector collector(L"bench-tls");
  collector.AddTlsInput(TlsServer(certificates));
  test::TlsInput mutual = TlsServer(certificates);
  mutual.authMode = "x509/name";
  mutual.permittedPeer = "quillmark-client";
  collector.AddTlsInput(mutual);
  if (!collector.Start()) Fail("rsyslogd did not start", 0);
  test::StoredCertificate client(test::Store::UserPersonal, certificates.Dos("client.pfx"), L"quillmark");
  if (!client.Ok()) Fail("the client certificate could not be stored", 0);

  std::printf("\nTLS sessions with a local rsyslogd (%d each; ms, median)\n", rounds);
  std::printf("%-34s %10s %10s\n", "", "handshake", "verdict");
  for (const bool withCertificate : {false, true}) {
    Collector to;
    to.transport = CollectorTransport::Tls;
    to.host = "localhost";
    to.port = collector.TlsPort(withCertificate ? 1 : 0);
    const std::wstring ca = certificates.Dos("ca.pem");
    to.tls.caFile.assign(ca.begin(), ca.end());
    if (withCertificate) to.tls.clientCertificate = client.Thumbprint();
    std::vector<double> open, verdict;
    for (int i = 0; i < rounds; ++i) {
      const Opening o = OpenOnce(to.port, to);
      if (!o.ok) Fail("a TLS session with the local rsyslogd failed", 0);
      open.push_back(o.open);
      verdict.push_back(o.verdict);
    }
    std::printf("%-34s %10.1f %10.1f\n", withCertificate ? "ForwardCA, client certificate" : "ForwardCA",
                Median(open), Median(verdict));
  }
  std::fflush(stdout);
}

}  // namespace quillmark::bench
