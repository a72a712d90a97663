// How the messages for one collector reach it: a channel that is
// connected, takes bytes and is closed. One class per kind of channel
// (datagrams over UDP, a stream over TCP, that stream inside a TLS session
// over TLS); the sender (SenderThread.cpp) knows only this interface.
//
// Every call is bounded by a deadline (GetTickCount64), read afresh while
// it waits (a stop brings it forward), and none throws.
// The sender's thread makes all of them but one: at a process's end the
// exiting thread finishes what the ended sender thread left (see
// DeliverAtExit in ExitFlush.cpp), so a channel keeps what it is
// doing in members that stay readable then, and allocates nothing in
// Send or in Connect with `atExit`.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "policy/Policy.h"

namespace quillmark {

// How far the bytes of one Send went. `uncertain` is set while a system
// call whose outcome is not recorded yet runs: a thread ended inside it
// leaves the bytes it was handing over neither known to be sent nor known
// to be not.
struct SendProgress {
  std::atomic<size_t> sent{0};
  std::atomic<bool> uncertain{false};
};

class CollectorChannel {
 public:
  virtual ~CollectorChannel() = default;

  // A stream: the messages follow each other, so a position that is not
  // known makes the connection useless. Datagrams stand alone.
  virtual bool Stream() const noexcept = 0;
  // Connected, and not ended by the collector as far as a look that does
  // not wait can tell (a stream: its end, a TLS session: its close).
  virtual bool Open() const noexcept = 0;
  // Open, as the exiting thread at a process's end may look: nothing that
  // allocates, waits or calls into the TLS provider (a TLS session to which
  // the collector sent anything since counts as not open).
  virtual bool OpenAtExit() const noexcept { return Open(); }
  // Resolves the name (once; again after a failed lookup) and connects,
  // each attempt waiting until `deadline` at most. With `atExit` it neither
  // resolves nor waits for another thread: it finishes an attempt that an
  // ended thread left waiting, or tries an address known already (resolved
  // before, or an IP address as written).
  virtual bool Connect(const std::atomic<ULONGLONG>& deadline, bool atExit) noexcept = 0;
  // Sends bytes[progress.sent, end), advancing progress.sent as the system
  // takes them. A stream goes on until all went, the deadline passed or
  // the connection failed; a datagram is the whole range, sent once (a
  // full buffer gets one short look). False when the channel failed: the
  // caller closes it.
  virtual bool Send(const char* bytes, size_t end, SendProgress& progress,
                    const std::atomic<ULONGLONG>& deadline) noexcept = 0;
  // What the collector sent back (a RELP collector's replies), appended to
  // `out`: what has arrived, waiting `milliseconds` at most for the first
  // byte. False when the connection ended or failed (what came before its
  // end is still given); datagrams bring nothing back.
  virtual bool Receive(std::string& out, DWORD milliseconds) noexcept {
    (void)out;
    (void)milliseconds;
    return false;
  }
  virtual void Close() noexcept = 0;
  // Whether the exiting thread may use it at a process's end. A TLS session
  // may not while a thread the system ended was inside Schannel or inside
  // the send of sealed records (see CollectorChannel.cpp), nor be made anew.
  virtual bool UsableAtExit() const noexcept { return true; }
};

// A channel of the collector's transport (UDP, TCP or TLS); not connected
// yet.
std::unique_ptr<CollectorChannel> MakeCollectorChannel(const Collector& to);

}  // namespace quillmark
