// A real syslog collector (Debian's rsyslogd, tests/wine/support/collector.sh)
// started by a test on 127.0.0.1 at free ports and stopped by its process
// id, and the messages it received, field by field as its RFC 5424 parser
// read them. Also a listener that accepts connections and never reads.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace quillmark::test {

struct ReceivedMessage {
  int severity = -1;
  int facility = -1;
  std::string hostName, appName, procId, msgId, timeStamp, structuredData;
  std::string text;  // the MSG part, byte for byte (a byte-order mark included)
};

// A port of 127.0.0.1 that nothing listens on now (UDP and TCP alike).
unsigned short FreePort();

class SyslogCollector {
 public:
  // `name` makes the collector's folder under the build tree; ports free
  // unless given; the longest message it takes whole as rsyslog writes it
  // (128k unless given; "default": rsyslog's own, 8,096 bytes). Nothing
  // listens until Start.
  explicit SyslogCollector(const std::wstring& name, unsigned short udpPort = 0, unsigned short tcpPort = 0,
                           const std::wstring& maxMessageSize = L"128k");
  ~SyslogCollector();  // stops it
  SyslogCollector(const SyslogCollector&) = delete;
  SyslogCollector& operator=(const SyslogCollector&) = delete;

  // Starts rsyslogd and waits until it accepts connections; false when it
  // did not within 10 s.
  bool Start();
  // Stops it by its process id and waits until it is gone.
  void Stop();

  unsigned short UdpPort() const noexcept { return udpPort_; }
  unsigned short TcpPort() const noexcept { return tcpPort_; }
  std::wstring UdpAddress() const { return L"udp://127.0.0.1:" + std::to_wstring(udpPort_); }
  std::wstring TcpAddress() const { return L"tcp://127.0.0.1:" + std::to_wstring(tcpPort_); }

  // What it received so far, in the order written.
  std::vector<ReceivedMessage> Messages() const;
  // Waits until `count` messages are in (or `milliseconds` passed); returns
  // what is there then.
  std::vector<ReceivedMessage> WaitForMessages(size_t count, DWORD milliseconds = 20000) const;

 private:
  bool RunScript(const std::wstring& arguments) const;

  std::string unixFolder_;
  std::wstring folder_;
  unsigned short udpPort_;
  unsigned short tcpPort_;
  std::wstring maxMessageSize_;
  bool running_ = false;
};

// A TCP listener on 127.0.0.1 with a small receive window that completes
// connections but never accepts or reads them: a collector that hangs.
class DeafListener {
 public:
  DeafListener();
  ~DeafListener();
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;
  bool Ok() const noexcept { return socket_ != INVALID_SOCKET; }
  unsigned short Port() const noexcept { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

}  // namespace quillmark::test
