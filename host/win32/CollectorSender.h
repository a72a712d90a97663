// The messages for the central collector (the Forward policy), sent in the
// background: one thread per collector, started at its first message and
// ended at the last release of the module's objects. The caller only
// formats the message and queues it; the thread resolves the name, connects
// and sends, so the network never delays a write.
#pragma once

#include "host/HostServices.h"

namespace quillmark {

// Formats the record (host/SyslogMessage.h) and queues it; never blocks on
// the network, never fails. Beyond 1 MB queued per collector the oldest
// messages are dropped and counted; the first message sent after that
// says how many.
void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept;

// At the last release: what is queued gets one short chance to go (half a
// second at most in all), then every sender thread ends. A thread caught
// in a call it cannot leave yet (a slow name lookup) ends on its own once
// the call returns; it holds a reference on the module until then, so the
// module is never unloaded under it. Nothing to do returns at once.
void EndCollectorSenders() noexcept;

}  // namespace quillmark
