#include "collector/win32/CollectorChannel.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "collector/win32/ExitHelper.h"
#include "collector/win32/NetworkCalls.h"
#include "collector/win32/TlsSession.h"

namespace quillmark {
namespace {

constexpr ULONGLONG kAttempt = 500;     // one short connect attempt per address
constexpr ULONGLONG kLook = 50;         // between looks at a full send buffer
constexpr ULONGLONG kSlice = 10;        // between looks at a connect in progress
constexpr ULONGLONG kHandshake = 2000;  // TLS: the handshake and the checks, after the connect
constexpr size_t kSealed = 64 * 1024;   // TLS: the text sealed for one send

ULONGLONG Now() noexcept { return ::GetTickCount64(); }

// Until `deadline`, but never longer than `most` from now.
timeval WaitUntil(ULONGLONG deadline, ULONGLONG most) noexcept {
  const ULONGLONG now = Now();
  ULONGLONG wait = deadline > now ? deadline - now : 0;
  if (wait > most) wait = most;
  return timeval{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
}

// A connect in progress: 1 connected, 0 not yet, -1 failed.
int Connected(SOCKET s, timeval limit) noexcept {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  const int ready = CurrentNetworkCalls().select(0, nullptr, &writable, &failed, &limit);
  if (ready == 0) return 0;
  if (ready != 1 || !FD_ISSET(s, &writable)) return -1;
  int error = 0;
  int size = sizeof error;
  const bool read = CurrentNetworkCalls().option(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0;
  return read && error == 0 ? 1 : -1;
}

// What the two channels share: the addresses of the collector and the
// socket.
class SocketChannel : public CollectorChannel {
 public:
  SocketChannel(const Collector& to, bool stream) : to_(to), stream_(stream) {}
  ~SocketChannel() override {
    Close();
    if (addresses_ != nullptr) ::freeaddrinfo(addresses_);
  }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  bool Stream() const noexcept override { return stream_; }
  bool Open() const noexcept override { return static_cast<bool>(socket_); }

  bool Connect(const std::atomic<ULONGLONG>& deadline, bool atExit) noexcept override {
    if (atExit && pending_) return FinishAttempt(deadline);
    if (!atExit && addresses_ == nullptr && !Resolve()) return false;
    if (addresses_ == nullptr) return ConnectTo(Literal(), deadline);
    for (const addrinfo* address = addresses_; address != nullptr; address = address->ai_next) {
      if (ConnectTo(address, deadline)) return true;
      if (!stream_) return false;  // nothing answers a datagram: the first address is the one
    }
    return false;
  }

  void Close() noexcept override {
    socket_.reset();
    pending_.reset();
  }

 protected:
  // Waits for room to send, a short look at most; false once the deadline
  // passed.
  bool WaitForRoom(const std::atomic<ULONGLONG>& deadline) noexcept {
    const ULONGLONG until = deadline.load();
    if (Now() >= until) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket_.get(), &writable);
    timeval limit = WaitUntil(until, kLook);
    CurrentNetworkCalls().select(0, nullptr, &writable, nullptr, &limit);
    return true;
  }

  ChannelSocket socket_;
  const sockaddr* target_ = nullptr;  // where the datagrams go
  int targetSize_ = 0;

 private:
  bool Resolve() noexcept {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = stream_ ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = stream_ ? IPPROTO_TCP : IPPROTO_UDP;
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(to_.port));
    if (CurrentNetworkCalls().resolve(to_.host.c_str(), port, &hints, &addresses_) != 0) {
      addresses_ = nullptr;
      return false;
    }
    return true;
  }

  // The collector's host read as an IP address, without a lookup; null for
  // a name.
  const addrinfo* Literal() noexcept {
    literal_ = addrinfo{};
    literalAddress_ = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&literalAddress_);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&literalAddress_);
    if (::inet_pton(AF_INET, to_.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(to_.port);
      literal_.ai_addrlen = sizeof *v4;
    } else if (::inet_pton(AF_INET6, to_.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(to_.port);
      literal_.ai_addrlen = sizeof *v6;
    } else {
      return nullptr;
    }
    literal_.ai_family = literalAddress_.ss_family;
    literal_.ai_socktype = stream_ ? SOCK_STREAM : SOCK_DGRAM;
    literal_.ai_protocol = stream_ ? IPPROTO_TCP : IPPROTO_UDP;
    literal_.ai_addr = reinterpret_cast<sockaddr*>(&literalAddress_);
    return &literal_;
  }

  bool ConnectTo(const addrinfo* address, const std::atomic<ULONGLONG>& deadline) noexcept {
    if (address == nullptr) return false;
    ChannelSocket s(CurrentNetworkCalls().open(address->ai_family, address->ai_socktype, address->ai_protocol));
    if (!s) return false;
    u_long nonBlocking = 1;
    if (CurrentNetworkCalls().control(s.get(), FIONBIO, &nonBlocking) != 0) return false;
    if (!stream_) {
      socket_ = std::move(s);
      target_ = address->ai_addr;
      targetSize_ = static_cast<int>(address->ai_addrlen);
      return true;
    }
    if (CurrentNetworkCalls().connect(s.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
      socket_ = std::move(s);
      return true;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // Kept where a process's end can find it, should this thread end now.
    pending_ = std::move(s);
    return FinishAttempt(deadline);
  }

  // Waits in short looks, each of which reads the deadline again: a stop
  // ends the attempt within one.
  bool FinishAttempt(const std::atomic<ULONGLONG>& deadline) noexcept {
    const SOCKET s = pending_.get();
    const ULONGLONG bound = Now() + kAttempt;
    int connected = 0;
    while (connected == 0) {
      const ULONGLONG until = std::min(deadline.load(), bound);
      if (Now() >= until) break;
      connected = Connected(s, WaitUntil(until, kSlice));
    }
    ChannelSocket attempt(pending_.release());
    if (connected != 1) return false;
    socket_ = std::move(attempt);
    return true;
  }

  const Collector to_;
  const bool stream_;
  addrinfo* addresses_ = nullptr;
  addrinfo literal_{};
  sockaddr_storage literalAddress_{};
  ChannelSocket pending_;  // a stream's connect in progress
};

class DatagramChannel final : public SocketChannel {
 public:
  explicit DatagramChannel(const Collector& to) : SocketChannel(to, false) {}

  // A datagram goes or is lost, as UDP is; a full buffer gets one look.
  bool Send(const char* bytes, size_t end, SendProgress& progress,
            const std::atomic<ULONGLONG>& deadline) noexcept override {
    const size_t begin = progress.sent.load();
    for (int tries = 0; tries < 2; ++tries) {
      progress.uncertain.store(true);
      const int sent = CurrentNetworkCalls().sendTo(socket_.get(), bytes + begin, static_cast<int>(end - begin), 0,
                                                    target_, targetSize_);
      // What went is marked before the uncertainty ends: a thread ended in
      // between leaves a datagram that went as gone, not as one to send again.
      if (sent != SOCKET_ERROR) progress.sent.store(end);
      progress.uncertain.store(false);
      if (sent != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitForRoom(deadline)) break;
    }
    progress.sent.store(end);
    return true;
  }
};

class StreamChannel final : public SocketChannel {
 public:
  explicit StreamChannel(const Collector& to) : SocketChannel(to, true), replies_(to.OverRelp()) {}

  // A connection the collector ended (a restart does) takes nothing more:
  // its system would still accept a batch, which the collector's reset
  // then loses unseen. The sender connects anew before its next batch.
  bool Open() const noexcept override { return SocketChannel::Open() && !Ended(); }

  // A connection the collector ended after it took bytes is let go and a
  // new one made at once; one it ended before it took any counts as a
  // failed attempt, so that a collector that ends every connection at once
  // is asked once in 5 s, not without pause.
  bool Connect(const std::atomic<ULONGLONG>& deadline, bool atExit) noexcept override {
    if (socket_) {
      socket_.reset();
      if (!carried_) return false;
    }
    carried_ = false;
    inbox_.clear();
    return SocketChannel::Connect(deadline, atExit);
  }

  bool Receive(std::string& out, DWORD milliseconds) noexcept override {
    try {
      bool ended = Ended();
      if (!ended && inbox_.empty() && milliseconds != 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_.get(), &readable);
        timeval limit{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
        if (CurrentNetworkCalls().select(0, &readable, nullptr, nullptr, &limit) != 0) ended = Ended();
      }
      out.append(inbox_);
      inbox_.clear();
      return !ended;
    } catch (...) {
      return false;  // out of memory for the replies: the session is given up
    }
  }

  bool Send(const char* bytes, size_t end, SendProgress& progress,
            const std::atomic<ULONGLONG>& deadline) noexcept override {
    for (;;) {
      const size_t from = progress.sent.load();
      if (from >= end) return true;
      progress.uncertain.store(true);
      const int n = CurrentNetworkCalls().send(socket_.get(), bytes + from, static_cast<int>(end - from), 0);
      if (n > 0) progress.sent.store(from + static_cast<size_t>(n));
      if (n > 0) carried_ = true;
      progress.uncertain.store(false);
      if (n > 0) continue;
      // A collector that does not read fills the window: look again shortly.
      if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitForRoom(deadline)) return false;
    }
  }

 private:
  // Whether the collector's FIN or reset came, without waiting. A syslog
  // collector sends nothing over TCP: what one sends anyway is read and
  // passed by, a few reads' worth at most (then it is alive). A RELP
  // collector's replies are kept for Receive.
  bool Ended() const noexcept {
    char passed[4096];
    for (int reads = 0; reads < 16; ++reads) {
      const int n = CurrentNetworkCalls().receive(socket_.get(), passed, sizeof passed, 0);
      if (n == 0) return true;
      if (n == SOCKET_ERROR) return ::WSAGetLastError() != WSAEWOULDBLOCK;
      if (!replies_) continue;
      if (inbox_.size() + static_cast<size_t>(n) > kLargestInbox) return true;
      try {
        inbox_.append(passed, static_cast<size_t>(n));
      } catch (...) {
        return true;  // out of memory: the replies are lost, and so is the session
      }
    }
    return false;
  }

  // More unread replies than any RELP window brings is not a RELP server.
  static constexpr size_t kLargestInbox = 1024 * 1024;
  const bool replies_;
  mutable std::string inbox_;  // replies read by Ended
  bool carried_ = false;  // the connection took a byte
};

// syslog over TLS (RFC 5425): the stream of TCP inside a session of
// collector/win32/TlsSession.h, opened and checked on the connection before any
// message goes; a collector that does not check out is not asked again at
// its other addresses.
class TlsStreamChannel final : public SocketChannel {
 public:
  explicit TlsStreamChannel(const Collector& to) : SocketChannel(to, true), to_(to) {}
  ~TlsStreamChannel() override { EndSession(); }
  TlsStreamChannel(const TlsStreamChannel&) = delete;
  TlsStreamChannel& operator=(const TlsStreamChannel&) = delete;

  // A session the collector ended takes nothing more: the sender connects
  // anew before its next batch instead of losing it.
  // The session's buffers grow as records come: out of memory, the session
  // counts as closed (or the attempt as failed), never as an exception on
  // the sender's thread.
  bool Open() const noexcept override {
    if (!SocketChannel::Open() || !session_) return false;
    try {
      return !session_->Closed();
    } catch (...) {
      return false;
    }
  }

  bool OpenAtExit() const noexcept override {
    return SocketChannel::Open() && session_ && !session_->SentToAtExit();
  }

  // No handshake at a process's end: it would load modules and wait. The
  // session reads the deadline afresh in every wait, so that a stop gives
  // up a handshake that stalls. A session the collector ended before it
  // took a byte counts as a failed attempt, as a connection does over TCP:
  // a collector that ends every session at once is asked once in 5 s.
  bool Connect(const std::atomic<ULONGLONG>& deadline, bool atExit) noexcept override {
    if (atExit) return false;
    const bool endedUnused = session_ && !carried_;
    Close();
    if (endedUnused) return false;
    carried_ = false;
    if (!SocketChannel::Connect(deadline, false)) return false;
    const ULONGLONG until = std::min(deadline.load(), Now() + kHandshake);
    bool ready = false;
    try {
      session_.reset(new TlsSession(socket_.get(), &deadline));
      // Room for the largest send's records, so that a send at a
      // process's end allocates nothing.
      sealed_.wire.reserve(2 * kSealed);
      sealed_.records.reserve(kSealed / 1024);
      if (session_->Open(to_, until).Ok()) {
        // Agreed and verified: a process's end may send on it, without
        // waiting for the collector's verdict on our certificate (a
        // collector that refuses it takes nothing anyway).
        established_.store(true);
        // Once per process, now that the handshake has loaded what it
        // needs: the module whose detach sends at a process's end.
        ArmExitHelper();
        ready = session_->AwaitVerdict(to_, until).Ok();
      }
    } catch (...) {
      ready = false;
    }
    if (!ready) Close();
    return ready;
  }

  // The text from where it stands, sealed into records (many frames each)
  // and sent at once, a batch's worth at a time; a frame has gone when
  // every record that carries it has.
  bool Send(const char* bytes, size_t end, SendProgress& progress,
            const std::atomic<ULONGLONG>& deadline) noexcept override {
    const TlsBusy busy;  // from before the seal to after the last byte went
    try {
      while (progress.sent.load() < end) {
        const size_t from = progress.sent.load();
        sealed_.Clear();
        if (!session_->Seal(std::string_view(bytes + from, std::min(end - from, kSealed)), sealed_)) return false;
        for (size_t wire = 0; wire < sealed_.wire.size();) {
          progress.uncertain.store(true);
          const int n = CurrentNetworkCalls().send(socket_.get(), sealed_.wire.data() + wire,
                                                   static_cast<int>(sealed_.wire.size() - wire), 0);
          if (n > 0) {
            wire += static_cast<size_t>(n);
            progress.sent.store(from + sealed_.PlainSent(wire));
            carried_ = true;
          }
          progress.uncertain.store(false);
          if (n > 0) continue;
          if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitForRoom(deadline)) return false;
        }
      }
      return true;
    } catch (...) {
      return false;  // out of memory for the records
    }
  }

  void Close() noexcept override {
    EndSession();
    SocketChannel::Close();
  }

  // What has arrived; else a wait for more (outside Schannel), then what it
  // brought.
  bool Receive(std::string& out, DWORD milliseconds) noexcept override {
    if (!SocketChannel::Open() || !session_) return false;
    try {
      const size_t before = out.size();
      if (!session_->Read(out, 0)) return false;
      if (out.size() != before || milliseconds == 0) return true;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_.get(), &readable);
      timeval limit{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
      const int ready = CurrentNetworkCalls().select(0, &readable, nullptr, nullptr, &limit);
      return ready == 0 || session_->Read(out, 0);
    } catch (...) {
      return false;
    }
  }

  // At a process's end: a session that is open, while no thread was ended
  // inside Schannel or a send of records.
  bool UsableAtExit() const noexcept override { return established_.load() && !TlsBusy::Any(); }

 private:
  void EndSession() noexcept {
    established_.store(false);
    if (session_) session_->Shutdown();
    session_.reset();
  }

  const Collector to_;
  std::unique_ptr<TlsSession> session_;  // on socket_
  std::atomic<bool> established_{false};  // session_ is agreed and verified
  bool carried_ = false;                  // session_ took a byte
  SealedBytes sealed_;
};

}  // namespace

std::unique_ptr<CollectorChannel> MakeCollectorChannel(const Collector& to) {
  if (to.OverTls()) return std::make_unique<TlsStreamChannel>(to);
  if (to.transport == CollectorTransport::Tcp || to.transport == CollectorTransport::Relp) return std::make_unique<StreamChannel>(to);
  return std::make_unique<DatagramChannel>(to);
}

}  // namespace quillmark
