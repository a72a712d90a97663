// What opening a TLS session with a local rsyslogd costs: the handshake with
// the checks of its certificate, the wait for its verdict, and the same
// with a client certificate; the median of the rounds, each a new session.
#pragma once

#include "tests/wine/support/Certificates.h"

namespace quillmark::bench {

void RunTlsSessions(const test::TestCertificates& certificates, int rounds);

}  // namespace quillmark::bench
