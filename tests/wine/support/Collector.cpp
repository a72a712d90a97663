#include "tests/wine/support/Collector.h"

#include <ws2tcpip.h>

#include <atomic>
#include <string>

#include "tests/wine/support/Files.h"
#include "tests/wine/support/Processes.h"

namespace quillmark::test {

// Winsock, started once for the test program and never ended: Wine 8's
// WSACleanup that brings the count to 0 closes every socket handle it
// listed, racing with a start and with sockets of another thread (the
// component's sender threads start and end it on their own); handles that
// were sockets and have been given out again since, a registry key's among
// them, were closed under their new owners.
void StartWinsock() noexcept {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to a port the system picks; its port, or 0.
unsigned short BoundPort(SOCKET s) {
  sockaddr_in address = Loopback(0);
  int size = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool Accepts(unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  const sockaddr_in address = Loopback(port);
  const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(s);
  return connected;
}

// The JSON escapes rsyslog's "json" property option writes; other bytes are
// the message's own.
std::string Unescaped(const std::string& json) {
  std::string text;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 == json.size()) {
      text.push_back(json[i]);
      continue;
    }
    const char c = json[++i];
    switch (c) {
      case 'n': text.push_back('\n'); break;
      case 'r': text.push_back('\r'); break;
      case 't': text.push_back('\t'); break;
      case 'b': text.push_back('\b'); break;
      case 'f': text.push_back('\f'); break;
      case 'u':
        if (i + 4 < json.size()) {
          text.push_back(static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16)));
          i += 4;
        }
        break;
      default: text.push_back(c); break;
    }
  }
  return text;
}

const std::string kRoot = QUILLMARK_COLLECTOR_ROOT;

// The script runs as a Unix program, which Wine starts but cannot wait
// for: the caller watches for what the script leaves behind instead.
bool RunCollectorScript(const std::wstring& arguments) {
  std::wstring command = L"/bin/bash \"" + std::wstring(QUILLMARK_COLLECTOR_SCRIPT, QUILLMARK_COLLECTOR_SCRIPT +
                                                        sizeof QUILLMARK_COLLECTOR_SCRIPT - 1) +
                         L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  ClosePair(process);
  return true;
}

// Stops the collector of a folder by its process id and waits until it is
// gone.
void StopCollector(const std::string& unixFolder) {
  if (!RunCollectorScript(L"stop \"" + std::wstring(unixFolder.begin(), unixFolder.end()) + L"\"")) return;
  const std::wstring stopped = DosPath(unixFolder) + L"\\stopped";
  for (int waited = 0; waited < 10000 && !FileExists(stopped); waited += 20) ::Sleep(20);
}

// A collector's own folder under the build tree, fresh: process ids come
// back, and only this collector's files are to be read.
std::string CollectorFolder(const std::wstring& name) {
  static std::atomic<int> made{0};
  const std::string folder = kRoot + "/" + std::string(name.begin(), name.end()) + "-" +
                             std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made);
  RemoveTree(DosPath(folder));
  return folder;
}

std::vector<std::string> FileLines(const std::wstring& file) {
  const std::string bytes = ReadFileBytes(file);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = bytes.find('\n'); end != std::string::npos; start = end + 1, end = bytes.find('\n', start)) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

}  // namespace

unsigned short FreePort() {
  StartWinsock();
  // Free for both: a TCP port the system picked, checked for UDP too.
  for (int attempt = 0; attempt < 20; ++attempt) {
    SOCKET tcp = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const unsigned short port = BoundPort(tcp);
    ::closesocket(tcp);
    SOCKET udp = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = Loopback(port);
    const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(udp);
    if (port != 0 && udpFree) return port;
  }
  return 0;
}

SyslogCollector::SyslogCollector(const std::wstring& name, unsigned short udpPort, unsigned short tcpPort,
                                 const std::wstring& maxMessageSize)
    : udpPort_(udpPort != 0 ? udpPort : FreePort()),
      tcpPort_(tcpPort != 0 ? tcpPort : FreePort()),
      maxMessageSize_(maxMessageSize) {
  unixFolder_ = CollectorFolder(name);
  folder_ = DosPath(unixFolder_);
}

SyslogCollector::~SyslogCollector() { Stop(); }

unsigned short SyslogCollector::AddTlsInput(const TlsInput& input, unsigned short port) {
  tlsInputs_.emplace_back(input, port != 0 ? port : FreePort());
  return tlsInputs_.back().second;
}

void SyslogCollector::ChangeTlsInput(size_t index, const TlsInput& input) { tlsInputs_.at(index).first = input; }

// collector.sh includes the file in the configuration it writes.
bool SyslogCollector::WriteTlsInputs() const {
  std::string conf;
  for (const auto& [input, port] : tlsInputs_) {
    conf += "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) +
            "\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\"" + input.authMode +
            "\" streamDriver.certFile=\"" + input.certFile + "\" streamDriver.keyFile=\"" + input.keyFile +
            "\" streamDriver.caFile=\"" + input.caFile + "\"";
    if (!input.permittedPeer.empty()) conf += " permittedPeer=[\"" + input.permittedPeer + "\"]";
    if (!input.priority.empty()) conf += " gnutlsPriorityString=\"" + input.priority + "\"";
    conf += ")\n";
  }
  ::CreateDirectoryW(DosPath(kRoot).c_str(), nullptr);
  ::CreateDirectoryW(folder_.c_str(), nullptr);
  return WriteFileBytes(folder_ + L"\\tls-inputs.conf", conf);
}

bool SyslogCollector::Start() {
  if (running_) return true;
  StartWinsock();
  if (!WriteTlsInputs()) return false;
  const std::wstring folder(unixFolder_.begin(), unixFolder_.end());
  if (!RunCollectorScript(L"start \"" + folder + L"\" " + std::to_wstring(udpPort_) + L" " +
                          std::to_wstring(tcpPort_) + L" " + maxMessageSize_)) {
    return false;
  }
  running_ = true;
  for (int waited = 0; waited < 10000; waited += 20) {
    bool all = FileExists(folder_ + L"\\rsyslogd.pid") && Accepts(tcpPort_);
    for (const auto& input : tlsInputs_) all = all && Accepts(input.second);
    if (all) return true;
    ::Sleep(20);
  }
  return false;
}

std::string SyslogCollector::Log() const { return ReadFileBytes(folder_ + L"\\rsyslogd.log"); }

void SyslogCollector::Stop() {
  if (!running_) return;
  running_ = false;
  StopCollector(unixFolder_);
}

// The script runs on its own (a Unix process cannot be waited for): the
// file it leaves says the signal went.
bool SyslogCollector::Signal(const wchar_t* command, const wchar_t* done) const {
  if (!running_) return false;
  const std::wstring mark = folder_ + L"\\" + done;
  ::DeleteFileW(mark.c_str());
  if (!RunCollectorScript(std::wstring(command) + L" \"" + std::wstring(unixFolder_.begin(), unixFolder_.end()) + L"\"")) {
    return false;
  }
  for (int waited = 0; waited < 5000; waited += 10) {
    if (FileExists(mark)) return true;
    ::Sleep(10);
  }
  return false;
}

bool SyslogCollector::Pause() const { return Signal(L"pause", L"paused"); }
bool SyslogCollector::Resume() const { return Signal(L"resume", L"resumed"); }

std::vector<ReceivedMessage> SyslogCollector::Messages() const {
  const std::string bytes = ReadFileBytes(folder_ + L"\\received.txt");
  std::vector<ReceivedMessage> messages;
  size_t start = 0;
  for (size_t end = bytes.find('\n'); end != std::string::npos; start = end + 1, end = bytes.find('\n', start)) {
    const std::string line = bytes.substr(start, end - start);
    std::string fields[9];
    size_t at = 0;
    for (int f = 0; f < 8; ++f) {
      const size_t bar = line.find('|', at);
      if (bar == std::string::npos) break;
      fields[f] = line.substr(at, bar - at);
      at = bar + 1;
    }
    fields[8] = line.substr(at);
    ReceivedMessage message;
    message.severity = fields[0].empty() ? -1 : std::stoi(fields[0]);
    message.facility = fields[1].empty() ? -1 : std::stoi(fields[1]);
    message.hostName = fields[2];
    message.appName = fields[3];
    message.procId = fields[4];
    message.msgId = fields[5];
    message.timeStamp = fields[6];
    message.structuredData = fields[7];
    message.text = Unescaped(fields[8]);
    messages.push_back(message);
  }
  return messages;
}

std::vector<ReceivedMessage> SyslogCollector::WaitForMessages(size_t count, DWORD milliseconds) const {
  const ULONGLONG until = ::GetTickCount64() + milliseconds;
  std::vector<ReceivedMessage> messages = Messages();
  while (messages.size() < count && ::GetTickCount64() < until) {
    ::Sleep(50);
    messages = Messages();
  }
  return messages;
}

GracefulTlsCollector::GracefulTlsCollector(const std::wstring& name, const std::string& certFile,
                                           const std::string& keyFile, int endAfter)
    : unixFolder_(CollectorFolder(name)),
      folder_(DosPath(unixFolder_)),
      certFile_(certFile),
      keyFile_(keyFile),
      endAfter_(endAfter),
      port_(FreePort()) {}

GracefulTlsCollector::~GracefulTlsCollector() { Stop(); }

bool GracefulTlsCollector::Start() {
  if (running_) return true;
  StartWinsock();
  ::CreateDirectoryW(DosPath(kRoot).c_str(), nullptr);
  const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
  if (!RunCollectorScript(L"graceful \"" + wide(unixFolder_) + L"\" " + std::to_wstring(port_) + L" \"" +
                          wide(certFile_) + L"\" \"" + wide(keyFile_) + L"\" " + std::to_wstring(endAfter_))) {
    return false;
  }
  running_ = true;
  for (int waited = 0; waited < 10000; waited += 20) {
    if (FileExists(folder_ + L"\\ready")) return true;
    ::Sleep(20);
  }
  return false;
}

void GracefulTlsCollector::Stop() {
  if (!running_) return;
  running_ = false;
  StopCollector(unixFolder_);
}

std::string GracefulTlsCollector::Log() const { return ReadFileBytes(folder_ + L"\\collector.log"); }

std::vector<std::string> GracefulTlsCollector::Frames() const {
  std::vector<std::string> frames = FileLines(folder_ + L"\\received.txt");
  for (std::string& frame : frames) {
    std::string text;
    for (size_t i = 0; i < frame.size(); ++i) {
      if (frame[i] == '\\' && i + 1 < frame.size()) {
        text.push_back(frame[++i] == 'n' ? '\n' : frame[i]);
      } else {
        text.push_back(frame[i]);
      }
    }
    frame = text;
  }
  return frames;
}

std::vector<std::string> GracefulTlsCollector::Sessions() const { return FileLines(folder_ + L"\\sessions.txt"); }

DeafListener::DeafListener() {
  StartWinsock();
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return;
  int window = 4096;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window), sizeof window);
  port_ = BoundPort(socket_);
  if (port_ == 0 || ::listen(socket_, 4) != 0) {
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
}

DeafListener::~DeafListener() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

ClosingListener::ClosingListener() {
  StartWinsock();
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return;
  port_ = BoundPort(socket_);
  if (port_ == 0 || ::listen(socket_, 4) != 0) {
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

ClosingListener::~ClosingListener() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

void ClosingListener::Run() noexcept {
  while (!stop_.load()) {
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(socket_, &waiting);
    timeval look{0, 20000};
    if (::select(0, &waiting, nullptr, nullptr, &look) != 1) continue;
    const SOCKET accepted = ::accept(socket_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) continue;
    ::closesocket(accepted);
    connections_.fetch_add(1);
  }
}

}  // namespace quillmark::test
