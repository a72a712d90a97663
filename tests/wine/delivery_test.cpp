// Nothing lost at the collector: acknowledged delivery over RELP (rsyslog's
// imrelp, plain and over TLS) and the backlog on disk (ForwardBacklog), with
// the real Quillmark.dll under Wine against a real rsyslogd started by the
// test on 127.0.0.1 and stopped by its process id (support/Collector.*).
// Short scripts while the collector is down; a bound that holds and a drop
// count that is exact; eight processes on one backlog; a collector killed
// with SIGKILL in the middle of a run; every kind of damaged backlog; a
// collector that does not speak RELP.
//
// The program is also its own writer process (--delivery-writer). Every
// process of the session reads the policy: this program runs alone.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/DebugOutput.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::test {
namespace {

// --delivery-writer LOG TAG COUNT [SIZE [PAUSE_US]]: COUNT lines "TAG N"
// (padded with 'p' to SIZE characters), a pause of PAUSE_US microseconds
// after each, then the last release. Exits 0 when every write succeeded.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() < 4 || arguments[0] != L"--delivery-writer") return 0;
  const int count = std::stoi(arguments[3]);
  const size_t size = arguments.size() > 4 ? std::stoul(arguments[4]) : 0;
  const unsigned pause = arguments.size() > 5 ? std::stoul(arguments[5]) : 0;
  bool ok = true;
  {
    Apartment apartment;
    ComPtr<_Quill> quill = CreateQuill();
    if (!quill) ::ExitProcess(1);
    Bstr log(arguments[1]);
    quill->put_LogFileName(log.get());
    // One log whatever the run's length: a new log's header would be one
    // message more.
    quill->put_MaximumLogFileSize(100000000);
    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency(&frequency);
    for (int n = 1; n <= count; ++n) {
      std::wstring text = arguments[2] + L" " + std::to_wstring(n);
      if (text.size() < size) text += L" " + std::wstring(size - text.size() - 1, L'p');
      Bstr data(text);
      ok = SUCCEEDED(quill->WriteEventToLogFile(data.InOut())) && ok;
      if (pause == 0) continue;
      ::QueryPerformanceCounter(&start);
      do {
        ::QueryPerformanceCounter(&now);
      } while (1e6 * double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart) < pause);
    }
  }  // the last release: what is undelivered goes, or to the backlog
  ::ExitProcess(ok ? 0 : 2);
}

const int kWriterChecked = RunWriterIfAsked();

// The user's local application data, where the backlogs are.
std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// The backlog folder of a collector at 127.0.0.1 or localhost.
std::wstring BacklogOf(const std::wstring& forward) {
  const size_t scheme = forward.find(L"://");
  const size_t colon = forward.rfind(L':');
  return LocalAppData() + L"\\Quillmark\\Backlog\\" + forward.substr(0, scheme) + L"_" +
         forward.substr(scheme + 3, colon - scheme - 3) + L"_" + forward.substr(colon + 1);
}

struct FolderEntry {
  std::wstring name;
  uint64_t size = 0;
};
std::vector<FolderEntry> Entries(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return entries;
}
// The segments and the state: what the bound counts.
uint64_t BacklogBytes(const std::wstring& folder) {
  uint64_t bytes = 0;
  for (const FolderEntry& entry : Entries(folder)) {
    const bool counted = entry.name == L"state" || (entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == L".seg");
    if (counted) bytes += entry.size;
  }
  return bytes;
}
std::vector<std::wstring> Segments(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const FolderEntry& entry : Entries(folder)) {
    if (entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == L".seg") names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t DroppedCount(const ReceivedMessage& message) {
  std::smatch match;
  if (message.msgId != "dropped" ||
      !std::regex_search(message.structuredData, match, std::regex(R"re(dropped="(\d+)")re"))) {
    return 0;
  }
  return std::stoull(match[1]);
}

// What the collector has of ours: the event lines of one tag ("TAG N" as N,
// in the order received), the header lines, the drop counts told.
struct Received {
  std::vector<int> lines;
  int headers = 0;
  uint64_t dropped = 0;
  int notices = 0;
};
Received Of(const std::vector<ReceivedMessage>& messages, const std::string& tag) {
  Received received;
  const std::regex line(" - " + tag + " (\\d+)( |$)");
  for (const ReceivedMessage& m : messages) {
    if (m.appName != "Quillmark") continue;
    if (m.msgId == "dropped") {
      received.dropped += DroppedCount(m);
      ++received.notices;
      continue;
    }
    std::smatch match;
    if (m.msgId == "event" && std::regex_search(m.text, match, line)) received.lines.push_back(std::stoi(match[1]));
    // The header of the tag's own log (named TAG.log).
    if (m.msgId == "header" && m.structuredData.find("\\\\" + tag + ".log\"") != std::string::npos) ++received.headers;
  }
  return received;
}

// Each of 1..count once, in order; a repeat after a break is counted, not
// listed.
struct Judged {
  std::string someMissing;  // the first ten missing, for a failure's message
  int missing = 0;
  int repeats = 0;
  int outOfOrder = 0;
};
Judged Judge(const std::vector<int>& lines, int first, int last) {
  Judged judged;
  std::set<int> seen;
  int highest = first - 1;
  for (const int n : lines) {
    if (!seen.insert(n).second) {
      ++judged.repeats;
      continue;
    }
    if (n < highest) ++judged.outOfOrder;
    highest = std::max(highest, n);
  }
  for (int n = first; n <= last; ++n) {
    if (seen.count(n) != 0) continue;
    if (judged.missing++ < 10) judged.someMissing += (judged.someMissing.empty() ? "" : " ") + std::to_string(n);
  }
  return judged;
}

// The short script: five lines, then its end (the last release).
const wchar_t kShortScript[] =
    L"On Error Resume Next\r\n"
    L"Set q = CreateObject(\"Quillmark.Quill\")\r\n"
    L"If Err.Number <> 0 Then WScript.Quit 11\r\n"
    L"q.LogFileName = WScript.Arguments(0)\r\n"
    L"For i = 1 To 5\r\n"
    L"  q.WriteEventToLogFile WScript.Arguments(1) & \" \" & ((WScript.Arguments(2) - 1) * 5 + i)\r\n"
    L"  If Err.Number <> 0 Then WScript.Quit 12\r\n"
    L"Next\r\n";

class DeliveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(apartment.Result());
    ASSERT_TRUE(certificates_->Ok()) << "openssl made no certificates";
    ASSERT_FALSE(LocalAppData().empty());
    ASSERT_TRUE(WriteFileBytes(folder / L"short.vbs", Ansi(kShortScript)));
  }
  static TlsInput Server() {
    return TlsInput{certificates_->Unix("server.pem"), certificates_->Unix("server-key.pem"),
                    certificates_->Unix("ca.pem"), "anon", "", ""};
  }
  // Forward to `forward`, with a backlog of `megabytes` (0: none).
  void ForwardTo(const std::wstring& forward, DWORD megabytes) {
    policy.Clear();
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", forward);
    if (forward.find(L"tls://") == 0 || forward.find(L"relps://") == 0) {
      policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", certificates_->Dos("ca.pem"));
    }
    if (megabytes != 0) policy.SetNumber(PolicyKey::MachinePolicy, L"ForwardBacklog", megabytes);
    RemoveTree(BacklogOf(forward));
  }
  // Runs writer processes at once and expects each to end with 0.
  void RunWriters(const std::vector<std::wstring>& argumentLines) {
    std::vector<UniqueHandle> writers;
    for (const std::wstring& arguments : argumentLines) {
      writers.push_back(StartSelf(L"--delivery-writer " + arguments));
      ASSERT_TRUE(writers.back());
    }
    for (auto& writer : writers) EXPECT_EQ(WaitForExit(writer, 180000), 0u);
  }
  std::wstring Writer(const std::wstring& log, const std::wstring& tag, int count, int size = 0, int pause = 0) {
    return L"\"" + (folder / log) + L"\" " + tag + L" " + std::to_wstring(count) + L" " + std::to_wstring(size) +
           L" " + std::to_wstring(pause);
  }
  // Runs short scripts ten at a time, numbered from `first`. Now and then
  // under load Wine's cscript ends with 0 before the script's first line
  // has run, saying nothing: a script whose log is not there never ran, and
  // is run again (twice at most).
  void RunScripts(const std::wstring& tag, int first, int count) {
    std::vector<int> due;
    for (int n = first; n < first + count; ++n) due.push_back(n);
    for (int round = 0; round < 3 && !due.empty(); ++round) {
      std::vector<int> again;
      for (size_t from = 0; from < due.size(); from += 10) {
        std::vector<std::pair<int, UniqueHandle>> scripts;
        for (size_t i = from; i < due.size() && i < from + 10; ++i) {
          const int n = due[i];
          const std::wstring command = L"cscript.exe //nologo \"" + (folder / L"short.vbs") + L"\" \"" + Log(tag, n) +
                                       L"\" " + tag + L" " + std::to_wstring(n);
          // Under a loaded 64-bit Wine a process now and then is not made
          // at the first try: it is asked for again.
          UniqueHandle script = StartProcess(command);
          for (int retry = 0; retry < 3 && !script; ++retry) {
            ::Sleep(200);
            script = StartProcess(command);
          }
          ASSERT_TRUE(script);
          scripts.emplace_back(n, std::move(script));
        }
        for (auto& [n, script] : scripts) {
          EXPECT_EQ(WaitForExit(script, 60000), 0u);
          if (round < 2 && ReadFileBytes(Log(tag, n)).empty()) again.push_back(n);
        }
      }
      if (!again.empty()) std::printf("%zu scripts that cscript did not run, run again\n", again.size());
      due = std::move(again);
    }
  }
  std::wstring Log(const std::wstring& tag, int n) const { return folder / (tag + std::to_wstring(n) + L".log"); }
  static std::vector<ReceivedMessage> WaitFor(const SyslogCollector& collector, const std::string& tag,
                                              size_t lines, DWORD milliseconds = 60000) {
    const ULONGLONG until = ::GetTickCount64() + milliseconds;
    std::vector<ReceivedMessage> messages = collector.Messages();
    while (Of(messages, tag).lines.size() < lines && ::GetTickCount64() < until) {
      ::Sleep(50);
      messages = collector.Messages();
    }
    return messages;
  }

  static TestCertificates* certificates_;
  Apartment apartment;
  PolicyValues policy;
  TempFolder folder;
};
TestCertificates* DeliveryTest::certificates_ = nullptr;

// The collector is down while 50 short scripts each write five lines and
// end; then it is up, and the next script delivers all 250 first, over
// every stream transport with a backlog. Without one they are lost, as
// they always were.
TEST_F(DeliveryTest, ShortScriptsDuringAnOutageArriveWithTheNextScript) {
  // Each case its own collector, never started before its outage: nothing
  // listens at its ports meanwhile (a collector being stopped may still
  // take a connection's bytes, and lose them).
  const auto over = [](SyslogCollector& collector, int transport) {
    return transport == 0 ? collector.TcpAddress() : transport == 1 ? collector.TlsAddress() : collector.RelpAddress();
  };
  const struct {
    const char* what;
    int transport;  // 0 TCP, 1 TLS, 2 RELP
    DWORD backlog;
  } cases[] = {
      {"TCP", 0, 1},
      {"TLS", 1, 1},
      {"RELP", 2, 1},
      {"TCP without a backlog", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyslogCollector collector(L"outage");
    collector.AddTlsInput(Server());
    collector.AddRelpInput(RelpInput{});
    const std::wstring forward = over(collector, c.transport);
    const std::wstring tag = L"s" + std::to_wstring(&c - cases);
    const std::string tagA = Ansi(tag);
    ForwardTo(forward, c.backlog);
    RunScripts(tag, 1, 50);
    if (c.backlog != 0) {
      EXPECT_FALSE(Segments(BacklogOf(forward)).empty()) << "the backlog holds them";
    }
    ASSERT_TRUE(collector.Start()) << collector.Log();
    RunScripts(tag, 51, 1);
    const std::vector<ReceivedMessage> messages = WaitFor(collector, tagA, c.backlog != 0 ? 255 : 5, 30000);
    const Received received = Of(messages, tagA);
    const Judged judged = Judge(received.lines, 1, 255);
    std::printf("[figures] %s: %zu of 255 lines arrived, %d repeated\n", c.what, received.lines.size(),
                judged.repeats);
    if (c.backlog == 0) {
      EXPECT_EQ(Judge(received.lines, 1, 250).missing, 250) << "without a backlog, lost as before";
      EXPECT_EQ(Judge(received.lines, 251, 255).missing, 0);
      continue;
    }
    EXPECT_EQ(judged.missing, 0) << "missing: " << judged.someMissing;
    EXPECT_EQ(judged.repeats, 0);
    // The next script's own lines come after what waited.
    ASSERT_FALSE(received.lines.empty());
    EXPECT_GE(received.lines.back(), 251);
    EXPECT_EQ(received.dropped, 0u);
    EXPECT_TRUE(Segments(BacklogOf(forward)).empty()) << "delivered, the backlog is empty";
  }
}

// A bound of 1 MB and 5 MB of lines while the collector is down: the
// backlog never holds more than its bound, the newest lines are kept, and
// the notice counts exactly what was dropped.
TEST_F(DeliveryTest, TheBoundHoldsAndTheNoticeCountsExactlyWhatWasDropped) {
  SyslogCollector collector(L"bound");
  const std::wstring forward = collector.TcpAddress();
  ForwardTo(forward, 1);
  const std::wstring backlog = BacklogOf(forward);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> most{0};
  std::thread watcher([&] {
    while (!done.load()) {
      most.store(std::max(most.load(), BacklogBytes(backlog)));
      ::Sleep(5);
    }
  });
  RunWriters({Writer(L"b.log", L"b", 5000, 1000)});
  done.store(true);
  watcher.join();
  most.store(std::max(most.load(), BacklogBytes(backlog)));
  std::printf("[figures] 5 MB of lines against a 1 MB backlog: at most %llu bytes on disk\n",
              static_cast<unsigned long long>(most.load()));
  EXPECT_LE(most.load(), 1024u * 1024u);
  EXPECT_GT(most.load(), 512u * 1024u) << "the backlog was used";

  ASSERT_TRUE(collector.Start()) << collector.Log();
  RunWriters({Writer(L"bound-next.log", L"n", 1)});
  std::vector<ReceivedMessage> messages = WaitFor(collector, "n", 1, 30000);
  const Received received = Of(messages, "b");
  // Every message of the writer (its header and 5,000 lines) arrived or was
  // counted, once.
  std::printf("[figures] after the outage: %zu lines, %d header, %llu counted as dropped in %d notices\n",
              received.lines.size(), received.headers, static_cast<unsigned long long>(received.dropped),
              received.notices);
  EXPECT_EQ(received.lines.size() + static_cast<size_t>(received.headers) + received.dropped, 5001u);
  EXPECT_GE(received.notices, 1);
  const Judged judged = Judge(received.lines, 5001 - static_cast<int>(received.lines.size()), 5000);
  EXPECT_EQ(judged.missing, 0) << "the newest are kept, without a hole";
  EXPECT_EQ(judged.repeats, 0);
  EXPECT_EQ(judged.outOfOrder, 0);
}

// Eight processes start at once on a backlog that another left: each of its
// messages arrives exactly once, over TCP and over TLS.
TEST_F(DeliveryTest, EightProcessesOnOneBacklogSendEachMessageOnce) {
  const struct {
    const char* what;
    bool tls;
  } cases[] = {{"TCP", false}, {"TLS", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyslogCollector collector(L"eight");  // not started before its outage
    collector.AddTlsInput(Server());
    const std::wstring forward = c.tls ? collector.TlsAddress() : collector.TcpAddress();
    const std::wstring tag = L"e" + std::to_wstring(&c - cases);
    ForwardTo(forward, 16);
    RunWriters({Writer(L"seed" + tag + L".log", tag, 3000)});
    ASSERT_FALSE(Segments(BacklogOf(forward)).empty());
    ASSERT_TRUE(collector.Start()) << collector.Log();
    std::vector<std::wstring> eight;
    for (int p = 1; p <= 8; ++p) eight.push_back(Writer(L"next" + tag + std::to_wstring(p) + L".log", tag + L"x", 1));
    RunWriters(eight);
    const std::vector<ReceivedMessage> messages = WaitFor(collector, Ansi(tag), 3000, 30000);
    ::Sleep(500);  // a second copy would come now
    const Received received = Of(collector.Messages(), Ansi(tag));
    const Judged judged = Judge(received.lines, 1, 3000);
    std::printf("[figures] 8 processes on a backlog of 3,000 over %s: %zu received, %d repeated\n", c.what,
                received.lines.size(), judged.repeats);
    EXPECT_EQ(judged.missing, 0);
    EXPECT_EQ(judged.repeats, 0);
    EXPECT_EQ(judged.outOfOrder, 0);
    EXPECT_EQ(Of(messages, Ansi(tag + L"x")).lines.size(), 8u);
  }
}

// rsyslogd killed with SIGKILL in the middle of a run over RELP and
// started again: every line arrives, in order; only what was in flight
// (one window at most) may come twice.
TEST_F(DeliveryTest, ACollectorKilledMidRunLosesNothingOverRelp) {
  DebugOutputListener debug;
  SyslogCollector collector(L"killed");
  collector.AddRelpInput(RelpInput{});
  RelpInput tls;
  tls.certFile = certificates_->Unix("server.pem");
  tls.keyFile = certificates_->Unix("server-key.pem");
  tls.caFile = certificates_->Unix("ca.pem");
  collector.AddRelpInput(tls);
  // librelp with GnuTLS wants a client certificate; with OpenSSL it takes
  // a client without one, as the component is here.
  collector.SetRelpTlsLibrary("openssl");
  const struct {
    const char* what;
    std::wstring forward;
  } cases[] = {{"RELP", collector.RelpAddress(0)}, {"RELP over TLS", collector.RelpAddress(1)}};
  ASSERT_TRUE(collector.Start()) << collector.Log();
  ASSERT_TRUE(debug.Listening());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "k" + std::to_string(&c - cases);
    ForwardTo(c.forward, 16);
    UniqueHandle writer = StartSelf(L"--delivery-writer " + Writer(L"killed" + std::to_wstring(&c - cases) + L".log",
                                                                   std::wstring(tag.begin(), tag.end()), 10000, 0, 300));
    ASSERT_TRUE(writer);
    const ULONGLONG until = ::GetTickCount64() + 60000;
    while (Of(collector.Messages(), tag).lines.size() < 3000 && ::GetTickCount64() < until) ::Sleep(10);
    ASSERT_TRUE(collector.Kill());
    ASSERT_TRUE(collector.Start()) << collector.Log();
    EXPECT_EQ(WaitForExit(writer, 180000), 0u);
    // What the writer's end left in the backlog goes with the next hosts
    // (a host that lives a second, as many as it takes).
    for (int round = 0; round < 30 && Of(collector.Messages(), tag).lines.size() < 10000; ++round) {
      RunWriters({Writer(L"killed-next.log", L"after", 20, 0, 50000)});
    }
    WaitFor(collector, tag, 10000, 10000);
    const Received received = Of(collector.Messages(), tag);
    const Judged judged = Judge(received.lines, 1, 10000);
    std::printf("[figures] rsyslogd killed mid-run over %s: %zu received, %d repeated, %d missing\n", c.what,
                received.lines.size(), judged.repeats, judged.missing);
    std::string told;
    for (const std::string& text : debug.AllMessages()) told += text.find("Quillmark") != std::string::npos ? text : "";
    EXPECT_EQ(judged.missing, 0) << told << collector.Log();
    EXPECT_LE(judged.repeats, 128) << "one window at most";
    EXPECT_EQ(judged.outOfOrder, 0);
    EXPECT_EQ(received.dropped, 0u);
  }
}

// A backlog damaged in every way: the next host neither crashes nor hangs;
// what can be read is delivered, the rest is counted as dropped, and it is
// told once.
TEST_F(DeliveryTest, ADamagedBacklogDeliversWhatCanBeReadAndCountsTheRest) {
  DebugOutputListener debug;
  ASSERT_TRUE(debug.Listening());
  const auto cut = [](const std::wstring& file, size_t size) {
    std::string bytes = ReadFileBytes(file);
    bytes.resize(std::min(bytes.size(), size));
    return WriteFileBytes(file, bytes);
  };
  const auto patch = [](const std::wstring& file, size_t at, const std::string& with) {
    std::string bytes = ReadFileBytes(file);
    if (at + with.size() > bytes.size()) return false;
    bytes.replace(at, with.size(), with);
    return WriteFileBytes(file, bytes);
  };
  const struct {
    const char* what;
    std::function<bool(const std::wstring& segment)> damage;
    bool someRead;      // some of the 21 messages can still be read
    const char* told;   // in the debugger's output, once
  } cases[] = {
      {"truncated in the middle of a message", [&](const std::wstring& s) { return cut(s, ReadFileBytes(s).size() - 20); },
       true, "holds damaged records"},
      {"garbage over records", [&](const std::wstring& s) { return patch(s, 400, std::string(300, 'x')); }, true,
       "holds damaged records"},
      {"zero length", [&](const std::wstring& s) { return cut(s, 0); }, false, "holds damaged records"},
      {"a length field beyond the file", [&](const std::wstring& s) { return patch(s, 24 + 4, std::string("\xff\xff\xff\x7f", 4)); },
       true, "holds damaged records"},
      {"filled with garbage", [&](const std::wstring& s) { return WriteFileBytes(s, std::string(5000, '\x5a')); }, false,
       "holds damaged records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring tag = L"d" + std::to_wstring(&c - cases);
    const std::string tagA = Ansi(tag);
    SyslogCollector collector(L"damaged");  // not started before its outage
    const std::wstring forward = collector.TcpAddress();
    const std::wstring backlog = BacklogOf(forward);
    ForwardTo(forward, 1);
    RunWriters({Writer(tag + L".log", tag, 20)});
    const std::vector<std::wstring> segments = Segments(backlog);
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_TRUE(c.damage(backlog + L"\\" + segments[0]));
    ASSERT_TRUE(collector.Start()) << collector.Log();
    debug.Clear();
    RunWriters({Writer(tag + L"-next.log", tag + L"n", 1)});
    const std::vector<ReceivedMessage> messages = WaitFor(collector, tagA + "n", 1, 30000);
    const Received received = Of(messages, tagA);
    EXPECT_EQ(Judge(received.lines, 1, 20).repeats, 0);
    EXPECT_EQ(Judge(received.lines, 1, 20).outOfOrder, 0);
    EXPECT_GE(received.dropped, 1u) << "what could not be read is counted";
    if (c.someRead) {
      EXPECT_FALSE(received.lines.empty());
    }
    EXPECT_LE(received.lines.size() + static_cast<size_t>(received.headers), 21u);
    int told = 0;
    for (const std::string& text : debug.AllMessages()) told += text.find(c.told) != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1) << "told once";
    EXPECT_TRUE(Segments(backlog).empty()) << "what was read is done with";
  }
}

// What is no segment at all in the backlog: a folder in a segment's place,
// a segment that is read-only. Nothing breaks; the lines around go.
TEST_F(DeliveryTest, AFolderInASegmentsPlaceOrAReadOnlySegmentBreaksNothing) {
  SyslogCollector collector(L"odd");
  const std::wstring forward = collector.TcpAddress();
  const std::wstring backlog = BacklogOf(forward);
  ForwardTo(forward, 1);
  RunWriters({Writer(L"odd1.log", L"o1", 10)});
  const std::vector<std::wstring> first = Segments(backlog);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(::SetFileAttributesW((backlog + L"\\" + first[0]).c_str(), FILE_ATTRIBUTE_READONLY));
  RunWriters({Writer(L"odd2.log", L"o2", 10)});
  std::vector<std::wstring> both = Segments(backlog);
  ASSERT_EQ(both.size(), 2u);
  // A folder where the next segment would be read: it is passed by.
  const std::wstring odd = backlog + L"\\" + both[1];
  ASSERT_TRUE(::DeleteFileW(odd.c_str()));
  ASSERT_TRUE(::CreateDirectoryW(odd.c_str(), nullptr));
  ASSERT_TRUE(collector.Start()) << collector.Log();
  RunWriters({Writer(L"odd3.log", L"o3", 1)});
  const std::vector<ReceivedMessage> messages = WaitFor(collector, "o3", 1, 30000);
  EXPECT_EQ(Judge(Of(messages, "o1").lines, 1, 10).missing, 0) << "the read-only segment was delivered";
  EXPECT_EQ(Of(messages, "o3").lines.size(), 1u);
  ::RemoveDirectoryW(odd.c_str());
}

// A collector that does not speak RELP: a plain syslog listener (it reads
// our open as a message and says nothing) and a server that answers open
// with 500. Told as a collector that does not take RELP, once; the lines
// wait in the backlog.
TEST_F(DeliveryTest, ACollectorThatRefusesRelpIsToldAndItsLinesWaitInTheBacklog) {
  DebugOutputListener debug;
  ASSERT_TRUE(debug.Listening());
  SyslogCollector plain(L"plain");
  ASSERT_TRUE(plain.Start()) << plain.Log();
  RefusingRelpCollector refusing(L"refusing");
  ASSERT_TRUE(refusing.Start()) << refusing.Log();
  const struct {
    const char* what;
    std::wstring forward;
    const char* told;
  } cases[] = {
      {"a plain TCP listener", L"relp://127.0.0.1:" + std::to_wstring(plain.TcpPort()), "(no reply to open)"},
      {"open answered 500", refusing.Address(), "(open answered 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardTo(c.forward, 1);
    debug.Clear();
    // Long enough for the 2 s that a silent listener gets to answer.
    RunWriters({Writer(L"refused.log", L"r", 5, 0, 600000)});
    int told = 0;
    for (const std::string& text : debug.AllMessages()) {
      if (text.find("does not take RELP " + std::string(c.told)) != std::string::npos) ++told;
    }
    EXPECT_EQ(told, 1) << "told once";
    EXPECT_FALSE(Segments(BacklogOf(c.forward)).empty()) << "the lines wait in the backlog";
  }
  EXPECT_GE(refusing.Opens().size(), 1u);
}

// The backlog on a full disk (the tiny drive, as the hosts' local
// application data): no host fails, hangs or crashes; what the disk did not
// take is told once per process, and nothing arrives twice.
TEST_F(DeliveryTest, AFullDiskOnTheTinyDriveFailsNoHost) {
  const std::wstring root = TinyDriveRoot();
  if (root.empty()) GTEST_SKIP() << "no tiny drive: the fixture could not mount a tmpfs (mounting refused?)";
  EmptyFolder(root);
  DebugOutputListener debug;
  ASSERT_TRUE(debug.Listening());
  SyslogCollector collector(L"full");
  const std::wstring forward = collector.TcpAddress();
  ForwardTo(forward, 16);
  const std::wstring saved = LocalAppData();
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", (root + L"appdata").c_str()));
  ASSERT_TRUE(::CreateDirectoryW((root + L"appdata").c_str(), nullptr));
  // About 500 KB of lines against 64 KiB; then one host more, still down.
  RunWriters({Writer(L"full1.log", L"f", 2000)});
  RunWriters({Writer(L"full2.log", L"g", 20)});
  int told = 0;
  for (const std::string& text : debug.AllMessages()) told += text.find(") cannot be written") != std::string::npos ? 1 : 0;
  EXPECT_EQ(told, 1) << "told once by the host whose lines the disk did not take";
  ASSERT_TRUE(collector.Start()) << collector.Log();
  RunWriters({Writer(L"full3.log", L"h", 1)});
  const std::vector<ReceivedMessage> messages = WaitFor(collector, "h", 1, 30000);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved.c_str());
  const Received big = Of(messages, "f");
  const Received small = Of(messages, "g");
  std::printf("[figures] a full disk: %zu of 2,000 lines and %zu of 20 arrived\n", big.lines.size(),
              small.lines.size());
  EXPECT_EQ(Judge(big.lines, 1, 2000).repeats, 0);
  EXPECT_EQ(Judge(small.lines, 1, 20).missing, 0) << "what fitted was kept";
  EXPECT_EQ(Of(messages, "h").lines.size(), 1u);
  EmptyFolder(root);
}

// Under Alerts = Silent the problems reach the event log too, as Wine's
// trace of ReportEventW shows them (the ToTheEventLog entry): a collector
// that does not take RELP, and a backlog whose folder's place a file took.
TEST_F(DeliveryTest, ProblemsToTheEventLogUnderSilentAlerts) {
  RefusingRelpCollector refusing(L"refusing-silent");
  ASSERT_TRUE(refusing.Start()) << refusing.Log();
  ForwardTo(refusing.Address(), 1);
  policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
  const std::wstring backlog = BacklogOf(refusing.Address());
  ::CreateDirectoryW((LocalAppData() + L"\\Quillmark").c_str(), nullptr);
  ::CreateDirectoryW((LocalAppData() + L"\\Quillmark\\Backlog").c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(backlog, "not a folder"));
  {
    ConnectedQuill connected = ConnectQuill();
    ASSERT_TRUE(connected.Ok()) << connected.Describe();
    Bstr log(folder / L"silent.log");
    ASSERT_HRESULT_SUCCEEDED(connected.quill->put_LogFileName(log.get()));
    Bstr text(L"to a collector that refuses");
    ASSERT_HRESULT_SUCCEEDED(connected.quill->WriteEventToLogFile(text.InOut()));
    ::Sleep(1500);  // the attempt, on the sender's thread
  }
  ::DeleteFileW(backlog.c_str());
  std::printf("stderr-expect: eventlog:ReportEventW L\"Quillmark: the collector relp://127.0.0.1:%u gets no line: it "
              "does not take RELP (open answered 500\n",
              static_cast<unsigned>(refusing.Port()));
  std::printf("stderr-expect: eventlog:ReportEventW L\"Quillmark: the backlog of the collector relp://127.0.0.1:%u (\n",
              static_cast<unsigned>(refusing.Port()));
  std::fflush(stdout);
  EXPECT_GE(refusing.Opens().size(), 1u);
}

}  // namespace
}  // namespace quillmark::test
