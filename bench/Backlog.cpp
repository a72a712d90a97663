#include "bench/Backlog.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Timing.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"

namespace quillmark::bench {
namespace {

constexpr DWORD kBacklogMegabytes = 16;
// One log for the whole run: a new log's header would be one message more.
constexpr LONG kHostMaximum = 100000000;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// What a host sends back (the performance counter is one for all
// processes): when its first write began, when its last write returned,
// when its last release returned.
struct HostReport {
  int64_t first = 0;
  int64_t last = 0;
  int64_t released = 0;
};

bool ReadReport(const std::wstring& path, HostReport& report) {
  const std::string bytes = test::ReadFileBytes(path);
  if (bytes.size() != sizeof report) return false;
  std::memcpy(&report, bytes.data(), sizeof report);
  return true;
}

// The backlog folder of the collector SCHEME://127.0.0.1:PORT, under the
// user's local application data.
std::wstring BacklogOf(const wchar_t* scheme, unsigned short port) {
  wchar_t data[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", data, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) Fail("LOCALAPPDATA is not set", ::GetLastError());
  return std::wstring(data, n) + L"\\Quillmark\\Backlog\\" + scheme + L"_127.0.0.1_" + std::to_wstring(port);
}

struct Segments {
  int count = 0;
  uint64_t bytes = 0;
};

Segments SegmentsIn(const std::wstring& folder) {
  Segments segments;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\*.seg").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return segments;
  do {
    ++segments.count;
    segments.bytes += (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return segments;
}

// The event lines "TAG N" the collector has.
size_t LinesOf(const std::vector<test::ReceivedMessage>& messages, const std::string& tag) {
  const std::string marker = " - " + tag + " ";
  size_t lines = 0;
  for (const test::ReceivedMessage& m : messages) {
    if (m.msgId == "event" && m.text.find(marker) != std::string::npos) ++lines;
  }
  return lines;
}

test::UniqueHandle StartHost(const std::wstring& log, const std::string& tag, int lines, const std::wstring& report,
                             const std::wstring& hold) {
  test::UniqueHandle host = test::StartSelf(L"--backlog-host \"" + log + L"\" " + Wide(tag) + L" " +
                                            std::to_wstring(lines) + L" \"" + report + L"\" " + hold);
  if (!host) Fail("starting a host process", ::GetLastError());
  return host;
}

// `scheme` is "relp" or "tcp": the collector's input of that name.
void RunOne(test::SyslogCollector& collector, const char* what, const wchar_t* scheme, const std::string& tag,
            const std::wstring& folder, int lines) {
  const bool relp = std::wstring(scheme) == L"relp";
  collector.Stop();
  test::PolicyValues policy;
  policy.SetText(test::PolicyKey::UserPreference, L"Forward", relp ? collector.RelpAddress() : collector.TcpAddress());
  policy.SetNumber(test::PolicyKey::UserPreference, L"ForwardBacklog", kBacklogMegabytes);
  const std::wstring backlog = BacklogOf(scheme, relp ? collector.RelpPort() : collector.TcpPort());
  test::RemoveTree(backlog);

  // A host that writes while the collector is down, and ends: what it has
  // not delivered is written to the backlog by its last release.
  const std::wstring writerReport = folder + L"\\" + Wide(tag) + L"-writer.bin";
  const test::UniqueHandle writer = StartHost(folder + L"\\" + Wide(tag) + L".log", tag, lines, writerReport, L"-");
  if (::WaitForSingleObject(writer.get(), 300000) != WAIT_OBJECT_0) Fail("a host did not end", 0);
  const int64_t exited = Now();
  DWORD code = 1;
  ::GetExitCodeProcess(writer.get(), &code);
  HostReport written;
  if (code != 0 || !ReadReport(writerReport, written)) Fail("a host writing during the outage failed", code);
  const Segments segments = SegmentsIn(backlog);
  if (segments.count == 0) Fail("the host's end wrote no backlog", 0);
  std::printf("%-5s end of a host with %d lines undelivered (collector down): last release %.1f ms, exit seen "
              "%.1f ms after the last write (writes %.1f us per line); backlog %d segment%s, %.0f KB\n",
              what, lines, Microseconds(written.last, written.released) / 1000,
              Microseconds(written.last, exited) / 1000, Microseconds(written.first, written.last) / lines,
              segments.count, segments.count == 1 ? "" : "s", static_cast<double>(segments.bytes) / 1024);
  std::fflush(stdout);

  // The next host: one line, and it stays until the collector has the
  // whole backlog and its own line.
  if (!collector.Start()) Fail("rsyslogd did not start", 0);
  const std::wstring holdName =
      L"Local\\quillmark-bench-backlog-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + Wide(tag);
  const test::UniqueHandle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
  if (!hold) Fail("CreateEventW", ::GetLastError());
  const std::string nextTag = tag + "-next";
  const std::wstring nextReport = folder + L"\\" + Wide(tag) + L"-next.bin";
  const test::UniqueHandle next = StartHost(folder + L"\\" + Wide(nextTag) + L".log", nextTag, 1, nextReport, holdName);
  size_t received = 0;
  int64_t seen = 0;
  for (const int64_t start = Now(); Microseconds(start, Now()) < 120e6; ::Sleep(20)) {
    // The moment the file was read: everything counted was there by then.
    const int64_t read = Now();
    const std::vector<test::ReceivedMessage> messages = collector.Messages();
    received = LinesOf(messages, tag);
    if (received >= static_cast<size_t>(lines) && LinesOf(messages, nextTag) >= 1) {
      seen = read;
      break;
    }
  }
  ::SetEvent(hold.get());
  if (test::WaitForExit(next, 60000) != 0) Fail("the next host failed", 0);
  HostReport delivered;
  if (!ReadReport(nextReport, delivered)) Fail("the next host's report is missing", 0);
  const Segments left = SegmentsIn(backlog);
  if (seen == 0) {
    std::printf("%-5s the next host: %zu of %d lines of the backlog received in 120 s\n", what, received, lines);
  } else {
    const double seconds = Microseconds(delivered.first, seen) / 1e6;
    std::printf("%-5s the next host delivered the backlog: %zu of %d lines and its own received %.2f s after its "
                "first write, %.0f messages/s; %d segment%s left\n",
                what, received, lines, seconds, static_cast<double>(received) / seconds, left.count,
                left.count == 1 ? "" : "s");
  }
  std::fflush(stdout);
  test::RemoveTree(backlog);
}

}  // namespace

void RunBacklog(const std::string& folder, int lines) {
  const std::wstring logs = Wide(folder) + L"\\backlog";
  ::CreateDirectoryW(logs.c_str(), nullptr);
  test::SyslogCollector collector(L"bench-backlog");
  collector.AddRelpInput(test::RelpInput{});
  std::printf("\nthe backlog on disk (ForwardBacklog = %lu MB, a local rsyslogd; one run each; the collector "
              "polled every 20 ms)\n",
              static_cast<unsigned long>(kBacklogMegabytes));
  RunOne(collector, "RELP", L"relp", "bkrelp", logs, lines);
  RunOne(collector, "TCP", L"tcp", "bktcp", logs, lines);
  collector.Stop();
  test::EmptyFolder(logs);
}

// --backlog-host LOG TAG COUNT REPORT HOLD: COUNT lines "TAG N"; then, when
// HOLD is not "-", waits for that event; then the last release.
void RunBacklogHostIfAsked(int argc, char** argv) {
  if (argc != 7 || std::string(argv[1]) != "--backlog-host") return;
  const std::string tag = argv[3];
  const int lines = std::atoi(argv[4]);
  const std::string holdName = argv[6];
  HostReport report;
  {
    const test::Apartment apartment;
    test::ComPtr<_Quill> quill = test::CreateQuill();
    if (!quill) std::exit(1);
    test::Bstr name(Wide(argv[2]));
    quill->put_LogFileName(name.get());
    quill->put_MaximumLogFileSize(kHostMaximum);
    test::UniqueHandle hold;
    if (holdName != "-") {
      hold = test::UniqueHandle(::OpenEventW(SYNCHRONIZE, FALSE, Wide(holdName).c_str()));
      if (!hold) std::exit(2);
    }
    // The texts are made before the clock starts.
    std::vector<test::Bstr> texts;
    texts.reserve(static_cast<size_t>(lines));
    for (int n = 1; n <= lines; ++n) texts.emplace_back(Wide(tag + " " + std::to_string(n)));
    report.first = Now();
    for (test::Bstr& text : texts) {
      if (FAILED(quill->WriteEventToLogFile(text.InOut()))) std::exit(3);
    }
    report.last = Now();
    if (hold && ::WaitForSingleObject(hold.get(), 300000) != WAIT_OBJECT_0) std::exit(4);
    quill = {};  // the last release: what is undelivered goes, or to the backlog
    report.released = Now();
  }
  std::string bytes(sizeof report, '\0');
  std::memcpy(bytes.data(), &report, sizeof report);
  if (!test::WriteFileBytes(Wide(argv[5]), bytes)) std::exit(5);
  std::exit(0);
}

}  // namespace quillmark::bench
