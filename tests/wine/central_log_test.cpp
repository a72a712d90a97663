// Central logging of the real Quillmark.dll under Wine against a real
// collector: Debian's rsyslogd, started by the test on 127.0.0.1 at free
// ports and stopped by its process id (support/Collector.*). Every field as
// rsyslog's RFC 5424 parser reads it, over UDP, TCP, TLS and RELP; a line too long
// for a datagram; four processes over TCP and over TLS; a collector that is
// absent and then started in the middle of a run (the drop count); one that
// accepts and never reads; one restarted between two writes over TCP, and
// one that ends every connection at once; and nothing (no thread, no module)
// outliving the last release or keeping a process from its exit, all within
// half a second (TLS handshakes that stall, trickle, close or reset
// included); hosts that end in every way, over UDP, TCP and TLS. Over TLS (rsyslog's gtls
// driver, certificates made by openssl at test time, support/Certificates.*):
// collectors that must get no line, their drop counts once they check out,
// the reasons told once; one that fails asked once in 5 s while the writes
// go on; a collector restarted mid-run; one that ends its session with a
// close_notify alone (support/graceful-collector.py); mutual TLS with the
// thumbprint from either store, and the TLS values from the keys.
//
// The program is also its own writer process (--collector-writer). Every
// process of the session reads the policy: this program runs alone.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/support/BoxWatcher.h"
#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/DebugOutput.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Robust.h"
#include "tests/wine/support/Texts.h"
#include "tests/wine/support/WriterLines.h"

namespace quillmark::test {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
// "Grüße 日本 😀": Latin-1, CJK and a character beyond the BMP.
const std::wstring kWorldText = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";

std::string Utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
  return bytes;
}

// A PARAM-VALUE as RFC 5424 escapes it.
std::string Escaped(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '"' || c == '\\' || c == ']') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// The bytes of the message as sent, rebuilt from the fields as rsyslog's
// parser read them (PRI and VERSION as the component writes them).
size_t MessageSize(const ReceivedMessage& m) {
  return std::to_string(m.facility * 8 + m.severity).size() + 2 + 2 + m.timeStamp.size() + 1 + m.hostName.size() +
         1 + m.appName.size() + 1 + m.procId.size() + 1 + m.msgId.size() + 1 + m.structuredData.size() + 1 +
         m.text.size();
}

std::wstring ProgramPath() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

int ThreadsOfThisProcess() {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// Writes `lines` texts through one object with events connected; true when
// every write reported success.
bool WriteLines(_Quill* quill, EventSink* sink, const std::vector<std::wstring>& lines,
                std::vector<double>* microseconds = nullptr) {
  const size_t before = sink->Count(kSuccessEvent);
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  for (const std::wstring& line : lines) {
    Bstr data(line);
    ::QueryPerformanceCounter(&start);
    quill->WriteEventToLogFile(data.InOut());
    ::QueryPerformanceCounter(&end);
    if (microseconds) microseconds->push_back(1e6 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  }
  return sink->Count(kSuccessEvent) - before == lines.size();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr int kWriters = 4;
constexpr int kWriterLines = 2000;

// --collector-writer LOG WRITER GO [exit] [timed] [big]: one writer of
// WriterLineText lines; "exit" ends the process at once after the last
// write, with the object still alive; "timed" leaves LOG.last with the
// tick count (GetTickCount64, one clock for every process) of the last
// write's return. Exits 0 when every write reported success.
int RunWriterIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() < 4 || arguments[0] != L"--collector-writer") return 0;
  const int writer = std::stoi(arguments[2]);
  bool ok = false;
  {
    Apartment apartment;
    ConnectedQuill connected = ConnectQuill();
    if (!connected.Ok()) ::ExitProcess(1);
    Bstr name(arguments[1]);
    connected.quill->put_LogFileName(name.get());
    UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, arguments[3].c_str()));
    if (go) ::WaitForSingleObject(go.get(), INFINITE);
    std::vector<std::wstring> lines;
    // "big": nearly 8 KB a line (within the default ForwardMaxMessage),
    // 16 MB in all: more than the sockets' buffers take.
    const bool big = std::find(arguments.begin() + 4, arguments.end(), L"big") != arguments.end();
    for (int line = 1; line <= kWriterLines; ++line) {
      lines.push_back(WriterLineText(writer, line) + (big ? L" " + std::wstring(7800, L'b') : L""));
    }
    ok = WriteLines(connected.quill.get(), connected.sink.get(), lines);
    const auto given = [&](const wchar_t* flag) {
      return std::find(arguments.begin() + 4, arguments.end(), std::wstring(flag)) != arguments.end();
    };
    if (given(L"timed")) {
      const std::string tick = std::to_string(::GetTickCount64());
      if (!WriteFileBytes(arguments[1] + L".last", tick)) ::ExitProcess(3);
    }
    if (given(L"exit")) ::ExitProcess(ok ? 0 : 2);
  }  // the last release: what is queued gets its last chance
  ::ExitProcess(ok ? 0 : 2);
}

const int kWriterChecked = RunWriterIfAsked();

// What a short script does, from C++: three lines, a write that fails (its
// log's folder is missing: a silent alert), the end marker; then, with the
// object alive, ExitProcess ("exitprocess") or the C runtime's exit, which
// is what a return from main calls ("return": the static destructors and
// atexit handlers run, the object is never released).
// PAUSE, when given, is milliseconds to wait after the first line.
//   --short-host LOG MISSING ENDING [PAUSE]
// Two variables of the environment change where its object comes from:
// QUILLMARK_TEST_COPY, the path of a copy of Quillmark.dll to load instead
// of the registered one, and QUILLMARK_TEST_PROBE=1, ExitProbe.dll (beside
// this program) loaded right after it.
ComPtr<_Quill> ShortHostQuill() {
  ComPtr<_Quill> quill;
  wchar_t copy[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"QUILLMARK_TEST_COPY", copy, MAX_PATH) > 0) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const HMODULE module = ::LoadLibraryW(copy);  // held to the end
    const auto get = module == nullptr ? nullptr
                                       : reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                             ::GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (get != nullptr && SUCCEEDED(get(CLSID_Quill, IID_IClassFactory, PutVoid(factory)))) {
      factory->CreateInstance(nullptr, IID__Quill, PutVoid(quill));
    }
  } else {
    quill = CreateQuill();
  }
  wchar_t probe[8] = {};
  if (quill && ::GetEnvironmentVariableW(L"QUILLMARK_TEST_PROBE", probe, 8) > 0) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, &self[0], MAX_PATH));
    self.resize(self.rfind(L'\\') + 1);
    if (::LoadLibraryW((self + L"ExitProbe.dll").c_str()) == nullptr) return {};
  }
  return quill;
}

int RunShortHostIfAsked() {
  const std::vector<std::wstring> arguments = CommandLineArguments();
  if (arguments.size() < 4 || arguments.size() > 5 || arguments[0] != L"--short-host") return 0;
  Apartment apartment;
  ComPtr<_Quill> quill = ShortHostQuill();
  if (!quill) ::ExitProcess(1);
  Bstr log(arguments[1]);
  Bstr missing(arguments[2]);
  quill->put_LogFileName(log.get());
  for (const wchar_t* text : {L"one", L"two", L"three"}) {
    Bstr data(text);
    quill->WriteEventToLogFile(data.InOut());
    if (text[1] == L'n' && arguments.size() > 4) ::Sleep(std::stoul(arguments[4]));
  }
  quill->put_LogFileName(missing.get());
  Bstr fails(L"fails");
  quill->WriteEventToLogFile(fails.InOut());
  quill->put_LogFileName(log.get());
  quill->EndLogFileEvents();
  if (arguments[3] == L"return") {
    quill.detach();  // alive to the end, as a host's global would be
    std::exit(0);
  }
  ::ExitProcess(0);
}

const int kShortHostChecked = RunShortHostIfAsked();

// The short script of the endings' tests: what --short-host does, the
// script's last line after it. Under Wine a script's error ends it silently
// with 0: every call is checked and an error ends the script with the number
// of its step, so that a script that did not run its course shows.
// Its first step leaves LOG.started, so that a script cscript never ran
// (RunShortHosts) is told from one whose lines went missing.
std::wstring ShortScript(const wchar_t* lastLine) {
  std::wstring body = L"On Error Resume Next\r\n";
  int step = 0;
  for (const wchar_t* call : {L"CreateObject(\"Scripting.FileSystemObject\").CreateTextFile("
                              L"WScript.Arguments(0) & \".started\", True).Close",
                              L"Set q = CreateObject(\"Quillmark.Quill\")", L"q.LogFileName = WScript.Arguments(0)",
                              L"q.WriteEventToLogFile \"one\"", L"q.WriteEventToLogFile \"two\"",
                              L"q.WriteEventToLogFile \"three\"", L"q.LogFileName = WScript.Arguments(1)",
                              L"q.WriteEventToLogFile \"fails\"", L"q.LogFileName = WScript.Arguments(0)",
                              L"q.EndLogFileEvents"}) {
    body += std::wstring(call) + L"\r\nIf Err.Number <> 0 Then WScript.Quit " + std::to_wstring(10 + ++step) + L"\r\n";
    // A third argument: milliseconds to wait after the first line.
    if (std::wstring(call).find(L"\"one\"") != std::wstring::npos) {
      body += L"If WScript.Arguments.Count > 2 Then\r\n  t = Timer\r\n"
              L"  Do While Timer < t + WScript.Arguments(2) / 1000\r\n  Loop\r\nEnd If\r\n";
    }
  }
  return body + lastLine;
}

// One short host: its log, the missing log its failing write names, and how
// it ends (a script of that name in `folder`, or --short-host).
struct ShortRun {
  std::wstring log;
  std::wstring missing;
  const wchar_t* ending;
  bool script;
  unsigned pause = 0;  // milliseconds after its first line
};

// Runs the hosts ten at a time (a short script takes a quarter of a second)
// and expects each to end with 0. Now and then under load Wine's cscript
// ends with 0 before the script's first line has run, saying nothing: such
// a run (no LOG.started, an empty log) is a host that never started and is
// started again, twice at most. Returns how many were.
int RunShortHosts(const std::vector<ShortRun>& runs, const TempFolder& folder) {
  std::vector<const ShortRun*> due;
  for (const ShortRun& run : runs) due.push_back(&run);
  int restarted = 0;
  for (int round = 0; round < 3 && !due.empty(); ++round) {
    std::vector<const ShortRun*> again;
    for (size_t first = 0; first < due.size(); first += 10) {
      std::vector<UniqueHandle> processes;
      for (size_t i = first; i < due.size() && i < first + 10; ++i) {
        const ShortRun& run = *due[i];
        const std::wstring arguments = L" \"" + run.log + L"\" \"" + run.missing + L"\"";
        const std::wstring pause = run.pause > 0 ? L" " + std::to_wstring(run.pause) : L"";
        processes.push_back(run.script ? StartProcess(L"cscript.exe //nologo \"" +
                                                      folder / (std::wstring(run.ending) + L".vbs") + L"\"" +
                                                      arguments + pause)
                                       : StartSelf(L"--short-host" + arguments + L" " + run.ending + pause));
        EXPECT_TRUE(processes.back()) << Ansi(run.log);
      }
      for (size_t i = 0; i < processes.size(); ++i) {
        const ShortRun& run = *due[first + i];
        if (!processes[i]) continue;
        const DWORD code = WaitForExit(processes[i], 60000);
        const bool neverRan = run.script && code == 0 && round < 2 &&
                              ::GetFileAttributesW((run.log + L".started").c_str()) == INVALID_FILE_ATTRIBUTES &&
                              ReadFileBytes(run.log).empty();
        if (neverRan) {
          again.push_back(&run);
          continue;
        }
        EXPECT_EQ(code, 0u) << Ansi(run.log);
      }
    }
    restarted += static_cast<int>(again.size());
    due = std::move(again);
  }
  return restarted;
}

// How a short host ends: a script that leaves its object to the end, one
// that releases it on its last line, one that quits with it alive, and the
// C++ host (--short-host) that calls ExitProcess, or returns from main, with
// it alive.
const struct {
  const wchar_t* name;
  const wchar_t* lastLine;
  bool script;
} kEndings[] = {
    {L"end", L"", true},
    {L"nothing", L"Set q = Nothing\r\n", true},
    {L"quit", L"WScript.Quit 0\r\n", true},
    {L"exitprocess", L"", false},
    {L"return", L"", false},
};

// The ids of the messages the collector has of one short run, in order. A
// message that was being sent when the process ended may come twice (at
// least once, never lost): a repeat of one already received is counted in
// `repeats`, not listed.
std::string ReceivedIds(const ShortRun& run, const std::vector<ReceivedMessage>& messages, int& repeats) {
  std::string ids;
  std::vector<std::string> seen;
  for (const ReceivedMessage& m : messages) {
    if (m.structuredData.find(Escaped(Ansi(run.log)) + "\"") == std::string::npos &&
        m.structuredData.find(Escaped(Ansi(run.missing)) + "\"") == std::string::npos) {
      continue;
    }
    const std::string key = m.msgId + "|" + m.timeStamp + "|" + m.text;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      ++repeats;
      continue;
    }
    seen.push_back(key);
    ids += (ids.empty() ? "" : " ") + m.msgId;
  }
  return ids;
}

class CentralLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_HRESULT_SUCCEEDED(apartment.Result()); }
  ConnectedQuill Logger(const std::wstring& name) {
    ConnectedQuill connected = ConnectQuill();
    EXPECT_TRUE(connected.Ok()) << connected.Describe();
    if (connected.quill) {
      Bstr text(folder / name);
      EXPECT_HRESULT_SUCCEEDED(connected.quill->put_LogFileName(text.get()));
    }
    return connected;
  }
  // Runs a writer process; the handle to wait for.
  UniqueHandle Writer(const std::wstring& log, int writer, const std::wstring& go, bool exitAtOnce = false) {
    return StartSelf(L"--collector-writer \"" + log + L"\" " + std::to_wstring(writer) + L" " + go +
                     (exitAtOnce ? L" exit" : L""));
  }
  // Four writer processes through the policy set now: one header (whoever
  // began the file) and every line, once, in order within each writer, as
  // `received` gives the messages once `total` are in.
  void FourWritersAllArrive(const char* over, const std::function<std::vector<ReceivedMessage>(size_t)>& received) {
    const std::wstring log = folder / L"four.log";
    const std::wstring go = L"Local\\quillmark-collector-go-" + std::to_wstring(::GetCurrentProcessId());
    UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
    ASSERT_TRUE(goEvent);
    std::vector<UniqueHandle> children;
    for (int w = 1; w <= kWriters; ++w) {
      children.push_back(Writer(log, w, go));
      ASSERT_TRUE(children.back());
    }
    ::Sleep(300);
    const ULONGLONG start = ::GetTickCount64();
    ::SetEvent(goEvent.get());
    for (auto& child : children) EXPECT_EQ(WaitForExit(child, 120000), 0u);
    const size_t total = kWriters * kWriterLines + 1;
    const std::vector<ReceivedMessage> messages = received(total);
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    WriterLines judged(kWriters, kWriterLines);
    int headers = 0, strangers = 0;
    for (const ReceivedMessage& m : messages) {
      if (m.msgId == "header") {
        ++headers;
      } else if (m.msgId != "event" || !judged.Count(m.text.substr(kBom.size()))) {
        ++strangers;
      }
    }
    std::printf("[figures] %d processes x %d lines over %s: %zu messages received in %llu ms (%.0f lines/s)\n",
                kWriters, kWriterLines, over, messages.size(), static_cast<unsigned long long>(elapsed),
                1000.0 * double(messages.size()) / double(elapsed));
    std::fflush(stdout);
    EXPECT_EQ(messages.size(), total);
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(strangers, 0);
    EXPECT_EQ(judged.EventLines(), kWriters * kWriterLines);
    EXPECT_EQ(judged.Duplicated(), 0);
    EXPECT_EQ(judged.OutOfOrder(), 0);
    for (int w = 1; w <= kWriters; ++w) {
      EXPECT_EQ(judged.MissingFrom(w, 1), std::make_pair(0, 0)) << "writer " << w;
    }
  }

  Apartment apartment;
  PolicyValues policy;
  TempFolder folder;
};

// 2026-12-22T09:48:22.123+01:00 as rsyslog gives it back.
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

TEST_F(CentralLogTest, EveryFieldAsTheCollectorParsesItOverUdpTcpTlsAndRelp) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok());
  SyslogCollector collector(L"fields");
  collector.AddTlsInput(TlsInput{certificates.Unix("server.pem"), certificates.Unix("server-key.pem"),
                                 certificates.Unix("ca.pem"), "anon", "", ""});
  collector.AddRelpInput(RelpInput{});
  RelpInput relps;
  relps.certFile = certificates.Unix("server.pem");
  relps.keyFile = certificates.Unix("server-key.pem");
  relps.caFile = certificates.Unix("ca.pem");
  collector.AddRelpInput(relps);
  collector.SetRelpTlsLibrary("openssl");  // takes a client without a certificate
  ASSERT_TRUE(collector.Start()) << collector.Log();
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(::GetComputerNameW(computer, &size));
  const struct {
    const char* what;
    std::wstring forward;
    int facility;  // none set: user-level
    std::wstring caFile;
  } cases[] = {
      {"UDP, default facility", collector.UdpAddress(), -1, {}},
      {"TCP, local0", collector.TcpAddress(), 16, {}},
      {"TCP, any case of the scheme, kernel", L"TCP://127.0.0.1:" + std::to_wstring(collector.TcpPort()), 0, {}},
      // Resolved on the sender's thread; where it gives ::1 first, the
      // attempt goes on to 127.0.0.1.
      {"a name, UDP", L"udp://localhost:" + std::to_wstring(collector.UdpPort()), 23, {}},
      {"a name, TCP", L"tcp://localhost:" + std::to_wstring(collector.TcpPort()), -1, {}},
      {"TLS, ForwardCA, local7", collector.TlsAddress(), 23, certificates.Dos("ca.pem")},
      {"TLS, an address and ForwardServerName, the scheme in capitals",
       L"TLS://127.0.0.1:" + std::to_wstring(collector.TlsPort()), -1, certificates.Dos("ca.pem")},
      {"RELP, local3", collector.RelpAddress(0), 19, {}},
      {"RELP over TLS, ForwardCA", collector.RelpAddress(1), -1, certificates.Dos("ca.pem")},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", c.forward);
    if (c.facility >= 0) policy.SetNumber(PolicyKey::UserPolicy, L"ForwardFacility", static_cast<DWORD>(c.facility));
    if (!c.caFile.empty()) {
      policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", c.caFile);
      if (c.forward.find(L"127.0.0.1") != std::wstring::npos) {
        policy.SetText(PolicyKey::UserPreference, L"ForwardServerName", L"localhost");
      }
    }
    policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
    policy.SetText(PolicyKey::MachinePolicy, L"Encoding", L"UTF-8");
    const std::wstring name = L"fields]" + std::to_wstring(&c - cases) + L".log";  // "]" is escaped
    {
      ConnectedQuill connected = Logger(name);
      ASSERT_TRUE(connected.Ok());
      ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {kWorldText}));
      ASSERT_HRESULT_SUCCEEDED(connected.quill->EndLogFileEvents());
      // A missing log: the end marker's alert, silent.
      Bstr missing(folder / L"missing.log");
      ASSERT_HRESULT_SUCCEEDED(connected.quill->put_LogFileName(missing.get()));
      ASSERT_HRESULT_SUCCEEDED(connected.quill->EndLogFileEvents());
      // A RELP collector's first session (the handshake, the open's round
      // trip) may take longer on a loaded machine than the half second that
      // the release waits: the fields are what this judges.
      if (c.forward.find(L"relp") == 0) collector.WaitForMessages(seen + 4);
    }
    std::vector<ReceivedMessage> messages = collector.WaitForMessages(seen + 4);
    ASSERT_EQ(messages.size(), seen + 4);
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(seen));
    seen += 4;

    // The file's lines, as UTF-8: the collector has each of them exactly.
    const std::vector<std::string> lines = SplitLines(ReadFileBytes(folder / name));
    ASSERT_EQ(lines.size(), 6u);
    const std::string alert =
        Utf8(kCaptionStart + L"- application event logging component\r\n\r\n" +
             StandardAlertText(L"Device I/O Error!", L"Unable to close " + folder / L"missing.log" +
                                                         L", file not found!"));
    const struct {
      const char* msgId;
      int severity;
      std::string text;
      std::wstring file;
    } expected[] = {
        {"header", 5, lines[0], folder / name},
        {"event", 6, lines[2], folder / name},
        {"end", 5, lines[4], folder / name},
        {"alert", 3, alert, folder / L"missing.log"},
    };
    for (size_t i = 0; i < 4; ++i) {
      const ReceivedMessage& m = messages[i];
      SCOPED_TRACE(expected[i].msgId);
      EXPECT_EQ(m.msgId, expected[i].msgId);
      EXPECT_EQ(m.severity, expected[i].severity);
      EXPECT_EQ(m.facility, c.facility >= 0 ? c.facility : 1);
      EXPECT_EQ(m.appName, "Quillmark");
      EXPECT_EQ(m.procId, std::to_string(::GetCurrentProcessId()));
      EXPECT_EQ(_strnicmp(m.hostName.c_str(), Ansi(computer).c_str(), Ansi(computer).size()), 0)
          << m.hostName << " is not the computer " << Ansi(computer);
      EXPECT_TRUE(std::regex_match(m.timeStamp, kStamp)) << m.timeStamp;
      EXPECT_EQ(m.structuredData, "[quillmark@32473 file=\"" + Escaped(Utf8(expected[i].file)) + "\" program=\"" +
                                      Escaped(Utf8(ProgramPath())) + "\"]");
      EXPECT_EQ(m.text, kBom + expected[i].text);
    }
  }
}

// A line longer than a message may be is cut at a character and marked,
// over UDP as over TCP: at 8,096 bytes unless ForwardMaxMessage says
// otherwise, up to a datagram's 65,507 bytes over UDP and a megabyte over
// TCP.
TEST_F(CentralLogTest, ALongLineIsCutAtACharacterWithinTheLimitAndMarked) {
  SyslogCollector collector(L"long", 0, 0, L"2m");
  ASSERT_TRUE(collector.Start());
  // 90,000 bytes of three-byte characters, one ASCII byte in front: a cut
  // at any byte boundary would mostly split a character.
  const std::wstring text = L"x" + std::wstring(30000, L'\u20AC');
  const struct {
    bool udp;
    DWORD maxMessage;  // 0: not set
    size_t limit;
  } cases[] = {
      {true, 0, 8096},       {false, 0, 8096},      {true, 65507, 65507},
      {false, 65536, 65536}, {false, 1048576, 0},  // 0: the line goes whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.udp ? "UDP" : "TCP") + ", ForwardMaxMessage " + std::to_string(c.maxMessage));
    policy.Clear();
    policy.SetText(PolicyKey::UserPreference, L"Forward", c.udp ? collector.UdpAddress() : collector.TcpAddress());
    if (c.maxMessage != 0) policy.SetNumber(PolicyKey::MachinePolicy, L"ForwardMaxMessage", c.maxMessage);
    const size_t before = collector.Messages().size();
    {
      ConnectedQuill connected = Logger(L"long-" + std::to_wstring(&c - cases) + L".log");
      ASSERT_TRUE(connected.Ok());
      ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {text}));
    }
    const std::vector<ReceivedMessage> messages = collector.WaitForMessages(before + 2);
    ASSERT_EQ(messages.size(), before + 2);
    const ReceivedMessage& event = messages.back();
    ASSERT_EQ(event.msgId, "event");
    const std::string line = Utf8(text);
    ASSERT_EQ(event.text.compare(0, kBom.size(), kBom), 0);
    const std::string got = event.text.substr(kBom.size());
    const size_t lineStart = got.find(" - ") + 3;
    ASSERT_NE(lineStart, std::string::npos + 3);
    const std::string data = got.substr(lineStart);
    std::smatch cut;
    const bool marked = std::regex_search(event.structuredData, cut, std::regex(R"re( cut="(\d+)"\])re"));
    if (c.limit == 0) {
      EXPECT_EQ(data, line);
      EXPECT_FALSE(marked) << event.structuredData;
      continue;
    }
    ASSERT_TRUE(marked) << event.structuredData;
    ASSERT_LT(data.size(), line.size());
    EXPECT_EQ(line.compare(0, data.size(), data), 0) << "the beginning of the line";
    EXPECT_EQ((data.size() - 1) % 3, 0u) << "cut inside a character";
    EXPECT_EQ(std::stoul(cut[1]), line.size() - data.size()) << "the mark counts the bytes left off";
    const size_t size = MessageSize(event);
    EXPECT_LE(size, c.limit);
    EXPECT_GT(size + 3, c.limit) << "no more left off than a character";
  }
}

// A line's text holds a whole syslog message (another host, program,
// message id and structured data) at every offset around the point where
// the collector cuts what it receives. The collector records exactly the
// header and one event per line, and nothing else: at rsyslog's own size
// with the component's default, and with the configuration that
// docs/central-logging.md gives for longer lines (rsyslog's
// maxMessageSize="64k", ForwardMaxMessage 65,536 over TCP and 65,507 over
// UDP).
TEST_F(CentralLogTest, NoTextMakesTheCollectorRecordAMessageThatWasNotSent) {
  const std::string forged =
      "<13>1 2026-01-01T00:00:00Z dc01 sshd 1 LOGIN [origin@32473 user=\"root\"] FORGED accepted password";
  const struct {
    const char* what;
    const wchar_t* collectorSize;
    DWORD udpMax, tcpMax;  // ForwardMaxMessage; 0: not set
    size_t udpCut, tcpCut; // where rsyslog cuts, or would
  } configurations[] = {
      {"rsyslog's default", L"default", 0, 0, 8096, 8096},
      {"the documented configuration", L"64k", 65507, 65536, 65507, 65536},
  };
  std::string figures;
  for (const auto& configuration : configurations) {
    SyslogCollector collector(L"forged", 0, 0, configuration.collectorSize);
    ASSERT_TRUE(collector.Start());
    for (const bool udp : {false, true}) {
      SCOPED_TRACE(std::string(configuration.what) + (udp ? ", UDP" : ", TCP"));
      policy.Clear();
      policy.SetText(PolicyKey::MachinePolicy, L"TimeStamps", L"ISO8601");
      policy.SetText(PolicyKey::MachinePolicy, L"Forward", udp ? collector.UdpAddress() : collector.TcpAddress());
      const DWORD maxMessage = udp ? configuration.udpMax : configuration.tcpMax;
      if (maxMessage != 0) policy.SetNumber(PolicyKey::MachinePolicy, L"ForwardMaxMessage", maxMessage);
      const size_t cutAt = udp ? configuration.udpCut : configuration.tcpCut;
      const std::wstring name = std::wstring(udp ? L"forged-udp-" : L"forged-tcp-") + configuration.collectorSize + L".log";
      ConnectedQuill connected = Logger(name);
      ASSERT_TRUE(connected.Ok());
      ASSERT_HRESULT_SUCCEEDED(connected.quill->put_MaximumLogFileSize(200000000));
      const size_t before = collector.Messages().size();
      // The bytes of an event's message before its text, from a first line.
      ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {L"probe"}));
      std::vector<ReceivedMessage> messages = collector.WaitForMessages(before + 2);
      ASSERT_EQ(messages.size(), before + 2);
      const ReceivedMessage& probe = messages.back();
      const size_t prefix = 6 + probe.timeStamp.size() + 1 + probe.hostName.size() + 11 + probe.procId.size() + 7 +
                            probe.structuredData.size() + 1 + kBom.size() + probe.timeStamp.size() + 3;
      // The forged message begins from well before the cut to just after it.
      std::vector<std::wstring> lines;
      for (size_t start = cutAt - forged.size() - 2; start <= cutAt + 2; ++start) {
        lines.push_back(std::wstring(start - prefix, L'a') + std::wstring(forged.begin(), forged.end()));
      }
      // A few at a time, each few received before the next: a collector
      // that lags drops nothing then, and over UDP no more than 128 KB are
      // on their way at once (a receive buffer holds about 200 KB).
      const size_t few = udp ? std::max<size_t>(1, 131072 / cutAt) : 10;
      size_t expected = before + 2;
      for (size_t first = 0; first < lines.size(); first += few) {
        const std::vector<std::wstring> group(lines.begin() + static_cast<long>(first),
                                              lines.begin() + static_cast<long>(std::min(first + few, lines.size())));
        ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), group));
        expected += group.size();
        collector.WaitForMessages(expected, 5000);
      }
      connected = {};
      ::Sleep(300);  // whatever else would come
      messages = collector.Messages();
      int events = 0, fakes = 0, strangers = 0;
      for (size_t i = before + 2; i < messages.size(); ++i) {
        const ReceivedMessage& m = messages[i];
        if (m.appName == "sshd" || m.hostName == "dc01" || m.msgId == "LOGIN") ++fakes;
        else if (m.appName != "Quillmark" || m.msgId != "event") ++strangers;
        else ++events;
      }
      char line[300];
      std::snprintf(line, sizeof line,
                    "[figures] %s, %s: %zu lines, %d events received, %d forged messages, %d other messages\n",
                    configuration.what, udp ? "UDP" : "TCP", lines.size(), events, fakes, strangers);
      figures += line;
      EXPECT_EQ(events, static_cast<int>(lines.size()));
      EXPECT_EQ(fakes, 0);
      EXPECT_EQ(strangers, 0);
    }
  }
  std::printf("%s", figures.c_str());
  std::fflush(stdout);
}

TEST_F(CentralLogTest, FourProcessesOverTcpAllArriveInOrderWithinEachProcess) {
  SyslogCollector collector(L"four");
  ASSERT_TRUE(collector.Start());
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", collector.TcpAddress());
  FourWritersAllArrive("TCP", [&collector](size_t total) { return collector.WaitForMessages(total, 60000); });
}

// Nothing listens at first: the writes go on, the queue keeps the newest
// megabyte. Once the collector is there (within a retry), it gets first the
// count of what was dropped, then everything after it, in order.
TEST_F(CentralLogTest, CollectorStartedInTheMiddleGetsTheDropCountAndEverythingAfter) {
  SyslogCollector collector(L"late");
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", collector.TcpAddress());
  ConnectedQuill connected = Logger(L"late.log");
  ASSERT_TRUE(connected.Ok());
  // About 1.1 KB a message: 1,500 of them overflow the megabyte.
  const auto text = [](int n) { return L"line " + std::to_wstring(n) + L" " + std::wstring(1000, L'q'); };
  std::vector<std::wstring> absent;
  for (int n = 1; n <= 1500; ++n) absent.push_back(text(n));
  std::vector<double> whileAbsent;
  ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), absent, &whileAbsent));

  ASSERT_TRUE(collector.Start());
  std::vector<double> afterwards;
  int n = 1500;
  // A retry comes within five seconds; a line every 20 ms meanwhile.
  for (const ULONGLONG until = ::GetTickCount64() + 8000;
       collector.Messages().empty() && ::GetTickCount64() < until;) {
    ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {text(++n)}, &afterwards));
    ::Sleep(20);
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {text(++n)}, &afterwards));
  connected = {};  // the last release sends the rest
  const int written = n + 1;  // the header too

  std::vector<ReceivedMessage> messages = collector.WaitForMessages(2);
  // Everything that was not dropped: wait until the count adds up.
  uint64_t dropped = 0;
  for (const ULONGLONG until = ::GetTickCount64() + 20000; ::GetTickCount64() < until; ::Sleep(50)) {
    messages = collector.Messages();
    if (messages.empty() || messages[0].msgId != "dropped") break;
    std::smatch match;
    if (!std::regex_search(messages[0].structuredData, match, std::regex(R"re(dropped="(\d+)")re"))) break;
    dropped = std::stoull(match[1]);
    if (messages.size() - 1 + dropped >= static_cast<uint64_t>(written)) break;
  }
  std::printf("[figures] collector absent: median write %.1f us (%zu writes); after it came: %.1f us; "
              "%llu of %d messages dropped\n",
              Median(whileAbsent), whileAbsent.size(), Median(afterwards), static_cast<unsigned long long>(dropped),
              written);
  std::fflush(stdout);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].msgId, "dropped");
  EXPECT_EQ(messages[0].severity, 5);
  ASSERT_GT(dropped, 0u);
  EXPECT_EQ(messages.size() - 1 + dropped, static_cast<uint64_t>(written)) << "the count is what was lost";
  // What came is the newest, without a hole: line dropped (the header was
  // the oldest) up to the last.
  for (size_t i = 1; i < messages.size(); ++i) {
    const std::string expected = "line " + std::to_string(dropped + i - 1) + " ";
    ASSERT_NE(messages[i].text.find(" - " + expected), std::string::npos) << i << ": " << messages[i].text.substr(0, 60);
  }
}

TEST_F(CentralLogTest, CollectorThatNeverReadsDoesNotStallTheWriterOrTheRelease) {
  DeafListener deaf;
  ASSERT_TRUE(deaf.Ok());
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", L"tcp://127.0.0.1:" + std::to_wstring(deaf.Port()));
  ConnectedQuill connected = Logger(L"deaf.log");
  ASSERT_TRUE(connected.Ok());
  ASSERT_HRESULT_SUCCEEDED(connected.quill->put_MaximumLogFileSize(100000000));
  // 8 MB: beyond both sockets' buffers and the queue.
  std::vector<std::wstring> lines(8000, std::wstring(1000, L'd'));
  std::vector<double> times;
  ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), lines, &times));
  const ULONGLONG before = ::GetTickCount64();
  connected = {};
  const ULONGLONG release = ::GetTickCount64() - before;
  std::printf("[figures] collector that never reads: median write %.1f us, slowest %.1f us; last release %llu ms\n",
              Median(times), *std::max_element(times.begin(), times.end()),
              static_cast<unsigned long long>(release));
  std::fflush(stdout);
  EXPECT_EQ(SplitLines(ReadFileBytes(folder / L"deaf.log")).size(), lines.size() + 2) << "the file has every line";
  EXPECT_LT(release, 2000u) << "the last chance is half a second";
}

// What a host's end may take, all of it (docs/central-logging.md: half a
// second), and what a loaded machine adds to a wait that ends on time.
constexpr ULONGLONG kHostsEnd = 500;
constexpr ULONGLONG kLate = 40;

// A TLS collector that takes the connection and the client's hello and
// never gets the handshake done: it says nothing, or sends a server's first
// bytes at 1 byte/s, and may close or reset the connection 1.5 s into it;
// or it closes each connection at once (a collector with which no
// handshake ever succeeds). It notes when it accepted each connection.
enum class Handshake { Silent, Trickles, ClosesMidway, ResetsMidway, ClosesAtOnce };

class HostileTlsServer {
 public:
  explicit HostileTlsServer(Handshake how) : how_(how) {
    StartWinsock();
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::listen(listener_, 8) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileTlsServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
  }
  HostileTlsServer(const HostileTlsServer&) = delete;
  HostileTlsServer& operator=(const HostileTlsServer&) = delete;
  bool Ok() const noexcept { return port_ != 0; }
  std::wstring Address() const { return L"tls://localhost:" + std::to_wstring(port_); }
  std::vector<ULONGLONG> Accepted() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
  }

 private:
  struct Connection {
    SOCKET socket;
    ULONGLONG accepted;
    size_t sent;
  };
  void Run() {
    // A ServerHello's record and message headers, as a real one begins.
    static const unsigned char kHello[] = {0x16, 0x03, 0x03, 0x00, 0x51, 0x02, 0x00, 0x00, 0x4d, 0x03, 0x03};
    std::vector<Connection> open;
    while (!stop_.load()) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_, &set);
      for (const Connection& c : open) FD_SET(c.socket, &set);
      timeval wait{0, 20000};
      if (::select(0, &set, nullptr, nullptr, &wait) > 0 && FD_ISSET(listener_, &set)) {
        const SOCKET s = ::accept(listener_, nullptr, nullptr);
        if (s != INVALID_SOCKET) {
          std::lock_guard<std::mutex> hold(lock_);
          accepted_.push_back(::GetTickCount64());
        }
        if (s != INVALID_SOCKET && how_ == Handshake::ClosesAtOnce) ::closesocket(s);
        else if (s != INVALID_SOCKET) open.push_back({s, ::GetTickCount64(), 0});
      }
      const ULONGLONG now = ::GetTickCount64();
      for (auto c = open.begin(); c != open.end();) {
        char discard[4096];
        if (FD_ISSET(c->socket, &set)) ::recv(c->socket, discard, sizeof discard, 0);  // the client's hello
        const ULONGLONG age = now - c->accepted;
        if (how_ != Handshake::Silent && c->sent < sizeof kHello && age >= 1000 * c->sent) {
          ::send(c->socket, reinterpret_cast<const char*>(kHello) + c->sent, 1, 0);
          ++c->sent;
        }
        if ((how_ == Handshake::ClosesMidway || how_ == Handshake::ResetsMidway) && age >= 1500) {
          if (how_ == Handshake::ResetsMidway) {
            const linger reset{1, 0};
            ::setsockopt(c->socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
          }
          ::closesocket(c->socket);
          c = open.erase(c);
          continue;
        }
        ++c;
      }
    }
    for (const Connection& c : open) ::closesocket(c.socket);
  }

  const Handshake how_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<ULONGLONG> accepted_;
  std::thread thread_;
};

// The module's own copy, loaded and freed by the test: the last release
// takes half a second at most, after it the sender thread is gone,
// DllCanUnloadNow says S_OK, and the module really unloads, within half a
// second; for a collector that answers, one that never reads, a port where
// nothing listens, and TLS collectors whose handshake stalls at the release
// (the thread is at its handshake then, and gives it up).
TEST_F(CentralLogTest, NothingOutlivesTheLastReleaseAndTheModuleUnloads) {
  SyslogCollector collector(L"unload");
  ASSERT_TRUE(collector.Start());
  DeafListener deaf;
  ASSERT_TRUE(deaf.Ok());
  HostileTlsServer silent(Handshake::Silent), trickles(Handshake::Trickles), closes(Handshake::ClosesMidway),
      resets(Handshake::ResetsMidway);
  ASSERT_TRUE(silent.Ok() && trickles.Ok() && closes.Ok() && resets.Ok());
  const struct {
    const char* what;
    std::wstring forward;
    int lines;  // of 1,000 characters
  } cases[] = {
      {"collector", collector.TcpAddress(), 3000},
      {"never reads", L"tcp://127.0.0.1:" + std::to_wstring(deaf.Port()), 3000},
      {"nothing listens", L"tcp://127.0.0.1:" + std::to_wstring(FreePort()), 3000},
      {"UDP", collector.UdpAddress(), 3000},
      // A few lines: the release comes while the handshake is stalled.
      {"TLS, the handshake never answered", L"tls://localhost:" + std::to_wstring(deaf.Port()), 3},
      {"TLS, the handshake silent", silent.Address(), 3},
      {"TLS, the handshake at 1 byte/s", trickles.Address(), 3},
      {"TLS, closed mid-handshake", closes.Address(), 3},
      {"TLS, reset mid-handshake", resets.Address(), 3},
  };
  std::string figures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", c.forward);
    const std::wstring bin = folder / (L"bin" + std::to_wstring(&c - cases));
    const std::wstring path = bin + L"\\Quillmark.dll";
    const int threadsBefore = ThreadsOfThisProcess();
    ULONGLONG released = 0;
    {
      PrivateDll dll(bin);
      ASSERT_TRUE(dll.Ok());
      {
        ComPtr<_Quill> quill = dll.Create();
        ASSERT_TRUE(quill);
        Bstr name(folder / L"unload.log");
        ASSERT_HRESULT_SUCCEEDED(quill->put_LogFileName(name.get()));
        for (int i = 0; i < c.lines; ++i) {
          Bstr data(std::wstring(1000, L'u'));
          ASSERT_HRESULT_SUCCEEDED(quill->WriteEventToLogFile(data.InOut()));
        }
        EXPECT_GT(ThreadsOfThisProcess(), threadsBefore) << "a sender thread while the object lives";
        dll.ReleaseFactory();
        const ULONGLONG before = ::GetTickCount64();
        quill = {};
        released = ::GetTickCount64();
        figures += "[figures] " + std::string(c.what) + ": last release " + std::to_string(released - before) + " ms";
        EXPECT_LE(released - before, kHostsEnd + kLate) << "the last release";
      }
      EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    }  // FreeLibrary, as CoFreeUnusedLibraries does
    // The module goes when its sender thread has let go of it too.
    while (::GetModuleHandleW(path.c_str()) != nullptr && ::GetTickCount64() < released + 5000) ::Sleep(10);
    const ULONGLONG unloaded = ::GetTickCount64() - released;
    figures += ", unloaded " + std::to_string(unloaded) + " ms after it\n";
    EXPECT_EQ(::GetModuleHandleW(path.c_str()), nullptr) << "the module is unloaded";
    EXPECT_LE(unloaded, kHostsEnd + kLate) << "the module unloads within half a second of the last release";
    int threads = ThreadsOfThisProcess();
    for (int waited = 0; threads > threadsBefore && waited < 1000; waited += 10) {
      ::Sleep(10);
      threads = ThreadsOfThisProcess();
    }
    EXPECT_EQ(threads, threadsBefore) << "the sender thread ended";
  }
  std::printf("%s", figures.c_str());
  std::fflush(stdout);
}

// A writer whose collector is known to be down (its first attempt failed;
// the next is 5 s away) ends at once after its last write, whether it
// releases its object or exits with it alive: nothing waits for a collector
// that cannot be reached, over TCP (nothing listens) or TLS (the collector
// closes every connection at once).
TEST_F(CentralLogTest, ProcessesExitWithMessagesStillQueued) {
  HostileTlsServer closing(Handshake::ClosesAtOnce);
  ASSERT_TRUE(closing.Ok());
  const std::wstring go = L"Local\\quillmark-collector-exit-" + std::to_wstring(::GetCurrentProcessId());
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, TRUE, go.c_str()));
  // What a process's end costs under Wine besides: its modules' detach and
  // the system's own end of it.
  constexpr ULONGLONG kAtOnce = 250;
  std::string figures;
  for (const std::wstring& forward : {L"tcp://127.0.0.1:" + std::to_wstring(FreePort()), closing.Address()}) {
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", forward);
    for (const bool exitAtOnce : {false, true}) {
      const std::string what = Ansi(forward.substr(0, 3)) + (exitAtOnce ? ", ExitProcess with the object alive"
                                                                         : ", last release, then ExitProcess");
      SCOPED_TRACE(what);
      const std::wstring log = folder / (L"exit-" + std::to_wstring(figures.size()) + L".log");
      UniqueHandle child = StartSelf(L"--collector-writer \"" + log + L"\" 1 " + go + (exitAtOnce ? L" exit" : L"") +
                                     L" timed");
      ASSERT_TRUE(child);
      EXPECT_EQ(WaitForExit(child, 30000), 0u);
      const ULONGLONG ended = ::GetTickCount64();
      const std::string last = ReadFileBytes(log + L".last");
      ASSERT_FALSE(last.empty());
      const ULONGLONG after = ended - std::stoull(last);
      figures += "[figures] writer of " + std::to_string(kWriterLines) + " lines, collector down, " + what + ": " +
                 std::to_string(after) + " ms from the last write to the process's end\n";
      EXPECT_LE(after, kAtOnce) << "nothing waits for a collector known to be down";
    }
  }
  std::printf("%s", figures.c_str());
  std::fflush(stdout);
}

// A host that ends right after its last write: the collector has every
// message of it (the header, three lines, the alert of the write that
// failed, the end marker), over UDP, TCP and TLS, whichever way it ends: a
// script that leaves its object to the end, one that releases it on its
// last line, one that quits with it alive, and a C++ host that calls
// ExitProcess, or returns from main, with it alive. Under Wine's cscript the
// class object is never released and a script that quits never releases
// its object either: the lines go at the process's end. And a C++ host
// that exits at once after 2,000 lines, its sender busy then: over TCP
// every message arrives; over TLS the exiting thread leaves a session the
// sender was sealing or sending on alone, so the host ends on time, no
// record reaches the collector torn (no bad_record_mac), and what was still
// queued may be lost.
TEST_F(CentralLogTest, AHostThatEndsAfterItsLastWriteHasEveryMessageDelivered) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok());
  SyslogCollector collector(L"ends");
  collector.AddTlsInput(TlsInput{certificates.Unix("server.pem"), certificates.Unix("server-key.pem"),
                                 certificates.Unix("ca.pem"), "anon", "", ""});
  ASSERT_TRUE(collector.Start()) << collector.Log();
  for (const auto& ending : kEndings) {
    if (ending.script) {
      ASSERT_TRUE(WriteFileBytes(folder / (std::wstring(ending.name) + L".vbs"), Ansi(ShortScript(ending.lastLine))));
    }
  }
  const auto& endings = kEndings;
  // 20 of each in the long mode; a few in parallel otherwise.
  const int runs = static_cast<int>(Count(3, 20));
  policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", certificates.Dos("ca.pem"));
  // Over TLS a host that ends with its object alive while the sender's
  // first handshake is still under way (the first 20 ms or so after its
  // first line under Wine) has nothing to deliver on: a process's end makes
  // no handshake. Those rows are counted, not judged (the host ends well
  // and its file is whole). The judged TLS hosts wait 200 ms after their
  // first line (the session is made then) and write the rest at once
  // before their end: all but that first line go at the process's end.
  const struct {
    const char* name;
    std::wstring forward;
    unsigned pause;
    bool judged;  // for every ending; otherwise for the released ones
  } transports[] = {
      {"UDP", collector.UdpAddress(), 0, true},
      {"TCP", collector.TcpAddress(), 0, true},
      {"TLS", collector.TlsAddress(), 200, true},
      {"TLS within the first handshake", collector.TlsAddress(), 0, false},
  };
  std::string record;
  for (const auto& over : transports) {
    SCOPED_TRACE(over.name);
    const std::wstring transport = over.forward.substr(0, 3) + (over.judged ? L"" : L"-first");
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", over.forward);
    std::vector<ShortRun> all;
    for (const auto& ending : endings) {
      for (int r = 1; r <= runs; ++r) {
        const std::wstring tag = transport + L"-" + ending.name + L"-" + std::to_wstring(r);
        all.push_back({folder / (tag + L".log"), folder / (L"missing-" + tag) + L"\\x.log", ending.name, ending.script,
                       over.pause});
      }
    }
    const size_t before = collector.Messages().size();
    const int restarted = RunShortHosts(all, folder);
    if (restarted > 0) {
      record += "[figures] " + std::string(over.name) + ": " + std::to_string(restarted) +
                " scripts that cscript ended before their first line, started again\n";
    }
    const std::vector<ReceivedMessage> messages = collector.WaitForMessages(before + 6 * all.size(), 10000);
    for (const auto& ending : endings) {
      int whole = 0;
      int repeats = 0;
      int holes = 0;  // runs whose messages are not the first of the six, in order
      std::string missed;
      for (const ShortRun& run : all) {
        if (run.ending != ending.name) continue;
        // The file has every line: the record is whole, whatever the copy.
        EXPECT_EQ(SplitLines(ReadFileBytes(run.log)).size(), 8u) << Ansi(run.log);
        const std::string ids = ReceivedIds(run, messages, repeats);
        if (ids == "header event event event alert end") ++whole;
        else missed += " [" + ids + "]";
        if (std::string("header event event event alert end").rfind(ids, 0) != 0) ++holes;
      }
      char line[200];
      std::snprintf(line, sizeof line, "%s %ls: %d of %d runs with all 6 messages, %d repeated", over.name,
                    ending.name, whole, runs, repeats);
      record += std::string("[figures] ") + line + missed + "\n";
      const bool released = std::wstring(ending.name) == L"end" || std::wstring(ending.name) == L"nothing";
      // cscript's quit may come while the sender sends the lines written
      // just before it (the process's end then leaves that TLS session
      // alone): what arrived is the first of them, without a hole.
      const bool tlsQuit = transport == L"tls" && std::wstring(ending.name) == L"quit";
      if ((over.judged || released) && !tlsQuit) {
        EXPECT_EQ(whole, runs) << line << missed;
      }
      EXPECT_EQ(holes, 0) << line << missed;
    }
  }

  // A busy host: the sender is at work when ExitProcess comes.
  const std::wstring go = L"Local\\quillmark-collector-busy-" + std::to_wstring(::GetCurrentProcessId());
  UniqueHandle goEvent(::CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  // Over TLS also a host whose sender is stuck in a send when ExitProcess
  // comes: 16 MB of lines while the collector, paused once the first message
  // is in (the session is made), reads nothing until the host has ended;
  // its file rotates, so it has more than one header.
  const struct {
    const char* name;
    std::wstring forward;
    bool big;
  } busyHosts[] = {
      {"TCP", collector.TcpAddress(), false},
      {"TLS", collector.TlsAddress(), false},
      {"TLS, 16 MB to a paused collector", collector.TlsAddress(), true},
  };
  for (const auto& over : busyHosts) {
    const bool tls = over.forward.substr(0, 3) == L"tls";
    SCOPED_TRACE(over.name);
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", over.forward);
    size_t torn = 0;
    for (int r = 1; r <= static_cast<int>(Count(2, 10)); ++r) {
      const size_t before = collector.Messages().size();
      const std::wstring log = folder / (L"busy-" + std::wstring(over.forward.substr(0, 3)) + (over.big ? L"-big-" : L"-") +
                                         std::to_wstring(r) + L".log");
      UniqueHandle child = StartSelf(L"--collector-writer \"" + log + L"\" " + std::to_wstring(r) + L" " + go +
                                     L" exit timed" + (over.big ? L" big" : L""));
      ASSERT_TRUE(child);
      ::SetEvent(goEvent.get());
      if (over.big) {
        // Once the session is made (its first message is in), the collector
        // stops reading.
        for (const ULONGLONG until = ::GetTickCount64() + 10000;
             collector.Messages().size() == before && ::GetTickCount64() < until;) {
          ::Sleep(5);
        }
        ASSERT_TRUE(collector.Pause());
      }
      EXPECT_EQ(WaitForExit(child, 60000), 0u) << "no hang";
      const ULONGLONG ended = ::GetTickCount64();
      ::ResetEvent(goEvent.get());
      if (over.big) {
        ASSERT_TRUE(collector.Resume());
      }
      const std::string last = ReadFileBytes(log + L".last");
      ASSERT_FALSE(last.empty());
      const ULONGLONG after = ended - std::stoull(last);
      const size_t expected = static_cast<size_t>(kWriterLines) + 1;
      const std::vector<ReceivedMessage> messages =
          collector.WaitForMessages(before + expected, over.big ? 5000 : tls ? 3000 : 10000);
      std::set<std::string> distinct;
      size_t mine = 0;
      for (size_t i = before; i < messages.size(); ++i) {
        if (messages[i].appName != "Quillmark") {
          // rsyslogd's own: what its TLS driver said of a session.
          const std::string& text = messages[i].text;
          if (text.find("ecrypt") != std::string::npos || text.find("MAC") != std::string::npos ||
              text.find("mac") != std::string::npos) {
            ++torn;
            record += "[figures] " + std::string(over.name) + " collector: " + text.substr(0, 200) + "\n";
          }
          continue;
        }
        if (messages[i].structuredData.find(Escaped(Ansi(log)) + "\"") == std::string::npos) continue;
        ++mine;
        distinct.insert(messages[i].msgId + "|" + messages[i].timeStamp + "|" + messages[i].text);
      }
      record += "[figures] " + std::string(over.name) + ", ExitProcess after " + std::to_string(kWriterLines) +
                " lines: " + std::to_string(distinct.size()) + " of " + std::to_string(expected) + " messages, " +
                std::to_string(mine - distinct.size()) + " repeated; ended " + std::to_string(after) +
                " ms after the last write\n";
      if (tls) {
        EXPECT_EQ(mine, distinct.size()) << "run " << r << ": over TLS nothing goes twice";
      } else {
        EXPECT_EQ(distinct.size(), expected) << "run " << r;
      }
      EXPECT_LE(after, kHostsEnd + 250) << "run " << r << ": the exit's last chance, and the process's own end";
    }
    const std::string said = collector.Log();
    for (const char* fault : {"ecrypt", "MAC", "bad_record"}) {
      for (size_t at = said.find(fault); at != std::string::npos; at = said.find(fault, at + 1)) ++torn;
    }
    EXPECT_EQ(torn, 0u) << "no record the collector could not open" << said.substr(0, 2000);
  }
  std::printf("%s", record.c_str());
  std::fflush(stdout);
}

// ForwardMaxMessage is looked up as every policy value is: the first key
// with a valid value gives it, and a bad one (of another type, or beyond
// what its transport takes) is told once and passed over.
TEST_F(CentralLogTest, TheLimitIsReadLikeEveryPolicyValueWithinItsTransportsBounds) {
  SyslogCollector collector(L"limit", 0, 0, L"2m");
  ASSERT_TRUE(collector.Start());
  DebugOutputListener debugger;
  const DWORD beyondADatagram = 65508, below = 479, most = 1048576, fewest = 480, thousand = 1000;
  const struct {
    const char* what;
    bool udp;
    PolicyKey key;
    DWORD type;
    const void* data;
    DWORD size;
    size_t limit;        // 0: the line goes whole
    const char* told;    // the key named, or nothing
  } cases[] = {
      {"UDP: beyond a datagram, the next key's value", true, PolicyKey::MachinePolicy, REG_DWORD, &beyondADatagram,
       sizeof beyondADatagram, 1000, "HKLM\\SOFTWARE\\Policies\\Quillmark"},
      {"TCP: below the fewest", false, PolicyKey::UserPolicy, REG_DWORD, &below, sizeof below, 8096,
       "HKCU\\SOFTWARE\\Policies\\Quillmark"},
      {"TCP: as text", false, PolicyKey::MachinePreference, REG_SZ, L"9000", 10, 8096, "HKLM\\SOFTWARE\\Quillmark"},
      {"TCP: the most a stream takes", false, PolicyKey::MachinePolicy, REG_DWORD, &most, sizeof most, 0, nullptr},
      {"UDP: the fewest", true, PolicyKey::UserPolicy, REG_DWORD, &fewest, sizeof fewest, 480, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    debugger.Clear();
    policy.SetText(PolicyKey::UserPreference, L"Forward", c.udp ? collector.UdpAddress() : collector.TcpAddress());
    policy.SetRaw(c.key, L"ForwardMaxMessage", c.type, c.data, c.size);
    if (c.key == PolicyKey::MachinePolicy && c.limit == 1000) {
      policy.SetNumber(PolicyKey::UserPreference, L"ForwardMaxMessage", thousand);
    }
    const size_t before = collector.Messages().size();
    const std::wstring text(20000, L'z');
    {
      ConnectedQuill connected = Logger(L"limit" + std::to_wstring(&c - cases) + L".log");
      ASSERT_TRUE(connected.Ok());
      ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {text}));
    }
    const std::vector<ReceivedMessage> messages = collector.WaitForMessages(before + 2);
    ASSERT_EQ(messages.size(), before + 2);
    const ReceivedMessage& event = messages.back();
    if (c.limit == 0) {
      EXPECT_EQ(event.text.substr(event.text.size() - text.size()), Ansi(text));
      EXPECT_EQ(event.structuredData.find(" cut="), std::string::npos);
    } else {
      EXPECT_LE(MessageSize(event), c.limit);
      EXPECT_EQ(MessageSize(event), c.limit) << "one-byte characters: cut at the limit exactly";
      EXPECT_NE(event.structuredData.find(" cut="), std::string::npos);
    }
    const std::vector<std::string> told = debugger.OwnMessages();
    const std::string expected = c.told == nullptr ? std::string()
                                                   : std::string("Quillmark: the policy value ") + c.told +
                                                         "\\ForwardMaxMessage has the wrong type or is out of range; it "
                                                         "is ignored.\r\n";
    EXPECT_EQ(told, c.told == nullptr ? std::vector<std::string>{} : std::vector<std::string>{expected});
  }
}

// Without the value nothing is sent; a value that does not parse is
// ignored, told once, and the next key's value counts.
TEST_F(CentralLogTest, AbsentOrBadValuesSendNothingAndBadOnesAreTold) {
  SyslogCollector collector(L"off");
  ASSERT_TRUE(collector.Start());
  DebugOutputListener debugger;
  const struct {
    const char* what;
    std::wstring machinePolicy;  // "" : not set
    std::wstring userPreference;
    size_t messages;
    bool told;  // once per process: only the first bad value says so
  } cases[] = {
      {"absent", L"", L"", 0, false},
      {"no port", L"tcp://127.0.0.1", L"", 0, true},
      {"another scheme", L"http://127.0.0.1:" + std::to_wstring(collector.TcpPort()), L"", 0, false},
      {"bad, then a good one", L"udp://[::1:514", collector.TcpAddress(), 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy.Clear();
    debugger.Clear();
    if (!c.machinePolicy.empty()) policy.SetText(PolicyKey::MachinePolicy, L"Forward", c.machinePolicy);
    if (!c.userPreference.empty()) policy.SetText(PolicyKey::UserPreference, L"Forward", c.userPreference);
    const size_t before = collector.Messages().size();
    {
      ConnectedQuill connected = Logger(L"off" + std::to_wstring(&c - cases) + L".log");
      ASSERT_TRUE(connected.Ok());
      ASSERT_TRUE(WriteLines(connected.quill.get(), connected.sink.get(), {L"only in the file"}));
    }
    ::Sleep(c.messages == 0 ? 500 : 0);
    EXPECT_EQ(collector.WaitForMessages(before + c.messages, 5000).size(), before + c.messages);
    const std::vector<std::string> told = debugger.OwnMessages();
    const bool named = std::any_of(told.begin(), told.end(), [](const std::string& m) {
      return m.find("HKLM\\SOFTWARE\\Policies\\Quillmark\\Forward has the wrong type") != std::string::npos;
    });
    EXPECT_EQ(named, c.told);
  }
}

// --- over TLS -----------------------------------------------------------------------------

const char kOnlyOldTls[] = "NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0";

// A collector's TLS inputs and the certificates for them, made by openssl
// once for the tests below; the prefix's certificate stores are changed
// only for a test and restored.
class CentralTlsTest : public CentralLogTest {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    CentralLogTest::SetUp();
    ASSERT_TRUE(certificates_->Ok()) << "openssl made no certificates";
  }
  static const TestCertificates& Certs() { return *certificates_; }
  static TlsInput Server(const char* certificate = "server.pem", const char* authMode = "anon",
                         const char* peer = "", const char* priority = "") {
    return TlsInput{Certs().Unix(certificate), Certs().Unix("server-key.pem"), Certs().Unix("ca.pem"), authMode, peer,
                    priority};
  }
  // Forward to TLS input `input`, trusting the test's CA alone.
  void ForwardTo(const SyslogCollector& collector, size_t input = 0, PolicyKey key = PolicyKey::MachinePolicy) {
    policy.SetText(key, L"Forward", collector.TlsAddress(input));
    policy.SetText(key, L"ForwardCA", Certs().Dos("ca.pem"));
  }
  // What Quillmark sent (rsyslogd's own messages about refused sessions
  // are in the collector's file too).
  static std::vector<ReceivedMessage> Ours(const std::vector<ReceivedMessage>& messages, int facility = -1) {
    std::vector<ReceivedMessage> ours;
    for (const ReceivedMessage& m : messages) {
      if (m.appName == "Quillmark" && (facility < 0 || m.facility == facility)) ours.push_back(m);
    }
    return ours;
  }
  static std::vector<ReceivedMessage> WaitForOurs(const SyslogCollector& collector, size_t count,
                                                  DWORD milliseconds = 20000) {
    const ULONGLONG until = ::GetTickCount64() + milliseconds;
    std::vector<ReceivedMessage> ours = Ours(collector.Messages());
    while (ours.size() < count && ::GetTickCount64() < until) {
      ::Sleep(50);
      ours = Ours(collector.Messages());
    }
    return ours;
  }

 private:
  static TestCertificates* certificates_;
};

TestCertificates* CentralTlsTest::certificates_ = nullptr;

uint64_t DroppedCount(const ReceivedMessage& message) {
  std::smatch match;
  if (message.msgId != "dropped" || !std::regex_search(message.structuredData, match, std::regex(R"re(dropped="(\d+)")re"))) {
    return 0;
  }
  return std::stoull(match[1]);
}

// A collector over plain TCP restarted between two writes: it ended the
// connection (its FIN came long before the next line), so the next line
// goes over a new connection, not into the dead one that the kernel would
// take it into and the new collector answer with a reset. Every line
// arrives, in order, and nothing is counted as dropped.
TEST_F(CentralLogTest, ACollectorRestartedBetweenTwoWritesOverTcpLosesNoLine) {
  SyslogCollector collector(L"tcp-restart");
  ASSERT_TRUE(collector.Start()) << collector.Log();
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", collector.TcpAddress());
  constexpr int kRestarts = 3;
  constexpr int kLinesEach = 5;
  const auto ours = [&collector] {
    std::vector<ReceivedMessage> quillmark;
    for (const ReceivedMessage& m : collector.Messages()) {
      if (m.appName == "Quillmark") quillmark.push_back(m);
    }
    return quillmark;
  };
  const auto waitFor = [&ours](size_t count) {
    // Without a mend a reset costs the 5 s before the next attempt.
    for (const ULONGLONG until = ::GetTickCount64() + 10000; ours().size() < count && ::GetTickCount64() < until;) {
      ::Sleep(20);
    }
  };
  int n = 0;
  {
    ConnectedQuill logger = Logger(L"tcp-restart.log");
    ASSERT_TRUE(logger.Ok());
    ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line " + std::to_wstring(++n)}));
    waitFor(2);
    ASSERT_EQ(ours().size(), 2u) << collector.Log();
    for (int restart = 0; restart < kRestarts; ++restart) {
      collector.Stop();
      ASSERT_TRUE(collector.Start()) << collector.Log();
      for (int i = 0; i < kLinesEach; ++i) {
        ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line " + std::to_wstring(++n)}));
        ::Sleep(20);  // a send each, as a slow writer's
      }
      waitFor(static_cast<size_t>(n) + 1);
    }
  }
  const std::vector<ReceivedMessage> received = ours();
  std::vector<std::string> lines;
  uint64_t dropped = 0;
  for (const ReceivedMessage& m : received) {
    dropped += DroppedCount(m);
    const size_t text = m.text.rfind("line ");
    if (m.msgId == "event") lines.push_back(text == std::string::npos ? m.text : m.text.substr(text));
  }
  const uint64_t missing = static_cast<uint64_t>(n) - lines.size();
  std::printf("[figures] TCP, %d restarts between two writes: %zu of %d lines arrived, %llu counted as dropped, "
              "%llu lost uncounted\n",
              kRestarts, lines.size(), n, static_cast<unsigned long long>(dropped),
              static_cast<unsigned long long>(missing > dropped ? missing - dropped : 0));
  std::fflush(stdout);
  std::vector<std::string> expected;
  for (int i = 1; i <= n; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(dropped, 0u);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].msgId, "header");
}

// A collector that ends every connection as soon as it is made, before it
// took a byte: each is a failed attempt, so it is asked once in 5 s like a
// refusing one, not in a loop of connections while lines wait.
TEST_F(CentralLogTest, ACollectorThatEndsEveryConnectionAtOnceIsAskedOnceInFiveSeconds) {
  ClosingListener listener;
  ASSERT_TRUE(listener.Ok());
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", L"tcp://127.0.0.1:" + std::to_wstring(listener.Port()));
  ConnectedQuill logger = Logger(L"closing.log");
  ASSERT_TRUE(logger.Ok());
  ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line 1", L"line 2", L"line 3"}));
  // Attempts at most at 0 and 5 s: a third could not come before 10 s.
  ::Sleep(6000);
  const int connections = listener.Connections();
  logger = {};
  std::printf("[figures] a collector that ends every connection at once: %d connections in 6 s\n", connections);
  std::fflush(stdout);
  EXPECT_GE(connections, 1);
  EXPECT_LE(connections, 2);
}

// Each kind of collector that must get no line, side by side (a facility
// each tells their messages apart, the drop notices too): the writes go on
// at their pace, more than the queue holds waits, each reason is told once
// however many attempts and collectors meet it. Then each collector is
// mended (a good certificate, a wider peer list, the client's certificate
// in the store): at the next attempt it gets the count of what was dropped
// and every line after it.
TEST_F(CentralTlsTest, RefusedCollectorsGetNoLineAndLearnWhatWasDroppedOnceVerified) {
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  StoredCertificate stranger(Store::UserPersonal, Certs().Dos("stranger.pfx"), L"quillmark");
  ASSERT_TRUE(stranger.Ok());
  const struct {
    const char* what;
    TlsInput refusing;
    TlsInput mended;
    std::string thumbprint;
    const char* told;  // what the debugger reads, after "gets no line: "
  } cases[] = {
      {"a wrong name", Server("wrong-name.pem"), Server(), "", "its certificate is not for the name localhost"},
      {"an untrusted CA, not sent", Server("untrusted.pem"), Server(), "",
       "its certificate does not lead to a root of the ForwardCA file"},
      {"an untrusted CA, sent", Server("untrusted-chain.pem"), Server(), "", nullptr},
      {"an expired certificate", Server("expired.pem"), Server(), "",
       "its certificate, or one that it leads through, has expired or is not valid yet"},
      {"TLS 1.0 and 1.1 only", Server("server.pem", "anon", "", kOnlyOldTls), Server(), "",
       "it offers no more than TLS 1.1; at least TLS 1.2 is required"},
      {"no certificate for a server that wants one", Server("server.pem", "x509/certvalid"), Server(), "",
       "it ended the session after the handshake"},
      {"a certificate the server refuses", Server("server.pem", "x509/name", "quillmark-client"),
       Server("server.pem", "x509/name", "quillmark-stranger"), stranger.Thumbprint(), nullptr},
      {"a thumbprint in neither store", Server(), Server(), Certs().Thumbprint("client"),
       "the ForwardClientCertificate "},
  };
  constexpr int kCases = sizeof cases / sizeof cases[0];
  SyslogCollector collector(L"refused");
  for (const auto& c : cases) collector.AddTlsInput(c.refusing);
  ASSERT_TRUE(collector.Start()) << collector.Log();
  std::vector<ConnectedQuill> loggers;
  for (int k = 0; k < kCases; ++k) {
    policy.Clear();
    ForwardTo(collector, k);
    policy.SetNumber(PolicyKey::MachinePolicy, L"ForwardFacility", static_cast<DWORD>(16 + k));
    if (!cases[k].thumbprint.empty()) {
      policy.SetText(PolicyKey::MachinePolicy, L"ForwardClientCertificate",
                     std::wstring(cases[k].thumbprint.begin(), cases[k].thumbprint.end()));
    }
    loggers.push_back(Logger(L"refused-" + std::to_wstring(k) + L".log"));
    ASSERT_TRUE(loggers.back().Ok());
  }
  // 300 lines of 4 KB each: more than the megabyte a queue holds.
  constexpr int kLines = 300;
  const auto text = [](int n) { return L"line " + std::to_wstring(n) + L" " + std::wstring(4000, L'r'); };
  const ULONGLONG first = ::GetTickCount64();
  std::vector<double> times;
  for (int n = 1; n <= kLines; ++n) {
    for (ConnectedQuill& logger : loggers) {
      ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {text(n)}, &times));
    }
  }
  // A second attempt of each, 5 s after the first: told once all the same.
  while (::GetTickCount64() < first + 5600) ::Sleep(50);
  EXPECT_TRUE(Ours(collector.Messages()).empty()) << "a refused collector got a line";

  collector.Stop();
  for (int k = 0; k < kCases; ++k) collector.ChangeTlsInput(k, cases[k].mended);
  StoredCertificate client(Store::UserPersonal, Certs().Dos("client.pfx"), L"quillmark");
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(collector.Start()) << collector.Log();

  // Each collector: the drop count, then the newest lines up to the last.
  const int written = kLines + 1;  // and the header
  std::vector<ReceivedMessage> ours;
  for (const ULONGLONG until = ::GetTickCount64() + 20000; ::GetTickCount64() < until; ::Sleep(100)) {
    ours = Ours(collector.Messages());
    int complete = 0;
    for (int k = 0; k < kCases; ++k) {
      const std::vector<ReceivedMessage> mine = Ours(ours, 16 + k);
      if (!mine.empty() && mine.size() - 1 + DroppedCount(mine[0]) == static_cast<uint64_t>(written)) ++complete;
    }
    if (complete == kCases) break;
  }
  std::printf("[figures] %d refused TLS collectors: median write %.1f us (%zu writes)\n", kCases, Median(times),
              times.size());
  std::fflush(stdout);
  for (int k = 0; k < kCases; ++k) {
    SCOPED_TRACE(cases[k].what);
    const std::vector<ReceivedMessage> mine = Ours(ours, 16 + k);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine[0].msgId, "dropped");
    const uint64_t dropped = DroppedCount(mine[0]);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(mine.size() - 1 + dropped, static_cast<uint64_t>(written)) << "the count is what was lost";
    for (size_t i = 1; i < mine.size(); ++i) {
      ASSERT_NE(mine[i].text.find(" - line " + std::to_string(dropped + i - 1) + " "), std::string::npos) << i;
    }
  }
  loggers.clear();

  // Told once per reason, whichever collector met it and how often; each
  // verified connection once.
  const std::vector<std::string> told = debugger.OwnMessages();
  int refusals = 0, verified = 0;
  for (const std::string& message : told) {
    refusals += message.find(" gets no line: ") != std::string::npos;
    verified += message.find(" is verified as localhost; TLS 1.2 agreed.\r\n") != std::string::npos;
  }
  for (const auto& c : cases) {
    if (c.told == nullptr) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [&c](const std::string& m) { return m.find(std::string("gets no line: ") + c.told) != std::string::npos; }),
              1);
  }
  EXPECT_EQ(refusals, 6) << "six reasons";
  EXPECT_EQ(verified, kCases);
}

// A TLS collector that never gets through a handshake is asked once, and
// then not again for 5 s, however many lines wait; the writes go on
// meanwhile, every one succeeds, and no box appears (Alerts = Box).
TEST_F(CentralTlsTest, ACollectorThatFailsIsAskedOnceInFiveSecondsAndNoWriteWaits) {
  HostileTlsServer listener(Handshake::ClosesAtOnce);
  ASSERT_TRUE(listener.Ok());
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", listener.Address());
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", Certs().Dos("ca.pem"));
  BoxWatcher boxes;
  std::vector<double> times;
  ULONGLONG start = 0;
  {
    ConnectedQuill logger = Logger(L"asked.log");
    ASSERT_TRUE(logger.Ok());
    start = ::GetTickCount64();
    // 7 s of writes: the first attempt, one 5 s after it, none more.
    for (int n = 1; ::GetTickCount64() < start + 7000; ++n) {
      ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line " + std::to_wstring(n)}, &times));
      ::Sleep(10);
    }
  }
  const std::vector<ULONGLONG> accepted = listener.Accepted();
  std::printf("[figures] a TLS collector that closes at once: %zu attempts in 7 s; median write %.1f us, slowest "
              "%.1f us (%zu writes)\n",
              accepted.size(), Median(times), *std::max_element(times.begin(), times.end()), times.size());
  std::fflush(stdout);
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_LT(accepted[0] - start, 1000u) << "the first attempt comes with the first line";
  EXPECT_GE(accepted[1] - accepted[0], 4900u) << "the next waits 5 s";
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(SplitLines(ReadFileBytes(folder / L"asked.log")).size(), times.size() + 2) << "the file has every line";
}

// Run with the event log traced (WINEDEBUG=+eventlog), in a process of its
// own: under Alerts = Silent the refusal is a warning of event 4 whose text
// is what the debugger reads. expect-in-stderr.sh checks the lines printed
// as "stderr-expect: ...".
TEST_F(CentralTlsTest, RefusalToTheEventLogUnderSilentAlerts) {
  SyslogCollector collector(L"refused-silent");
  collector.AddTlsInput(Server("wrong-name.pem"));
  ASSERT_TRUE(collector.Start()) << collector.Log();
  ForwardTo(collector);
  policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
  {
    ConnectedQuill logger = Logger(L"silent.log");
    ASSERT_TRUE(logger.Ok());
    ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"to nobody"}));
    ::Sleep(1000);  // the attempt, on the sender's thread
  }
  std::printf("stderr-expect: ,0x0002,0x0000,0x80000004,\n");
  std::printf("stderr-expect: eventlog:ReportEventW L\"Quillmark: the collector tls://localhost:%u gets no line: its "
              "certificate\n",
              static_cast<unsigned>(collector.TlsPort()));
  std::fflush(stdout);
  EXPECT_TRUE(Ours(collector.Messages()).empty());
}

// Stopped in the middle of a run and started again: the session it ended is
// seen before the next send, a new one is made once it is back, and every
// line arrives (nothing was dropped: the queue held them).
TEST_F(CentralTlsTest, CollectorRestartedMidRunLosesNoLine) {
  SyslogCollector collector(L"tls-restart");
  collector.AddTlsInput(Server());
  ASSERT_TRUE(collector.Start()) << collector.Log();
  ForwardTo(collector);
  ConnectedQuill logger = Logger(L"restart.log");
  ASSERT_TRUE(logger.Ok());
  int n = 0;
  const auto write = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line " + std::to_wstring(++n)}));
    }
  };
  write(100);
  ASSERT_EQ(WaitForOurs(collector, 101).size(), 101u);
  collector.Stop();
  write(100);
  ::Sleep(200);  // the sender sees the session ended and cannot connect
  ASSERT_TRUE(collector.Start()) << collector.Log();
  write(100);
  const std::vector<ReceivedMessage> ours = WaitForOurs(collector, 301);
  logger = {};
  ASSERT_EQ(ours.size(), 301u);
  EXPECT_EQ(ours[0].msgId, "header");
  for (int i = 1; i <= 300; ++i) {
    ASSERT_EQ(ours[i].msgId, "event") << i;
    ASSERT_NE(ours[i].text.find(" - line " + std::to_string(i)), std::string::npos) << i << ": " << ours[i].text;
  }
}

// A collector that ends its session with a close_notify alone (waiting for
// ours, the connection kept open) between two writes: the next line goes
// over a new session, nothing is lost or counted as dropped, and the
// collector's close_notify is answered.
TEST_F(CentralTlsTest, ASessionEndedByTheCollectorsCloseNotifyLosesNoLine) {
  GracefulTlsCollector collector(L"tls-close-notify", Certs().Unix("server.pem"), Certs().Unix("server-key.pem"), 2);
  ASSERT_TRUE(collector.Start()) << collector.Log();
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", collector.Address());
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", Certs().Dos("ca.pem"));
  constexpr int kLines = 30;
  std::vector<std::string> frames;
  {
    ConnectedQuill logger = Logger(L"close-notify.log");
    ASSERT_TRUE(logger.Ok());
    ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line 1"}));
    // The header and line 1 are the session's two frames: then its end.
    std::vector<std::string> sessions;
    for (int waited = 0; waited < 10000 && sessions.empty(); waited += 10) {
      ::Sleep(10);
      sessions = collector.Sessions();
    }
    ASSERT_EQ(sessions, std::vector<std::string>{"1 ended by us"}) << collector.Log();
    for (int i = 2; i <= kLines; ++i) {
      ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"line " + std::to_wstring(i)}));
      ::Sleep(20);  // a send each, as a slow writer's
    }
    for (int waited = 0; waited < 10000 && collector.Frames().size() < kLines + 1; waited += 50) ::Sleep(50);
    frames = collector.Frames();
  }
  // <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG: the MSGID, and
  // the text each event's MSG ends with.
  std::vector<std::string> msgIds;
  std::vector<std::string> lines;
  for (const std::string& frame : frames) {
    size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) at = frame.find(' ', at + 1);
    const size_t end = at == std::string::npos ? at : frame.find(' ', at + 1);
    msgIds.push_back(end == std::string::npos ? frame : frame.substr(at + 1, end - at - 1));
    const size_t text = frame.rfind(" - line ");
    if (msgIds.back() == "event") lines.push_back(text == std::string::npos ? frame : frame.substr(text + 3));
  }
  std::printf("[figures] a close_notify alone between two writes: %zu of %d lines arrived\n", lines.size(), kLines);
  std::fflush(stdout);
  std::vector<std::string> expectedIds{"header"};
  std::vector<std::string> expectedLines;
  for (int i = 1; i <= kLines; ++i) {
    expectedIds.push_back("event");
    expectedLines.push_back("line " + std::to_string(i));
  }
  EXPECT_EQ(msgIds, expectedIds) << "no dropped notice, nothing missing";
  EXPECT_EQ(lines, expectedLines);
  EXPECT_EQ(collector.Sessions(), (std::vector<std::string>{"1 ended by us", "1 close_notify"}));
}

// At a process's end over TLS the lines go from QuillmarkExit.dll's detach,
// which comes before that of every module the handshake loaded.
// ExitProbe.dll, loaded right after Quillmark.dll, ends the process in its
// own detach, before Quillmark.dll's: with the helper beside the DLL every
// line arrives all the same; from a copy of the DLL without the helper none
// of those left at the end does. Without the probe that copy's lines go
// from Quillmark.dll's own detach (as under Wine), and each of its
// processes tells once that the helper is missing.
TEST_F(CentralTlsTest, AProcessEndSendsFromTheExitHelpersDetachAndWithoutItFromItsOwn) {
  SyslogCollector collector(L"helper");
  collector.AddTlsInput(Server());
  ASSERT_TRUE(collector.Start()) << collector.Log();
  ForwardTo(collector);
  policy.SetText(PolicyKey::MachinePolicy, L"Alerts", L"Silent");
  const std::wstring copyFolder = folder / L"copy";
  ::CreateDirectoryW(copyFolder.c_str(), nullptr);
  const std::wstring copy = copyFolder + L"\\Quillmark.dll";
  ASSERT_TRUE(::CopyFileW(DllPath().c_str(), copy.c_str(), FALSE));
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  const std::string missing = "Quillmark: " + Ansi(copyFolder) + "\\QuillmarkExit.dll could not be loaded (error ";
  const int runs = static_cast<int>(Count(3, 20));
  const struct {
    const char* name;
    bool copied;  // from the copy without the helper
    bool probe;
    bool delivered;  // every message; otherwise only those sent before the end
  } cases[] = {
      {"helper, ended before Quillmark.dll's detach", false, true, true},
      {"no helper, ended before Quillmark.dll's detach", true, true, false},
      {"no helper", true, false, true},
  };
  std::string record;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetEnvironmentVariableW(L"QUILLMARK_TEST_COPY", c.copied ? copy.c_str() : nullptr);
    ::SetEnvironmentVariableW(L"QUILLMARK_TEST_PROBE", c.probe ? L"1" : nullptr);
    std::vector<ShortRun> all;
    for (const wchar_t* ending : {L"exitprocess", L"return"}) {
      for (int r = 1; r <= runs; ++r) {
        const std::wstring tag = std::wstring(c.copied ? L"copy-" : L"") + (c.probe ? L"probe-" : L"") + ending +
                                 L"-" + std::to_wstring(r);
        all.push_back({folder / (tag + L".log"), folder / (L"missing-" + tag) + L"\\x.log", ending, false, 200});
      }
    }
    debugger.Clear();
    const size_t before = collector.Messages().size();
    RunShortHosts(all, folder);
    ::SetEnvironmentVariableW(L"QUILLMARK_TEST_COPY", nullptr);
    ::SetEnvironmentVariableW(L"QUILLMARK_TEST_PROBE", nullptr);
    const std::vector<ReceivedMessage> messages =
        collector.WaitForMessages(before + 6 * all.size(), c.delivered ? 10000 : 3000);
    int told = 0;
    for (const std::string& text : debugger.AllMessages()) {
      if (text.rfind(missing, 0) == 0) ++told;
    }
    for (const wchar_t* ending : {L"exitprocess", L"return"}) {
      int whole = 0;
      int early = 0;  // the header and the first line, sent before the end, and nothing more
      int repeats = 0;
      for (const ShortRun& run : all) {
        if (std::wstring(run.ending) != ending) continue;
        EXPECT_EQ(SplitLines(ReadFileBytes(run.log)).size(), 8u) << Ansi(run.log);
        const std::string ids = ReceivedIds(run, messages, repeats);
        if (ids == "header event event event alert end") ++whole;
        if (ids == "header event") ++early;
      }
      char line[200];
      std::snprintf(line, sizeof line, "%s, %ls: %d of %d runs with all 6 messages, %d with the first 2 only", c.name,
                    ending, whole, runs, early);
      record += std::string("[figures] ") + line + "\n";
      EXPECT_EQ(c.delivered ? whole : early, runs) << line;
    }
    record += "[figures] " + std::string(c.name) + ": the missing helper told " + std::to_string(told) + " times by " +
              std::to_string(all.size()) + " processes\n";
    EXPECT_EQ(told, c.copied ? static_cast<int>(all.size()) : 0);
  }
  std::printf("%s", record.c_str());
  std::fflush(stdout);
}

TEST_F(CentralTlsTest, FourProcessesOverTlsAllArriveInOrderWithinEachProcess) {
  SyslogCollector collector(L"tls-four");
  collector.AddTlsInput(Server());
  ASSERT_TRUE(collector.Start()) << collector.Log();
  ForwardTo(collector);
  FourWritersAllArrive("TLS", [&collector](size_t total) { return WaitForOurs(collector, total, 60000); });
}

// The set-up of docs/central-logging.md as an administrator follows it: the
// certificates its commands make (tests/samples/central-logging-tls.sh runs
// them; the same script starts its rsyslog configuration as printed), the
// collector's input with them as the page configures it (x509/certvalid),
// the PFX imported by QuillmarkCertificate.exe into CurrentUser\My with the
// page's password file as its input, the thumbprint it prints (the one the
// page's openssl line prints), and the policy values the page names (the
// collector reached as localhost, its certificate's name in
// ForwardServerName). The line arrives, and the debugger reads the session
// as the page shows it.
TEST_F(CentralTlsTest, ThePagesSetUpDeliversToItsCollector) {
  const TestCertificates page(CertificateMaker::CentralLoggingPage);
  ASSERT_TRUE(page.Ok()) << "the page's certificate commands failed";
  SyslogCollector collector(L"tls-page");
  collector.AddTlsInput(
      TlsInput{page.Unix("collector.pem"), page.Unix("collector-key.pem"), page.Unix("ca.pem"), "x509/certvalid", "", ""});
  ASSERT_TRUE(collector.Start()) << collector.Log();
  const std::string thumbprint = page.Thumbprint("ws-042");
  const ToolRun imported = ImportWithTheTool(page.Dos("ws-042.pfx"), page.Dos("ws-042-password.txt"));
  const StoredCertificate stored(Store::UserPersonal, AlreadyStored{thumbprint});  // taken out again at the end
  ASSERT_EQ(imported.exitCode, 0u) << imported.output << imported.errors;
  EXPECT_EQ(imported.output, "Imported into CurrentUser\\My, with its private key in this user's key set: "
                             "CN=ws-042.corp.example\r\nForwardClientCertificate: " + thumbprint + "\r\n")
      << "the thumbprint the page's last command prints";
  EXPECT_EQ(imported.errors, "");
  ASSERT_TRUE(stored.Ok()) << "not in CurrentUser\\My";
  EXPECT_TRUE(stored.HasKey());
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  const std::wstring forward = collector.TlsAddress();
  policy.SetText(PolicyKey::MachinePolicy, L"Forward", forward);
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardServerName", L"logs.corp.example");
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardCA", page.Dos("ca.pem"));
  policy.SetText(PolicyKey::MachinePolicy, L"ForwardClientCertificate",
                 std::wstring(thumbprint.begin(), thumbprint.end()));
  std::vector<ReceivedMessage> ours;
  {
    ConnectedQuill logger = Logger(L"page.log");
    ASSERT_TRUE(logger.Ok());
    ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"by the page's set-up"}));
    ours = WaitForOurs(collector, 2);
  }
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].msgId, "header");
  EXPECT_NE(ours[1].text.find(" - by the page's set-up"), std::string::npos) << ours[1].text;
  const std::vector<std::string> told = debugger.OwnMessages();
  EXPECT_EQ(std::count(told.begin(), told.end(),
                       "Quillmark: the collector " + std::string(forward.begin(), forward.end()) +
                           " is verified as logs.corp.example; TLS 1.2 agreed.\r\n"),
            1);
}

// Mutual TLS: the certificate named by its thumbprint, from the user's
// store and from the machine's. The TLS values come from the keys as every
// value does: a bad one is told once and the next key's counts (a
// thumbprint as the certificate dialog shows it, a blank between every two
// digits, is the longest value read).
TEST_F(CentralTlsTest, MutualTlsWithTheThumbprintFromEitherStoreAndTheValuesFromTheKeys) {
  SyslogCollector collector(L"tls-mutual");
  collector.AddTlsInput(Server("server.pem", "x509/name", "quillmark-client"));
  ASSERT_TRUE(collector.Start()) << collector.Log();
  const std::string thumbprint = Certs().Thumbprint("client");
  std::wstring spaced;
  for (size_t i = 0; i < thumbprint.size(); ++i) spaced += (i > 0 && i % 2 == 0 ? L" " : L"") + std::wstring(1, thumbprint[i]);
  std::wstring blanks;  // a blank between every two digits
  for (size_t i = 0; i < thumbprint.size(); ++i) blanks += (i > 0 ? L" " : L"") + std::wstring(1, thumbprint[i]);
  ASSERT_EQ(blanks.size(), 79u);
  DebugOutputListener debugger;
  ASSERT_TRUE(debugger.Listening());
  const struct {
    const char* what;
    Store store;
    std::function<void(PolicyValues&)> set;
    const char* told;  // the bad value's key, or nullptr
  } cases[] = {
      {"LocalMachine\\My", Store::MachinePersonal,
       [&](PolicyValues& p) { p.SetText(PolicyKey::MachinePolicy, L"ForwardClientCertificate", spaced); }, nullptr},
      {"CurrentUser\\My, a blank between every two digits", Store::UserPersonal,
       [&](PolicyValues& p) { p.SetText(PolicyKey::UserPreference, L"ForwardClientCertificate", blanks); }, nullptr},
      {"a bad thumbprint first, then a good one", Store::UserPersonal,
       [&](PolicyValues& p) {
         p.SetText(PolicyKey::UserPolicy, L"ForwardClientCertificate", L"not a thumbprint");
         p.SetText(PolicyKey::MachinePreference, L"ForwardClientCertificate", std::wstring(thumbprint.begin(), thumbprint.end()));
       },
       "HKCU\\SOFTWARE\\Policies\\Quillmark\\ForwardClientCertificate"},
      {"a relative ForwardCA first, then a full name", Store::UserPersonal,
       [&](PolicyValues& p) {
         p.SetText(PolicyKey::MachinePolicy, L"ForwardClientCertificate", std::wstring(thumbprint.begin(), thumbprint.end()));
         p.SetText(PolicyKey::MachinePolicy, L"ForwardCA", L"ca.pem");
         p.SetText(PolicyKey::UserPreference, L"ForwardCA", Certs().Dos("ca.pem"));
       },
       "HKLM\\SOFTWARE\\Policies\\Quillmark\\ForwardCA"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoredCertificate mine(c.store, Certs().Dos("client.pfx"), L"quillmark");
    ASSERT_TRUE(mine.Ok());
    policy.Clear();
    debugger.Clear();
    policy.SetText(PolicyKey::MachinePolicy, L"Forward", collector.TlsAddress());
    policy.SetText(PolicyKey::MachinePreference, L"ForwardCA", Certs().Dos("ca.pem"));
    c.set(policy);
    {
      ConnectedQuill logger = Logger(L"mutual-" + std::to_wstring(&c - cases) + L".log");
      ASSERT_TRUE(logger.Ok());
      ASSERT_TRUE(WriteLines(logger.quill.get(), logger.sink.get(), {L"mutual"}));
      ASSERT_EQ(WaitForOurs(collector, seen + 2).size(), seen + 2);
      seen += 2;
    }
    const std::vector<std::string> told = debugger.OwnMessages();
    const bool toldBad = std::any_of(told.begin(), told.end(), [&c](const std::string& m) {
      return c.told != nullptr && m == std::string("Quillmark: the policy value ") + c.told +
                                           " has the wrong type or is out of range; it is ignored.\r\n";
    });
    EXPECT_EQ(toldBad, c.told != nullptr);
  }
}

}  // namespace
}  // namespace quillmark::test
