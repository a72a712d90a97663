// The rows of the benchmark: what each one measures, made once with the
// objects and logs it works on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ClassFactory.h"
#include "tests/wine/support/Certificates.h"
#include "tests/wine/support/Collector.h"
#include "tests/wine/support/Com.h"

namespace quillmark::bench {

struct Row {
  std::string key;
  std::string what;
  std::function<double()> batch;  // one batch; returns µs per line
  std::vector<double> samples;
  double median = 0;
};

// What the rows share: the folder of their logs, the objects of the C++
// rows, the batch sizes and the scripts' own Timer figures.
struct RowSetup {
  // `beforeDll`: another build of the DLL to compare row 1 and the creation
  // with, in this process; none when empty.
  RowSetup(const std::string& folder, int lines, int scriptLines, const std::wstring& beforeDll);
  // The log of one row: "<folder>\row<key>.log".
  std::string Log(const char* key) const { return folder + "\\row" + key + ".log"; }

  std::string folder;
  std::string root;  // of the drive the logs are on, "C:\"
  int lines;
  int scriptLines;
  test::ComPtr<_Quill> quill1, quill1b, quill2a, quill2b;
  // Row 1 with one policy value each, made while it was set.
  test::ComPtr<_Quill> quillSilent, quillKept, quillUtf8, quillIso;
  // Row 1 with StartNewLogEvery = Day, and one whose every write starts a
  // period (the log dated back a day before each), keeping 2 files.
  test::ComPtr<_Quill> quillDaily, quillPeriod;
  // Row 1 forwarding to a local collector (rsyslogd, started here) over UDP,
  // TCP, TLS (with certificates made for it) and RELP (its imrelp input, no
  // backlog), and over TCP to a port where nothing listens.
  test::TestCertificates certificates;
  test::SyslogCollector collector;
  test::ComPtr<_Quill> quillUdp, quillTcp, quillTls, quillRelp, quillClosed;
  // The registered build's factory, and the other build's with its object
  // (declared after its factory: released before the DLL goes).
  QuillFactory current;
  std::unique_ptr<QuillFactory> before;
  // Rows 1, 1k, 1d, 1fu and 1ft by the other build, each made under its policy.
  test::ComPtr<_Quill> quillBefore, quillKeptBefore, quillDailyBefore, quillUdpBefore, quillTcpBefore;
  std::vector<double> timer3, timer4;
};

// The rows in the order of the table.
std::vector<Row> MakeRows(RowSetup& setup);

// The collector's TLS input of the benchmark: anonymous clients, the
// certificates' server.
test::TlsInput TlsServer(const test::TestCertificates& certificates);

// A Quill object writing to `log`, with the benchmark's maximum.
test::ComPtr<_Quill> OpenQuill(const std::string& log);

}  // namespace quillmark::bench
