#include "host/win32/CollectorSender.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/SyslogMessage.h"
#include "host/win32/AnsiText.h"
#include "host/win32/Clock.h"
#include "host/win32/ModuleFile.h"
#include "host/win32/TlsSession.h"

namespace quillmark {
namespace {

// The bounds of "never in the way" (docs/central-logging.md).
constexpr size_t kQueueLimit = 1024 * 1024;     // bytes waiting per collector
constexpr size_t kBatchBytes = 64 * 1024;       // taken from the queue at once
constexpr ULONGLONG kRetryAfterFailure = 5000;  // one attempt per 5 s after a failure
constexpr DWORD kConnectTimeout = 500;          // one short attempt
constexpr DWORD kHandshakeTimeout = 2000;       // TLS: the handshake and the checks
constexpr DWORD kLastChance = 500;              // at the last release, for all collectors
constexpr DWORD kSendWait = 50;                 // between looks at a full window
constexpr DWORD kGather = 10;                   // a message waits this long at most for company

class Exclusive {
 public:
  explicit Exclusive(SRWLOCK& lock) noexcept : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
  ~Exclusive() { ::ReleaseSRWLockExclusive(&lock_); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  SRWLOCK& lock_;
};

// Read once per process: the computer's name, the process and its program.
const SyslogOrigin& Origin() {
  static const SyslogOrigin origin = [] {
    SyslogOrigin o;
    wchar_t name[256] = {};
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) && size > 0) {
      o.hostName = FromWide(name, size);
    } else {
      size = 256;
      if (::GetComputerNameW(name, &size)) o.hostName = FromWide(name, size);
    }
    o.processId = ::GetCurrentProcessId();
    try {
      const std::wstring program = ModuleFileName(nullptr);
      o.program = FromWide(program.data(), program.size());
    } catch (const RunTimeError&) {
      // No name for the program: the parameter stays empty.
    }
    return o;
  }();
  return origin;
}

class Channel {
 public:
  explicit Channel(const Collector& to)
      : to_(to), stream_(to.transport != CollectorTransport::Udp), tls_(to.transport == CollectorTransport::Tls) {}
  ~Channel() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (addresses_ != nullptr) ::freeaddrinfo(addresses_);
    if (wake_ != nullptr) ::CloseHandle(wake_);
    if (thread_ != nullptr) ::CloseHandle(thread_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const Collector& To() const noexcept { return to_; }
  HANDLE Thread() const noexcept { return thread_; }
  static bool Start(const std::shared_ptr<Channel>& channel) noexcept;

  // The caller's side: queue and wake the thread.
  void Push(std::string message, int facility) {
    bool wake = false;
    {
      Exclusive hold(lock_);
      facility_ = facility;
      queued_ += message.size();
      queue_.push_back(std::move(message));
      // The oldest go first; the newest always stays, so one line longer
      // than the bound still goes whole.
      while (queued_ > kQueueLimit && queue_.size() > 1) {
        queued_ -= queue_.front().size();
        queue_.pop_front();
        ++dropped_;
      }
      // A thread at work looks at the queue again by itself; only an idle
      // one is woken (each wake is a round trip through the system).
      wake = idle_;
      idle_ = false;
    }
    if (wake) ::SetEvent(wake_);
  }

  void Stop(ULONGLONG deadline) noexcept {
    deadline_.store(deadline);
    stopping_.store(true);
    ::SetEvent(wake_);
  }

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  void Serve() noexcept;
  void Run();
  // False, and idle until the next message, when there is nothing to send.
  bool HasQueued() {
    Exclusive hold(lock_);
    idle_ = queue_.empty() && dropped_ == 0;
    return !idle_;
  }
  // Waits for a message or the stop, at most `milliseconds`, and never
  // beyond the stop's deadline.
  void Wait(DWORD milliseconds) noexcept;
  DWORD LeftOfLastChance() const noexcept;
  bool Ready() const noexcept { return socket_ != INVALID_SOCKET; }
  bool Connect();
  enum class Attempt { Failed, Connected, Refused };
  Attempt ConnectTo(const addrinfo& address);
  // TLS: the session on the connected socket; false (told) when the
  // collector does not check out.
  bool OpenSession(SOCKET s);
  void Disconnect() noexcept;
  std::vector<std::string> TakeBatch();
  // How many of the batch's messages went whole.
  size_t SendStream(const std::vector<std::string>& batch);
  size_t SendDatagrams(const std::vector<std::string>& batch);
  // Waits a little for room to send; false once the last chance is over.
  bool WaitForRoom() noexcept;
  void CountDropped(uint64_t count) {
    Exclusive hold(lock_);
    dropped_ += count;
  }

  const Collector to_;
  const bool stream_;
  const bool tls_;
  HANDLE wake_ = nullptr;  // auto-reset: a message or the stop
  HANDLE thread_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<ULONGLONG> deadline_{0};

  SRWLOCK lock_ = SRWLOCK_INIT;  // guards what follows, up to the thread's own
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  uint64_t dropped_ = 0;
  int facility_ = 1;
  bool idle_ = false;  // the thread waits for a message

  // The thread's own.
  addrinfo* addresses_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  std::unique_ptr<TlsSession> session_;  // over TLS, on socket_
  SealedBytes sealed_;                   // over TLS, the records of a batch
  const addrinfo* target_ = nullptr;  // of a datagram socket
  ULONGLONG retryAt_ = 0;
};

struct ThreadStart {
  std::shared_ptr<Channel> channel;
  HMODULE module;
};

bool Channel::Start(const std::shared_ptr<Channel>& channel) noexcept {
  channel->wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (channel->wake_ == nullptr) return false;
  // The thread holds the module while it runs: the code it runs cannot be
  // unloaded under it, whatever the host does.
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<const wchar_t*>(&Channel::ThreadMain), &module)) {
    return false;
  }
  ThreadStart* start = nullptr;
  try {
    start = new ThreadStart{channel, module};
  } catch (...) {
    ::FreeLibrary(module);
    return false;
  }
  channel->thread_ = ::CreateThread(nullptr, 64 * 1024, &Channel::ThreadMain, start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (channel->thread_ == nullptr) {
    delete start;
    ::FreeLibrary(module);
    return false;
  }
  return true;
}

DWORD WINAPI Channel::ThreadMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    module = start->module;
    start->channel->Serve();
  }
  ::FreeLibraryAndExitThread(module, 0);
}

void Channel::Serve() noexcept {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  try {
    Run();
  } catch (...) {
    // Out of memory: what is queued is lost; the file has every line.
  }
  Disconnect();
  if (addresses_ != nullptr) ::freeaddrinfo(addresses_);
  addresses_ = nullptr;
  ::WSACleanup();
}

DWORD Channel::LeftOfLastChance() const noexcept {
  const ULONGLONG now = ::GetTickCount64();
  const ULONGLONG deadline = deadline_.load();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

void Channel::Wait(DWORD milliseconds) noexcept {
  if (stopping_.load()) {
    const DWORD left = LeftOfLastChance();
    if (left < milliseconds) milliseconds = left;
  }
  ::WaitForSingleObject(wake_, milliseconds);
}

void Channel::Run() {
  for (;;) {
    const bool stopping = stopping_.load();
    if (stopping && LeftOfLastChance() == 0) return;
    if (!HasQueued()) {
      if (stopping) return;
      Wait(INFINITE);
      // Woken by the first message after a pause: let the next few join it
      // (only the stop cuts this short), so that a busy writer costs one
      // wake and one send per gathering rather than per line.
      Wait(kGather);
      continue;
    }
    // A session the collector ended takes no more: a new one first, at
    // once (this is no failure yet).
    if (Ready() && session_ && session_->Closed()) Disconnect();
    if (!Ready()) {
      const ULONGLONG now = ::GetTickCount64();
      if (now < retryAt_) {
        if (stopping) return;  // no attempt is due within the last chance
        Wait(static_cast<DWORD>(retryAt_ - now));
        continue;
      }
      if (!Connect()) {
        retryAt_ = ::GetTickCount64() + kRetryAfterFailure;
        continue;
      }
    }
    const std::vector<std::string> batch = TakeBatch();
    const size_t sent = stream_ ? SendStream(batch) : SendDatagrams(batch);
    if (sent < batch.size()) {
      // The connection is gone, or the last chance is over: what it did
      // not take whole is lost, and said so once there is a connection again.
      CountDropped(batch.size() - sent);
      Disconnect();
      retryAt_ = ::GetTickCount64() + kRetryAfterFailure;
    }
  }
}

// Resolved once per thread, on the thread: the write never waits for it.
bool Channel::Connect() {
  if (addresses_ == nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = stream_ ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = stream_ ? IPPROTO_TCP : IPPROTO_UDP;
    const std::string port = std::to_string(to_.port);
    if (::getaddrinfo(to_.host.c_str(), port.c_str(), &hints, &addresses_) != 0) {
      addresses_ = nullptr;
      return false;
    }
  }
  for (const addrinfo* address = addresses_; address != nullptr; address = address->ai_next) {
    // A collector that answers and does not check out is not asked again
    // at its other addresses.
    const Attempt attempt = ConnectTo(*address);
    if (attempt != Attempt::Failed) return attempt == Attempt::Connected;
  }
  return false;
}

Channel::Attempt Channel::ConnectTo(const addrinfo& address) {
  SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return Attempt::Failed;
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return Attempt::Failed;
  }
  if (!stream_) {
    socket_ = s;
    target_ = &address;
    return Attempt::Connected;
  }
  if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      ::closesocket(s);
      return Attempt::Failed;
    }
    DWORD wait = kConnectTimeout;
    if (stopping_.load() && LeftOfLastChance() < wait) wait = LeftOfLastChance();
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
    int error = 0;
    int size = sizeof error;
    if (::select(0, nullptr, &writable, &failed, &limit) != 1 || !FD_ISSET(s, &writable) ||
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
      ::closesocket(s);
      return Attempt::Failed;
    }
  }
  if (tls_ && !OpenSession(s)) {
    ::closesocket(s);
    return Attempt::Refused;
  }
  socket_ = s;
  return Attempt::Connected;
}

bool Channel::OpenSession(SOCKET s) {
  DWORD wait = kHandshakeTimeout;
  if (stopping_.load() && LeftOfLastChance() < wait) wait = LeftOfLastChance();
  auto session = std::make_unique<TlsSession>(s);
  const ULONGLONG deadline = ::GetTickCount64() + wait;
  if (!session->Open(to_, deadline).Ok() || !session->AwaitVerdict(to_, deadline).Ok()) return false;
  session_ = std::move(session);
  return true;
}

void Channel::Disconnect() noexcept {
  if (socket_ == INVALID_SOCKET) return;
  if (session_) session_->Shutdown();
  session_.reset();
  ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
  target_ = nullptr;
}

std::vector<std::string> Channel::TakeBatch() {
  std::vector<std::string> batch;
  Exclusive hold(lock_);
  if (dropped_ != 0) {
    // The first message after a loss says how many were lost.
    const CollectorRecord notice = syslog::DroppedNotice(dropped_, facility_);
    const std::string message = syslog::Message(notice, LocalTimeStamp(), Origin());
    batch.push_back(stream_ ? syslog::OctetCounted(message) : message);
    dropped_ = 0;
  }
  size_t bytes = 0;
  while (!queue_.empty() && (batch.empty() || bytes < kBatchBytes)) {
    bytes += queue_.front().size();
    queued_ -= queue_.front().size();
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return batch;
}

bool Channel::WaitForRoom() noexcept {
  if (stopping_.load() && LeftOfLastChance() == 0) return false;
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(socket_, &writable);
  timeval limit{0, static_cast<long>(kSendWait) * 1000};
  ::select(0, nullptr, &writable, nullptr, &limit);
  return true;
}

// One send for the whole batch: the frames follow each other on the stream
// (over TLS in as few records as their size allows).
size_t Channel::SendStream(const std::vector<std::string>& batch) {
  std::string plain;
  for (const std::string& message : batch) plain += message;
  sealed_.Clear();
  if (session_ && !session_->Seal(plain, sealed_)) return 0;
  const std::string& bytes = session_ ? sealed_.wire : plain;
  size_t wireSent = 0;
  while (wireSent < bytes.size()) {
    const int n = ::send(socket_, bytes.data() + wireSent, static_cast<int>(bytes.size() - wireSent), 0);
    if (n > 0) {
      wireSent += static_cast<size_t>(n);
      continue;
    }
    // A collector that does not read fills the window: look again shortly.
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitForRoom()) break;
  }
  // A frame went when every record that carries it went.
  const size_t sent = session_ ? sealed_.PlainSent(wireSent) : wireSent;
  size_t whole = 0;
  for (size_t end = 0; whole < batch.size() && (end += batch[whole].size()) <= sent;) ++whole;
  return whole;
}

// A datagram goes or is lost, as UDP is; a full buffer gets one look.
size_t Channel::SendDatagrams(const std::vector<std::string>& batch) {
  for (const std::string& message : batch) {
    for (int tries = 0; tries < 2; ++tries) {
      if (::sendto(socket_, message.data(), static_cast<int>(message.size()), 0, target_->ai_addr,
                   static_cast<int>(target_->ai_addrlen)) != SOCKET_ERROR ||
          ::WSAGetLastError() != WSAEWOULDBLOCK || !WaitForRoom()) {
        break;
      }
    }
  }
  return batch.size();
}

SRWLOCK g_channelsLock = SRWLOCK_INIT;
std::vector<std::shared_ptr<Channel>> g_channels;

std::shared_ptr<Channel> ChannelFor(const Collector& to) {
  Exclusive hold(g_channelsLock);
  for (const auto& channel : g_channels) {
    if (channel->To() == to) return channel;
  }
  auto channel = std::make_shared<Channel>(to);
  if (!Channel::Start(channel)) return nullptr;
  g_channels.push_back(channel);
  return channel;
}

}  // namespace

void SendToCollector(const Collector& collector, const CollectorRecord& record) noexcept {
  try {
    const bool stream = collector.transport != CollectorTransport::Udp;
    const std::string message = syslog::Message(record, LocalTimeStamp(), Origin(),
                                                stream ? syslog::kWhole : syslog::kLargestDatagram);
    std::shared_ptr<Channel> channel = ChannelFor(collector);
    if (channel) channel->Push(stream ? syslog::OctetCounted(message) : message, record.facility);
  } catch (...) {
    // Out of memory or no thread to be had: the file has the line.
  }
}

void EndCollectorSenders() noexcept {
  std::vector<std::shared_ptr<Channel>> ending;
  {
    Exclusive hold(g_channelsLock);
    ending.swap(g_channels);
  }
  if (ending.empty()) return;
  const ULONGLONG deadline = ::GetTickCount64() + kLastChance;
  for (const auto& channel : ending) channel->Stop(deadline);
  for (const auto& channel : ending) {
    const ULONGLONG now = ::GetTickCount64();
    // A little beyond the deadline: the thread notices it and ends.
    const DWORD left = now >= deadline + 50 ? 0 : static_cast<DWORD>(deadline + 50 - now);
    ::WaitForSingleObject(channel->Thread(), left);
  }
}

}  // namespace quillmark
