// The backlog on disk (ForwardBacklog = 16): how long a host's end takes
// when the collector is down and what it has not delivered goes to the
// backlog, and how long the next host takes to deliver that backlog once the
// collector is up; over RELP and over TCP. The hosts are this program
// started again (--backlog-host).
#pragma once

#include <string>

namespace quillmark::bench {

// Prints the section: for each transport one host writes `lines` lines
// while the collector is down and ends, then the collector starts and
// another host writes one line and stays until everything arrived.
void RunBacklog(const std::string& folder, int lines);

// In a host process: does its job and ends the process; returns when the
// program was not started as a host.
void RunBacklogHostIfAsked(int argc, char** argv);

}  // namespace quillmark::bench
