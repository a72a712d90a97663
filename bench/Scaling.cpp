#include "bench/Scaling.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/LogFiles.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/PolicyValues.h"
#include "tests/wine/support/Processes.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::bench {
namespace {

// Small enough that the writers cross it several times in a run, so that a
// kept history is rotated as it would be in service.
constexpr LONG kScalingMaximum = 65536;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// What a writer sends back: when its first line began and its last ended
// (the performance counter is one for all processes), then each line's
// microseconds.
struct WriterReport {
  int64_t first = 0;
  int64_t last = 0;
  std::vector<double> latencies;
};

bool ReadReport(const std::wstring& path, WriterReport& report) {
  const std::string bytes = test::ReadFileBytes(path);
  if (bytes.size() < 2 * sizeof(int64_t)) return false;
  std::memcpy(&report.first, bytes.data(), sizeof(int64_t));
  std::memcpy(&report.last, bytes.data() + sizeof(int64_t), sizeof(int64_t));
  const size_t count = (bytes.size() - 2 * sizeof(int64_t)) / sizeof(double);
  report.latencies.resize(count);
  std::memcpy(report.latencies.data(), bytes.data() + 2 * sizeof(int64_t), count * sizeof(double));
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

void RemoveLogs(const std::wstring& folder) { test::EmptyFolder(folder); }

struct Outcome {
  int64_t first = 0;  // when the first line began
  double linesPerSecond = 0;
  double median = 0;
  double p99 = 0;
};

Outcome RunWriters(const std::wstring& folder, int processes, int lines, int round) {
  const std::wstring log = folder + L"\\shared.log";
  const std::wstring suffix = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(round);
  const std::wstring goName = L"Local\\quillmark-bench-go-" + suffix;
  const std::wstring readyName = L"Local\\quillmark-bench-ready-" + suffix;
  test::UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
  test::UniqueHandle ready(::CreateSemaphoreW(nullptr, 0, processes, readyName.c_str()));
  if (!go || !ready) Fail("CreateEventW / CreateSemaphoreW", ::GetLastError());
  std::vector<test::UniqueHandle> children;
  std::vector<std::wstring> reports;
  for (int p = 0; p < processes; ++p) {
    reports.push_back(folder + L"\\report-" + std::to_wstring(p) + L".bin");
    children.push_back(test::StartSelf(L"--scaling-writer \"" + log + L"\" " + std::to_wstring(lines) + L" " +
                                       goName + L" " + readyName + L" \"" + reports.back() + L"\""));
    if (!children.back()) Fail("starting a writer process", ::GetLastError());
  }
  // Every writer has made its object (and read the policy) before any starts.
  for (int p = 0; p < processes; ++p) {
    if (::WaitForSingleObject(ready.get(), 60000) != WAIT_OBJECT_0) Fail("a writer did not get ready", 0);
  }
  ::SetEvent(go.get());
  for (const test::UniqueHandle& child : children) {
    if (test::WaitForExit(child) != 0) Fail("a writer process failed", 0);
  }
  int64_t first = INT64_MAX, last = 0;
  std::vector<double> latencies;
  for (const std::wstring& path : reports) {
    WriterReport report;
    if (!ReadReport(path, report)) Fail("a writer's report is missing", 0);
    first = std::min(first, report.first);
    last = std::max(last, report.last);
    latencies.insert(latencies.end(), report.latencies.begin(), report.latencies.end());
  }
  Outcome outcome;
  outcome.first = first;
  outcome.linesPerSecond = static_cast<double>(latencies.size()) / (Microseconds(first, last) / 1e6);
  outcome.median = Percentile(latencies, 0.5);
  outcome.p99 = Percentile(latencies, 0.99);
  return outcome;
}

enum class Forwarded { Tcp, Tls, Relp };

// Four writers with every line forwarded over TCP, TLS or RELP to a local
// rsyslogd: the lines per second the collector takes in, from the first
// line written to the last one received.
void RunForwarded(const std::wstring& logs, int linesPerProcess, int round, Forwarded transport,
                  const test::TestCertificates& certificates) {
  constexpr int kProcesses = 4;
  test::SyslogCollector collector(L"bench-scaling");
  if (transport == Forwarded::Tls) collector.AddTlsInput(TlsServer(certificates));
  if (transport == Forwarded::Relp) collector.AddRelpInput(test::RelpInput{});
  if (!collector.Start()) Fail("rsyslogd did not start", 0);
  test::PolicyValues policy;
  const char* scheme = "tcp";
  if (transport == Forwarded::Tls) {
    scheme = "tls";
    policy.SetText(test::PolicyKey::UserPreference, L"Forward", collector.TlsAddress());
    policy.SetText(test::PolicyKey::UserPreference, L"ForwardCA", certificates.Dos("ca.pem"));
  } else if (transport == Forwarded::Relp) {
    scheme = "relp";
    policy.SetText(test::PolicyKey::UserPreference, L"Forward", collector.RelpAddress());
  } else {
    policy.SetText(test::PolicyKey::UserPreference, L"Forward", collector.TcpAddress());
  }
  RemoveLogs(logs);
  const Outcome o = RunWriters(logs, kProcesses, linesPerProcess, round);
  const size_t expected = static_cast<size_t>(kProcesses) * static_cast<size_t>(linesPerProcess);
  size_t events = 0;
  int64_t received = 0;
  for (const int64_t start = Now(); Microseconds(start, Now()) < 60e6; ::Sleep(20)) {
    const std::vector<test::ReceivedMessage> messages = collector.Messages();
    events = static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                               [](const test::ReceivedMessage& m) { return m.msgId == "event"; }));
    received = Now();
    if (events >= expected) break;
  }
  std::printf("%-13s %9d %10.0f %11.1f %9.1f   Forward = %s (local rsyslogd): %zu of %zu lines received, "
              "%.0f lines/s\n",
              "0", kProcesses, o.linesPerSecond, o.median, o.p99, scheme, events, expected,
              static_cast<double>(events) / (Microseconds(o.first, received) / 1e6));
  std::fflush(stdout);
}

}  // namespace

void RunScaling(const std::string& folder, int linesPerProcess, int rounds,
                const test::TestCertificates& certificates) {
  const std::wstring logs = Wide(folder) + L"\\scaling";
  ::CreateDirectoryW(logs.c_str(), nullptr);
  const DWORD kept[] = {0, 3};
  const int writers[] = {1, 2, 4, 8};
  std::vector<Outcome> outcomes[2][4];
  int round = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      test::PolicyValues policy;
      policy.SetNumber(test::PolicyKey::UserPreference, L"KeepLogFiles", kept[k]);
      for (int w = 0; w < 4; ++w) {
        RemoveLogs(logs);
        outcomes[k][w].push_back(RunWriters(logs, writers[w], linesPerProcess, ++round));
      }
    }
    if (rounds > 1) std::fprintf(stderr, "  writers: round %d/%d done\n", r + 1, rounds);
  }
  std::printf("\none log, several writer processes (%d lines each, maximum %ld bytes; medians of %d round%s)\n",
              linesPerProcess, kScalingMaximum, rounds, rounds == 1 ? "" : "s");
  std::printf("%-13s %9s %10s %11s %9s\n", "KeepLogFiles", "processes", "lines/s", "median us", "p99 us");
  for (int k = 0; k < 2; ++k) {
    double linesPerSecond[4] = {};
    for (int w = 0; w < 4; ++w) {
      std::vector<double> rate, median, p99;
      for (const Outcome& o : outcomes[k][w]) {
        rate.push_back(o.linesPerSecond);
        median.push_back(o.median);
        p99.push_back(o.p99);
      }
      linesPerSecond[w] = Median(rate);
      std::printf("%-13lu %9d %10.0f %11.1f %9.1f\n", static_cast<unsigned long>(kept[k]), writers[w],
                  linesPerSecond[w], Median(median), Median(p99));
    }
    std::printf("%-13s lines/s of 8 writers / 1 writer: %.2f\n", "", linesPerSecond[3] / linesPerSecond[0]);
  }
  std::fflush(stdout);
  RunForwarded(logs, linesPerProcess, ++round, Forwarded::Tcp, certificates);
  RunForwarded(logs, linesPerProcess, ++round, Forwarded::Tls, certificates);
  RunForwarded(logs, linesPerProcess, ++round, Forwarded::Relp, certificates);
  RemoveLogs(logs);
}

// --scaling-writer LOG LINES GO READY REPORT
void RunScalingWriterIfAsked(int argc, char** argv) {
  if (argc != 7 || std::string(argv[1]) != "--scaling-writer") return;
  const test::Apartment apartment;
  test::ComPtr<_Quill> quill = test::CreateQuill();
  if (!quill) std::exit(1);
  const std::wstring log = Wide(argv[2]);
  const int lines = std::atoi(argv[3]);
  test::Bstr name(log);
  quill->put_LogFileName(name.get());
  quill->put_MaximumLogFileSize(kScalingMaximum);
  test::UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, Wide(argv[4]).c_str()));
  test::UniqueHandle ready(::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, Wide(argv[5]).c_str()));
  if (!go || !ready) std::exit(2);
  ::ReleaseSemaphore(ready.get(), 1, nullptr);
  ::WaitForSingleObject(go.get(), INFINITE);

  test::Bstr data(Wide(kMessage));
  BSTR* text = data.InOut();
  std::vector<double> latencies(static_cast<size_t>(lines));
  int64_t first = 0, last = 0;
  for (int i = 0; i < lines; ++i) {
    const int64_t t0 = Now();
    if (FAILED(quill->WriteEventToLogFile(text))) std::exit(3);
    const int64_t t1 = Now();
    if (i == 0) first = t0;
    last = t1;
    latencies[static_cast<size_t>(i)] = Microseconds(t0, t1);
  }
  std::string report(2 * sizeof(int64_t) + latencies.size() * sizeof(double), '\0');
  std::memcpy(report.data(), &first, sizeof first);
  std::memcpy(report.data() + sizeof first, &last, sizeof last);
  std::memcpy(report.data() + 2 * sizeof first, latencies.data(), latencies.size() * sizeof(double));
  if (!test::WriteFileBytes(Wide(argv[6]), report)) std::exit(4);
  quill = {};  // the last release: what is queued for a collector goes now
  std::exit(0);
}

}  // namespace quillmark::bench
