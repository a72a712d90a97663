// Faults of the network and of Schannel on the collector road, under Wine:
// the core and the Win32 host in this program (no DLL, no registry), the
// socket and SSPI calls of the channels through a table of this test's
// (collector/win32/NetworkCalls.h) that fails the Nth call, or every call
// from the Nth on, of a connection, a handshake and a send, over TCP and
// TLS to rsyslogd (support/Collector.*), N from the first call until a run
// meets no fault. Every run writes lines to a file of its own while the
// fault lasts, then more once it stopped, and checks: each write was quick,
// the file has every line, and every line reached the collector or was
// counted in a `dropped` notice (neither lost unsaid nor sent twice).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "collector/win32/CollectorSender.h"
#include "collector/win32/NetworkCalls.h"
#include "host/win32/Win32Host.h"
#include "logger/Quill.h"
#include "tests/doubles/ForwardingHost.h"
#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Files.h"

namespace quillmark::test {
namespace {

// --- the failing table ---

const char* const kNames[] = {"getaddrinfo", "socket", "ioctlsocket", "connect", "select", "getsockopt",
                              "send", "sendto", "recv", "closesocket", "AcquireCredentialsHandleW",
                              "InitializeSecurityContextW", "QueryContextAttributesW", "EncryptMessage",
                              "DecryptMessage", "ApplyControlToken"};

constexpr int kClose = 9;  // closesocket in kNames

std::mutex g_lock;
int g_count = 0;         // calls since the run began
int g_failAt = -1;       // none
bool g_fromOn = false;   // every call from g_failAt on, not that one alone
int g_failed = 0;        // calls failed in this run
std::vector<int> g_trace;  // which call each was

// Whether this call fails; counts and records it.
bool Fails(int which) {
  const std::lock_guard<std::mutex> hold(g_lock);
  const int n = g_count++;
  g_trace.push_back(which);
  const bool fail = g_failAt >= 0 && (g_fromOn ? n >= g_failAt : n == g_failAt);
  if (fail) ++g_failed;
  return fail;
}

template <typename R>
R Failure() {
  if constexpr (std::is_same_v<R, SECURITY_STATUS>) {
    return SEC_E_INTERNAL_ERROR;
  } else if constexpr (std::is_same_v<R, SOCKET>) {
    ::WSASetLastError(WSAENOBUFS);
    return INVALID_SOCKET;
  } else {
    ::WSASetLastError(WSAECONNRESET);
    return SOCKET_ERROR;  // getaddrinfo's "not 0" too
  }
}

template <auto Member, int Which, typename F>
struct Faulty;
template <auto Member, int Which, typename R, typename... A>
struct Faulty<Member, Which, R(WINAPI*)(A...)> {
  static R WINAPI Call(A... arguments) {
    if (!Fails(Which)) return (SystemNetworkCalls().*Member)(arguments...);
    // A close that fails still lets the socket go: none is left over for
    // the runs after.
    if constexpr (Which == kClose) (SystemNetworkCalls().*Member)(arguments...);
    return Failure<R>();
  }
};

template <typename T>
struct MemberOf;
template <typename F>
struct MemberOf<F NetworkCalls::*> {
  using Type = F;
};

template <auto Member, int Which>
auto Fault() {
  return &Faulty<Member, Which, typename MemberOf<decltype(Member)>::Type>::Call;
}

const NetworkCalls kFaulty{Fault<&NetworkCalls::resolve, 0>(),
                           Fault<&NetworkCalls::open, 1>(),
                           Fault<&NetworkCalls::control, 2>(),
                           Fault<&NetworkCalls::connect, 3>(),
                           Fault<&NetworkCalls::select, 4>(),
                           Fault<&NetworkCalls::option, 5>(),
                           Fault<&NetworkCalls::send, 6>(),
                           Fault<&NetworkCalls::sendTo, 7>(),
                           Fault<&NetworkCalls::receive, 8>(),
                           Fault<&NetworkCalls::close, kClose>(),
                           Fault<&NetworkCalls::acquireCredentials, 10>(),
                           Fault<&NetworkCalls::initializeContext, 11>(),
                           Fault<&NetworkCalls::queryContext, 12>(),
                           Fault<&NetworkCalls::encrypt, 13>(),
                           Fault<&NetworkCalls::decrypt, 14>(),
                           Fault<&NetworkCalls::applyControl, 15>()};

void Arm(int failAt, bool fromOn) {
  const std::lock_guard<std::mutex> hold(g_lock);
  g_count = 0;
  g_failed = 0;
  g_trace.clear();
  g_failAt = failAt;
  g_fromOn = fromOn;
}
// Ends the fault; the calls made while it lasted.
int Disarm() {
  const std::lock_guard<std::mutex> hold(g_lock);
  g_failAt = -1;
  return g_count;
}

// --- a logger of this process that forwards ---

class Forwarding final : public ForwardingHost, public EventRaiser {
 public:
  Forwarding(HostServices& real, const Policy& policy) noexcept : ForwardingHost(real), policy_(policy) {}
  Policy ReadPolicy() override { return policy_; }
  void RaiseEvent(QuillEvent event, int16_t*) override {
    if (event != QuillEvent::SuccessfulWriteToLogFile) ++failures;
  }
  int failures = 0;

 private:
  Policy policy_;
};

Text Narrowed(const std::string& text) { return Text(text.begin(), text.end()); }
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// What one run saw.
struct Outcome {
  int faults = 0;               // calls failed
  int during = 0;               // calls made while the fault lasted
  std::vector<double> writes;   // each write's time, ms
  size_t events = 0;            // this run's lines the collector received
  uint64_t dropped = 0;         // counted in its notices
  size_t others = 0;            // its other messages (header, end)
  bool inOrder = true;          // no line twice, none out of order
  bool fileWhole = false;
};

constexpr int kDuring = 4;  // lines while the fault lasts
constexpr int kAfter = 4;   // and after
constexpr int kLines = kDuring + kAfter;

std::string LineText(int run, int line) { return "run " + std::to_string(run) + " line " + std::to_string(line); }

class CollectorFaultTest : public testing::TestWithParam<std::pair<CollectorTransport, bool>> {
 protected:
  void SetUp() override {
    StartWinsock();
    certificates_ = new TestCertificates;
    // Plain TCP and TLS each to a collector of its own: rsyslog's inputs of
    // one process share their stream driver.
    const bool tls = GetParam().first == CollectorTransport::Tls;
    collector_ = new SyslogCollector(tls ? L"faults-tls" : L"faults-tcp");
    if (tls && certificates_->Ok()) {
      const TestCertificates& c = *certificates_;
      collector_->AddTlsInput(
          TlsInput{c.Unix("server.pem"), c.Unix("server-key.pem"), c.Unix("ca.pem"), "anon", "", ""});
    }
    started_ = collector_->Start();
    ASSERT_TRUE(certificates_->Ok()) << "openssl made no certificates";
    ASSERT_TRUE(started_) << collector_->Log();
    system_ = CurrentNetworkCalls();
    CurrentNetworkCalls() = kFaulty;
  }
  void TearDown() override {
    EndCollectorSenders();
    CurrentNetworkCalls() = system_;
    delete collector_;
    delete certificates_;
  }

  Policy PolicyFor(CollectorTransport transport) const {
    Policy policy;
    policy.forward.transport = transport;
    policy.forward.host = "localhost";  // a name: its lookup is one of the calls
    if (transport == CollectorTransport::Tls) {
      policy.forward.port = collector_->TlsPort();
      policy.forward.tls.caFile = U16(certificates_->Dos("ca.pem"));
    } else {
      policy.forward.port = collector_->TcpPort();
    }
    return policy;
  }

  // Lines while call `failAt` fails (or every call from it on), and more
  // once it stopped; then what reached the collector, up to its `dropped`
  // count.
  Outcome Once(int run, int failAt, bool fromOn, size_t othersExpected) {
    const bool clean = failAt < 0;
    Outcome result;
    const size_t before = collector_->Messages().size();
    const std::wstring log = folder_ / (L"run" + std::to_wstring(run) + L".log");
    Arm(failAt, fromOn);
    {
      Win32Host real(::GetModuleHandleW(nullptr));
      Forwarding host(real, PolicyFor(GetParam().first));
      Quill quill(host, host);
      quill.put_LogFileName(Narrowed(std::string(log.begin(), log.end())));
      LARGE_INTEGER frequency{};
      ::QueryPerformanceFrequency(&frequency);
      const auto write = [&](int line) {
        LARGE_INTEGER start{}, end{};
        ::QueryPerformanceCounter(&start);
        quill.WriteEventToLogFile(Narrowed(LineText(run, line)));
        ::QueryPerformanceCounter(&end);
        result.writes.push_back(1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                static_cast<double>(frequency.QuadPart));
      };
      for (int line = 1; line <= kDuring; ++line) write(line);
      // The sender's attempt and its batch, under the fault.
      FlushCollectorSenders();
      ::Sleep(50);
      result.during = Disarm();
      for (int line = kDuring + 1; line <= kLines; ++line) write(line);
      // The rest, after a new attempt (one in 5 s after a failure).
      const ULONGLONG until = ::GetTickCount64() + 15000;
      for (;;) {
        Count(run, before, result);
        const bool all = clean ? result.events == kLines
                               : result.events + result.dropped + result.others >= kLines + othersExpected;
        if (all || ::GetTickCount64() > until) break;
        ::Sleep(50);
      }
      EXPECT_EQ(host.failures, 0);
    }
    EndCollectorSenders();
    {
      const std::lock_guard<std::mutex> hold(g_lock);
      result.faults = g_failed;
    }
    bool read = false;
    const std::string text = ReadFileBytes(log, &read);
    if (read) {
      size_t at = 0;
      result.fileWhole = true;
      for (int line = 1; line <= kLines && result.fileWhole; ++line) {
        const std::string wanted = LineText(run, line);
        const size_t found = text.find(wanted, at);
        result.fileWhole = found != std::string::npos;
        at = found + wanted.size();
      }
    }
    return result;
  }

  // This run's messages: its lines in order, the others, the dropped counts.
  static void Count(int run, size_t before, Outcome& result) {
    const std::vector<ReceivedMessage> messages = collector_->Messages();
    result.events = 0;
    result.dropped = 0;
    result.others = 0;
    result.inOrder = true;
    int last = 0;
    const std::string marker = " - run " + std::to_string(run) + " line ";  // after the line's time
    for (size_t i = before; i < messages.size(); ++i) {
      const ReceivedMessage& m = messages[i];
      std::smatch match;
      if (m.msgId == "dropped" && std::regex_search(m.structuredData, match, std::regex(R"re(dropped="(\d+)")re"))) {
        result.dropped += std::stoull(match[1]);
      } else if (m.msgId == "event" && m.text.find(marker) != std::string::npos) {
        const int line = std::stoi(m.text.substr(m.text.find(marker) + marker.size()));
        if (line <= last) result.inOrder = false;
        last = line;
        ++result.events;
      } else {
        ++result.others;
      }
    }
  }

  // What the collector has, for a failure's message.
  static std::string Received() {
    std::string text;
    for (const ReceivedMessage& m : collector_->Messages()) text += m.msgId + " [" + m.text + "]\n";
    return text;
  }

  static TestCertificates* certificates_;
  static SyslogCollector* collector_;
  static bool started_;
  NetworkCalls system_{};
  TempFolder folder_;
};

TestCertificates* CollectorFaultTest::certificates_ = nullptr;
SyslogCollector* CollectorFaultTest::collector_ = nullptr;
bool CollectorFaultTest::started_ = false;

std::string Trace() {
  const std::lock_guard<std::mutex> hold(g_lock);
  std::string text;
  for (const int which : g_trace) text += std::string(text.empty() ? "" : " ") + kNames[which];
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The bound of a write: the issue's 10 ms for the median of a run's writes;
// for the slowest, 100 ms, far below what a write that waited on the
// network would take (a connect attempt is 500 ms, a handshake up to 2 s),
// with room for a loaded machine of two cores.
constexpr double kMedianBound = 10;
constexpr double kMaxBound = 100;

TEST_P(CollectorFaultTest, EveryCallFailedInTurnLosesNothingUnsaidAndNeverHoldsAWrite) {
  const bool fromOn = GetParam().second;
  // A run without faults: the calls a connection, a handshake and a send
  // make, and the messages beside the lines.
  const Outcome clean = Once(0, -1, false, 0);
  const std::string trace = Trace();
  std::printf("calls of a clean run: %s\n", trace.c_str());
  ASSERT_EQ(clean.events, static_cast<size_t>(kLines)) << Received() << collector_->Log();
  ASSERT_EQ(clean.dropped, 0u);
  const size_t others = clean.others;
  std::printf("%d calls while a fault lasts\n", clean.during);
  std::vector<double> medians;
  double slowest = 0;
  int runs = 0;
  int faults = 0;
  for (int failAt = 0;; ++failAt) {
    const Outcome r = Once(failAt + 1, failAt, fromOn, others);
    ++runs;
    faults += r.faults;
    const std::string what = "call " + std::to_string(failAt) + (fromOn ? " and on" : " alone") + " failed";
    EXPECT_TRUE(r.fileWhole) << what;
    EXPECT_TRUE(r.inOrder) << what;
    EXPECT_EQ(r.events + r.dropped + r.others, static_cast<size_t>(kLines) + others)
        << what << ": " << r.events << " lines received, " << r.dropped << " counted as dropped, " << r.others
        << " others of " << others;
    medians.push_back(Median(r.writes));
    EXPECT_LE(medians.back(), kMedianBound) << what;
    const double most = *std::max_element(r.writes.begin(), r.writes.end());
    EXPECT_LE(most, kMaxBound) << what;
    slowest = std::max(slowest, most);
    std::printf("%s: %d faults, %zu received, %llu dropped, slowest write %.2f ms\n", what.c_str(), r.faults,
                r.events, static_cast<unsigned long long>(r.dropped), most);
    // Past the last call of the run; never before the calls the clean run
    // made while a fault would have lasted (a loaded machine may make a
    // run slower, never the loop shorter).
    if (r.faults == 0 && failAt >= clean.during) break;
  }
  std::printf("%d runs, %d calls failed, slowest write %.2f ms, the median run's median %.2f ms\n", runs, faults,
              slowest, Median(medians));
}

INSTANTIATE_TEST_SUITE_P(Transports, CollectorFaultTest,
                         testing::Values(std::make_pair(CollectorTransport::Tcp, false),
                                         std::make_pair(CollectorTransport::Tcp, true),
                                         std::make_pair(CollectorTransport::Tls, false),
                                         std::make_pair(CollectorTransport::Tls, true)),
                         [](const auto& param) {
                           return std::string(param.param.first == CollectorTransport::Tls ? "Tls" : "Tcp") +
                                  (param.param.second ? "FromTheNthOn" : "TheNthAlone");
                         });

}  // namespace
}  // namespace quillmark::test
