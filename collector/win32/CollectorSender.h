// The messages for the central collector (the Forward policy), sent in the
// background: one thread per collector, started at its first message. The
// caller only formats the message and queues it; the thread resolves the
// name, connects and sends, so the network never delays a write.
//
// What a host that ends leaves queued goes before its process is gone,
// whenever the collector can take it: the last release of the last logger
// waits for it, and a process's end sends the rest itself on the
// connection that is open (the system has ended the sender's thread by
// then). All of a host's end waits half a second at most for this, and
// not at all when nothing is queued, the collector was found unreachable or
// no attempt is due.
#pragma once

#include "host/HostServices.h"

namespace quillmark {

// Formats the record (collector/SyslogMessage.h) and queues it; never blocks on
// the network, never fails. The queue's rules are collector/CollectorQueue.h.
void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept;

// At the last release of the last logger: waits until what is queued went.
void FlushCollectorSenders() noexcept;

// At the last release of the module's objects: what is queued gets its
// last chance, then every sender thread ends. A thread caught in a call it
// cannot leave yet (a slow name lookup) ends on its own once the call
// returns; it holds a reference on the module until then, so the module is
// never unloaded under it. Nothing to do returns at once.
void EndCollectorSenders() noexcept;

// At DLL_PROCESS_DETACH of a process that ends, on the exiting thread (the
// others are gone, the loader lock is held): sends what the sender threads
// left, on their open connections, within what is left of the last chance.
// No thread is waited for, nothing is loaded, nothing is allocated. Once
// per process: a later call does nothing (a module detached before this
// one may make the call first, see docs/central-logging.md).
void DeliverCollectorBacklogAtExit() noexcept;

}  // namespace quillmark
