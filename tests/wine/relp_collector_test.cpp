// The RELP collectors of tests/wine/support as the product's cases use them,
// from the Windows side, with no product: rsyslogd's imrelp inputs taking a
// session written here by hand (plain; TLS inputs are proven by the native
// relp_collector test), a SIGKILL and a start at the same ports, the
// collector that refuses every open with 500, and the listener that reads
// and never answers.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

// A connection to 127.0.0.1 that waits `milliseconds` at most for each read.
class Connection {
 public:
  explicit Connection(unsigned short port, DWORD milliseconds = 5000) {
    StartWinsock();
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~Connection() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Ok() const noexcept { return socket_ != INVALID_SOCKET; }

  bool Send(const std::string& bytes) {
    return ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
  }

  // The data of the next frame when it is a reply ("rsp") numbered `txnr`;
  // "(none)" when the connection ended or nothing came in time, "(not a
  // reply)" for anything else.
  std::string Reply(unsigned txnr) {
    // TXNR SP rsp SP DATALEN, then LF when DATALEN is 0, else SP DATA LF.
    const std::string head = std::to_string(txnr) + " rsp ";
    size_t after = std::string::npos;
    while ((after = pending_.find_first_of(" \n", head.size())) == std::string::npos) {
      if (pending_.size() > head.size() + 9) return "(not a reply)";
      if (!Read()) return "(none)";
    }
    if (pending_.compare(0, head.size(), head) != 0 || after == head.size() ||
        pending_.find_first_not_of("0123456789", head.size()) != after) {
      return "(not a reply)";
    }
    const size_t length = std::stoul(pending_.substr(head.size(), after - head.size()));
    if ((length == 0) != (pending_[after] == '\n')) return "(not a reply)";
    const size_t end = length == 0 ? after : after + 1 + length;
    while (pending_.size() <= end) {
      if (!Read()) return "(none)";
    }
    if (pending_[end] != '\n') return "(not a reply)";
    const std::string data = length == 0 ? std::string() : pending_.substr(after + 1, length);
    pending_.erase(0, end + 1);
    return data;
  }

 private:
  bool Read() {
    char buffer[4096];
    const int got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

std::string Frame(unsigned txnr, const std::string& command, const std::string& data) {
  return std::to_string(txnr) + " " + command + " " + std::to_string(data.size()) + (data.empty() ? "" : " ") + data +
         "\n";
}

const std::string kOffers = "relp_version=0\nrelp_software=relp-collector-test\ncommands=syslog";

std::string Message(const std::string& text) {
  return "<14>1 2026-12-22T09:48:22.125+01:00 relp-fixture Quillmark 4242 event [quillmark@32473 file=\"C:\\\\Logs\\\\app.log\"] " +
         text;
}

// The status and text of the replies to open and to one syslog frame.
std::vector<std::string> OneSession(unsigned short port, const std::string& text) {
  Connection connection(port);
  if (!connection.Ok()) return {"(no connection)"};
  std::vector<std::string> replies;
  connection.Send(Frame(1, "open", kOffers));
  const std::string opened = connection.Reply(1);
  replies.push_back(opened.substr(0, opened.find('\n')));
  if (opened.rfind("200 ", 0) != 0) return replies;
  connection.Send(Frame(2, "syslog", Message(text)));
  replies.push_back(connection.Reply(2));
  connection.Send(Frame(3, "close", ""));
  replies.push_back(connection.Reply(3));
  return replies;
}

TEST(RelpCollectorTest, PlainInputsAcknowledgeAndWriteEveryFieldAndComeBackAfterAKill) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << "openssl made no certificates";
  SyslogCollector collector(L"relp-fixture");
  const unsigned short plain = collector.AddRelpInput(RelpInput{});
  const unsigned short tls = collector.AddRelpInput(RelpInput{certificates.Unix("server.pem"),
                                                              certificates.Unix("server-key.pem"),
                                                              certificates.Unix("ca.pem"), "certvalid", "", ""});
  EXPECT_EQ(collector.RelpPort(0), plain);
  EXPECT_EQ(collector.RelpPort(1), tls);
  EXPECT_EQ(collector.RelpAddress(0), L"relp://127.0.0.1:" + std::to_wstring(plain));
  EXPECT_EQ(collector.RelpAddress(1), L"relps://localhost:" + std::to_wstring(tls));
  ASSERT_TRUE(collector.Start()) << collector.Log();  // every port listens, the TLS input's too

  const std::vector<std::string> ok = {"200 OK", "200 OK", ""};
  EXPECT_EQ(OneSession(plain, "before the kill"), ok) << collector.Log();
  std::vector<ReceivedMessage> messages = collector.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u) << collector.Log();
  EXPECT_EQ(messages[0].severity, 6);
  EXPECT_EQ(messages[0].facility, 1);
  EXPECT_EQ(messages[0].hostName, "relp-fixture");
  EXPECT_EQ(messages[0].appName, "Quillmark");
  EXPECT_EQ(messages[0].procId, "4242");
  EXPECT_EQ(messages[0].msgId, "event");
  EXPECT_EQ(messages[0].timeStamp, "2026-12-22T09:48:22.125+01:00");
  EXPECT_EQ(messages[0].structuredData, "[quillmark@32473 file=\"C:\\\\Logs\\\\app.log\"]");
  EXPECT_EQ(messages[0].text, "before the kill");

  // A session left open across the kill, as a sender's would be.
  Connection held(plain);
  ASSERT_TRUE(held.Send(Frame(1, "open", kOffers)));
  ASSERT_EQ(held.Reply(1).substr(0, 6), "200 OK");
  ASSERT_TRUE(collector.Kill());
  // Ended with nothing sent: a stop would have sent "0 serverclose 0" first.
  EXPECT_EQ(held.Reply(2), "(none)") << "the killed collector's connection ended without a word";
  EXPECT_FALSE(collector.Kill()) << "nothing left to kill";
  const ULONGLONG started = ::GetTickCount64();
  ASSERT_TRUE(collector.Start()) << collector.Log();
  std::printf("[figures] RELP collector listening again %llu ms after its SIGKILL (both inputs)\n",
              static_cast<unsigned long long>(::GetTickCount64() - started));
  EXPECT_EQ(OneSession(plain, "after the kill"), ok) << collector.Log();
  messages = collector.WaitForMessages(2);
  ASSERT_EQ(messages.size(), 2u) << collector.Log();
  EXPECT_EQ(messages[0].text, "before the kill");
  EXPECT_EQ(messages[1].text, "after the kill");
}

TEST(RelpCollectorTest, TheRefusingCollectorAnswersEachOpenWith500AndListsThem) {
  RefusingRelpCollector collector(L"relp-refusing");
  ASSERT_TRUE(collector.Start()) << collector.Log();
  EXPECT_EQ(collector.Address(), L"relp://127.0.0.1:" + std::to_wstring(collector.Port()));
  for (int session = 0; session < 2; ++session) {
    EXPECT_EQ(OneSession(collector.Port(), "refused"), std::vector<std::string>{"500 refused by the test's collector"});
  }
  {
    Connection other(collector.Port());
    other.Send(Frame(1, "syslog", Message("no open first")));
    EXPECT_EQ(other.Reply(1), "(none)");
  }
  const std::string offers = "relp_version=0\\nrelp_software=relp-collector-test\\ncommands=syslog";
  EXPECT_EQ(collector.Opens(), (std::vector<std::string>{offers, offers})) << collector.Log();
  EXPECT_EQ(collector.Others(), std::vector<std::string>{"syslog"}) << collector.Log();
}

TEST(RelpCollectorTest, TheSilentListenerReadsEverythingAndNeverAnswers) {
  SilentListener listener;
  ASSERT_TRUE(listener.Ok());
  Connection connection(listener.Port(), 500);
  ASSERT_TRUE(connection.Ok());
  const std::string open = Frame(1, "open", kOffers);
  ASSERT_TRUE(connection.Send(open));
  EXPECT_EQ(connection.Reply(1), "(none)");
  for (int waited = 0; waited < 5000 && listener.Bytes() < static_cast<long long>(open.size()); waited += 20) {
    ::Sleep(20);
  }
  EXPECT_EQ(listener.Bytes(), static_cast<long long>(open.size()));
  EXPECT_EQ(listener.Connections(), 1);
}

}  // namespace
}  // namespace quillmark::test
