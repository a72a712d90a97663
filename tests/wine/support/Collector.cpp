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

// A TCP socket that listens on 127.0.0.1 at a port the system picks (with
// `window` as its receive buffer unless 0), and that port; INVALID_SOCKET
// when there is none.
SOCKET Listening(unsigned short& port, int backlog, int window = 0) {
  StartWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  if (window != 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window), sizeof window);
  port = BoundPort(s);
  if (port == 0 || ::listen(s, backlog) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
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

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Waits until `file` is there (`milliseconds` at most); true once it is.
bool WaitForFile(const std::wstring& file, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (FileExists(file)) return true;
    ::Sleep(20);
  }
  return FileExists(file);
}

// Stops (or with "kill" ends) the collector of a folder by its process id
// and waits until it is gone; true once the script said so.
bool EndCollector(const std::string& unixFolder, const wchar_t* how = L"stop", const wchar_t* done = L"stopped") {
  const std::wstring mark = DosPath(unixFolder) + L"\\" + done;
  ::DeleteFileW(mark.c_str());
  if (!RunCollectorScript(std::wstring(how) + L" \"" + Wide(unixFolder) + L"\"")) return false;
  return WaitForFile(mark, 10000);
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

unsigned short SyslogCollector::AddRelpInput(const RelpInput& input, unsigned short port) {
  relpInputs_.emplace_back(input, port != 0 ? port : FreePort());
  return relpInputs_.back().second;
}

void SyslogCollector::ChangeRelpInput(size_t index, const RelpInput& input) { relpInputs_.at(index).first = input; }

std::wstring SyslogCollector::RelpAddress(size_t index) const {
  const auto& [input, port] = relpInputs_.at(index);
  return (input.certFile.empty() ? L"relp://127.0.0.1:" : L"relps://localhost:") + std::to_wstring(port);
}

// collector.sh includes tls-inputs.conf in the configuration it writes, and
// makes the RELP inputs of relp-inputs.txt.
bool SyslogCollector::WriteInputs() const {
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
  std::string relp;
  for (const auto& [input, port] : relpInputs_) {
    relp += std::to_string(port) + "|" + input.caFile + "|" + input.certFile + "|" + input.keyFile + "|" +
            input.authMode + "|" + input.permittedPeer + "|" + input.priority + "\n";
  }
  ::CreateDirectoryW(DosPath(kRoot).c_str(), nullptr);
  ::CreateDirectoryW(folder_.c_str(), nullptr);
  return WriteFileBytes(folder_ + L"\\tls-inputs.conf", conf) &&
         WriteFileBytes(folder_ + L"\\relp-inputs.txt", relp) &&
         WriteFileBytes(folder_ + L"\\relp-tls-library", relpTlsLibrary_);
}

bool SyslogCollector::Start() {
  if (running_) return true;
  StartWinsock();
  if (!WriteInputs()) return false;
  const std::wstring folder(unixFolder_.begin(), unixFolder_.end());
  if (!RunCollectorScript(L"start \"" + folder + L"\" " + std::to_wstring(udpPort_) + L" " +
                          std::to_wstring(tcpPort_) + L" " + maxMessageSize_)) {
    return false;
  }
  running_ = true;
  for (int waited = 0; waited < 10000; waited += 20) {
    bool all = FileExists(folder_ + L"\\rsyslogd.pid") && Accepts(tcpPort_);
    for (const auto& input : tlsInputs_) all = all && Accepts(input.second);
    for (const auto& input : relpInputs_) all = all && Accepts(input.second);
    if (all) return true;
    ::Sleep(20);
  }
  return false;
}

std::string SyslogCollector::Log() const { return ReadFileBytes(folder_ + L"\\rsyslogd.log"); }

void SyslogCollector::Stop() {
  if (!running_) return;
  running_ = false;
  EndCollector(unixFolder_);
}

bool SyslogCollector::Kill() {
  if (!running_) return false;
  running_ = false;
  return EndCollector(unixFolder_, L"kill", L"killed");
}

// The script runs on its own (a Unix process cannot be waited for): the
// file it leaves says the signal went.
bool SyslogCollector::Signal(const wchar_t* command, const wchar_t* done) const {
  if (!running_) return false;
  const std::wstring mark = folder_ + L"\\" + done;
  ::DeleteFileW(mark.c_str());
  if (!RunCollectorScript(std::wstring(command) + L" \"" + Wide(unixFolder_) + L"\"")) return false;
  return WaitForFile(mark, 5000);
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

ScriptedCollector::ScriptedCollector(const std::wstring& name)
    : unixFolder_(CollectorFolder(name)), folder_(DosPath(unixFolder_)), port_(FreePort()) {}

ScriptedCollector::~ScriptedCollector() { Stop(); }

bool ScriptedCollector::Launch(const std::wstring& command, const std::wstring& arguments) {
  if (running_) return true;
  StartWinsock();
  ::CreateDirectoryW(DosPath(kRoot).c_str(), nullptr);
  if (!RunCollectorScript(command + L" \"" + Wide(unixFolder_) + L"\" " + std::to_wstring(port_) + arguments)) {
    return false;
  }
  running_ = true;
  return WaitForFile(folder_ + L"\\ready", 10000);
}

void ScriptedCollector::Stop() {
  if (!running_) return;
  running_ = false;
  EndCollector(unixFolder_);
}

std::string ScriptedCollector::Log() const { return ReadFileBytes(folder_ + L"\\collector.log"); }

std::vector<std::string> ScriptedCollector::Lines(const wchar_t* file) const {
  return FileLines(folder_ + L"\\" + file);
}

GracefulTlsCollector::GracefulTlsCollector(const std::wstring& name, const std::string& certFile,
                                           const std::string& keyFile, int endAfter)
    : ScriptedCollector(name), certFile_(certFile), keyFile_(keyFile), endAfter_(endAfter) {}

bool GracefulTlsCollector::Start() {
  return Launch(L"graceful", L" \"" + Wide(certFile_) + L"\" \"" + Wide(keyFile_) + L"\" " + std::to_wstring(endAfter_));
}

std::vector<std::string> GracefulTlsCollector::Frames() const {
  std::vector<std::string> frames = Lines(L"received.txt");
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

std::vector<std::string> GracefulTlsCollector::Sessions() const { return Lines(L"sessions.txt"); }

std::vector<std::string> RefusingRelpCollector::Opens() const { return Lines(L"opens.txt"); }

std::vector<std::string> RefusingRelpCollector::Others() const { return Lines(L"others.txt"); }

SilentListener::SilentListener() : socket_(Listening(port_, 8)) {
  if (socket_ != INVALID_SOCKET) thread_ = std::thread([this] { Run(); });
}

SilentListener::~SilentListener() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

// The listening socket and every connection in one select; a connection
// that its peer ended is closed, the others only at the end.
void SilentListener::Run() noexcept {
  std::vector<SOCKET> connections;
  char buffer[65536];
  while (!stop_.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    for (const SOCKET c : connections) FD_SET(c, &readable);
    timeval look{0, 20000};
    if (::select(0, &readable, nullptr, nullptr, &look) <= 0) continue;
    if (FD_ISSET(socket_, &readable) && connections.size() + 1 < FD_SETSIZE) {
      const SOCKET accepted = ::accept(socket_, nullptr, nullptr);
      if (accepted != INVALID_SOCKET) {
        connections.push_back(accepted);
        connections_.fetch_add(1);
      }
    }
    for (size_t i = 0; i < connections.size();) {
      if (!FD_ISSET(connections[i], &readable)) {
        ++i;
        continue;
      }
      const int got = ::recv(connections[i], buffer, sizeof buffer, 0);
      if (got > 0) {
        bytes_.fetch_add(got);
        ++i;
        continue;
      }
      ::closesocket(connections[i]);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const SOCKET c : connections) ::closesocket(c);
}

DeafListener::DeafListener() : socket_(Listening(port_, 4, 4096)) {}

DeafListener::~DeafListener() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

ClosingListener::ClosingListener() : socket_(Listening(port_, 4)) {
  if (socket_ != INVALID_SOCKET) thread_ = std::thread([this] { Run(); });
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
