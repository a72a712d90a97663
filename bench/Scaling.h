// Several processes writing into one log at once: the aggregate lines per
// second and the latency of one line (median, 99th percentile), for 1, 2, 4
// and 8 writer processes, with KeepLogFiles 0 and 3. The writers are this
// program started again (--scaling-writer).
#pragma once

#include <string>

#include "tests/wine/support/Certificates.h"

namespace quillmark::bench {

// Runs the writers for every combination `rounds` times (one combination
// after the other in each round) and prints the table of the medians.
// Then four writers forwarding over TCP, over TLS (with the certificates'
// collector) and over RELP.
void RunScaling(const std::string& folder, int linesPerProcess, int rounds,
                const test::TestCertificates& certificates);

// In a writer process: does its job and ends the process; returns when the
// program was not started as a writer.
void RunScalingWriterIfAsked(int argc, char** argv);

}  // namespace quillmark::bench
