// quillmark_bench: what one logged line costs through Quillmark, against the
// OS work the behaviour needs, against the floors, and against what a script
// writer would write instead. Run under Wine by scripts/bench.sh.
//
// Every row runs one batch per round and the rounds interleave the rows (in
// an order that rotates from round to round), so drift of a shared, noisy
// machine falls on all rows alike; the figure of a row is the median of its
// per-line costs over the rounds. The rows are in Rows.cpp, the timing
// scaffold in Timing.h, the logs they write in LogFiles.cpp; the resource
// counters are the tests' own (tests/wine/support/ResourceSampler).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Backlog.h"
#include "bench/LogFiles.h"
#include "bench/Rows.h"
#include "bench/Scaling.h"
#include "bench/TlsSessions.h"
#include "bench/Timing.h"
#include "tests/wine/support/Com.h"
#include "tests/wine/support/Files.h"
#include "tests/wine/support/ResourceSampler.h"
#include "tests/wine/support/Texts.h"

namespace quillmark::bench {
namespace {

// --- options -----------------------------------------------------------------

struct Options {
  int rounds = 15;          // odd: the median is one measured batch
  int lines = 1000;         // lines per batch of the C++ rows
  int scriptLines = 2000;   // lines per batch of the script rows
  int leakWrites = 100000;  // writes between the two resource readings
  int scalingLines = 2000;  // lines per writer process of the scaling table
  int scalingRounds = 1;    // runs of each combination of the scaling table
  int backlogLines = 10000; // lines of the host that ends with a backlog to write
  std::wstring beforeDll;   // another build to compare row 1 and creation with
  std::string only;         // the rows to run, ",1,1o,5b,"; all when empty
};

void Usage() {
  std::fprintf(stderr,
               "usage: quillmark_bench [--rounds N] [--lines N] [--script-lines N]"
               " [--leak-writes N] [--scaling-lines N] [--scaling-rounds N] [--backlog-lines N]"
               " [--before-dll PATH] [--only ROWS]\n"
               "  --rounds N         rounds; each runs one batch of every row (15)\n"
               "  --lines N          lines per batch of the C++ rows (1000)\n"
               "  --script-lines N   lines per batch of the cscript rows (2000)\n"
               "  --leak-writes N    writes between the handle and memory readings (100000)\n"
               "  --scaling-lines N  lines per writer process of the scaling table (2000)\n"
               "  --scaling-rounds N runs of every line of the scaling table, medians printed (1)\n"
               "  --backlog-lines N  lines the host writes while the collector is down, which the\n"
               "                     next host delivers from the backlog (10000)\n"
               "  --before-dll PATH  another build of Quillmark.dll (Windows path): rows 1o, 1ko, 1do,\n"
               "                     1fuo, 1fto and co compare rows 1, 1k, 1d, 1fu, 1ft and the creation\n"
               "                     with it\n"
               "                     in this process\n"
               "  --only ROWS        only these rows, by key (\"1,1o,5b\"), without the resource reading;\n"
               "                     the table of several writers only when ROWS holds \"writers\", the TLS\n"
               "                     sessions' times when it holds \"tls\", the backlog's figures when\n"
               "                     it holds \"backlog\"\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--before-dll" && i + 1 < argc) {
      const std::string path = argv[++i];
      options.beforeDll.assign(path.begin(), path.end());
      continue;
    }
    if (name == "--only" && i + 1 < argc) {
      options.only = "," + std::string(argv[++i]) + ",";
      continue;
    }
    int* target = nullptr;
    if (name == "--rounds") target = &options.rounds;
    else if (name == "--lines") target = &options.lines;
    else if (name == "--script-lines") target = &options.scriptLines;
    else if (name == "--leak-writes") target = &options.leakWrites;
    else if (name == "--scaling-lines") target = &options.scalingLines;
    else if (name == "--scaling-rounds") target = &options.scalingRounds;
    else if (name == "--backlog-lines") target = &options.backlogLines;
    if (!target || i + 1 >= argc) return false;
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || value < 1 || value > 10000000) return false;
    *target = static_cast<int>(value);
  }
  return true;
}

// Only the C++ rows use the 1.9 MB log; their batches must not outgrow its
// maximum, which would restart it.
bool BatchesFitTheLargeLog(const Options& options) {
  const int64_t longestGrowth = int64_t{options.lines} * static_cast<int64_t>(kLine.size() + 2);
  if (kLargeLog + longestGrowth <= kMaximumLogFileSize) return true;
  std::fprintf(stderr, "quillmark_bench: batches that long would outgrow the 1.9 MB log's"
                       " maximum and restart it; use fewer lines per batch\n");
  return false;
}

// One unrecorded round: loads the DLL, the type library and the script
// engine, and fills the caches.
void WarmUp(std::vector<Row>& rows, RowSetup& setup) {
  for (Row& row : rows) row.batch();
  setup.timer3.clear();
  setup.timer4.clear();
}

// The recorded rounds, each starting one row further on; returns how long
// they took in seconds.
double RunRounds(std::vector<Row>& rows, int rounds) {
  const int64_t start = Now();
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + static_cast<size_t>(round)) % rows.size()];
      row.samples.push_back(row.batch());
    }
    std::fprintf(stderr, "  round %d/%d done\n", round + 1, rounds);
  }
  for (Row& row : rows) row.median = Median(row.samples);
  return Microseconds(start, Now()) / 1e6;
}

struct ResourceRun {
  test::ResourceSample before, after;
  double usPerLine = 0;
};

// Handles and private bytes around many writes of row 1; the log is cut back
// every 10,000 lines so that every write continues it.
ResourceRun MeasureResources(RowSetup& setup, int writes) {
  const std::string log = setup.Log("1");
  ResetLog(log, kSmallLog);
  test::Bstr data(std::wstring(std::begin(kMessage), std::end(kMessage) - 1));
  BSTR* text = data.InOut();
  for (int i = 0; i < 100; ++i) setup.quill1->WriteEventToLogFile(text);
  ResourceRun run;
  run.before = test::SampleResources();
  const int64_t start = Now();
  for (int done = 0; done < writes;) {
    ResetLog(log, kSmallLog);
    const int chunk = std::min(10000, writes - done);
    for (int i = 0; i < chunk; ++i) {
      const HRESULT hr = setup.quill1->WriteEventToLogFile(text);
      if (FAILED(hr)) Fail("WriteEventToLogFile", hr);
    }
    done += chunk;
  }
  run.usPerLine = Microseconds(start, Now()) / writes;
  run.after = test::SampleResources();
  return run;
}

double MedianOf(const std::vector<Row>& rows, const char* key) {
  for (const Row& row : rows) {
    if (row.key == key) return row.median;
  }
  return 0;
}

void PrintTable(const std::vector<Row>& rows, const RowSetup& setup, int rounds, double seconds) {
  std::printf("Quillmark benchmark: median us per logged line over %d interleaved rounds\n"
              "(%d lines per C++ batch, %d per script batch; rounds took %.0f s)\n\n",
              rounds, setup.lines, setup.scriptLines, seconds);
  std::printf("%-4s %-58s %9s %9s %9s\n", "row", "what", "median", "min", "max");
  for (const Row& row : rows) {
    const auto [lo, hi] = std::minmax_element(row.samples.begin(), row.samples.end());
    std::printf("%-4s %-58s %9.1f %9.1f %9.1f\n", row.key.c_str(), row.what.c_str(), row.median,
                *lo, *hi);
  }
  auto median = [&](const char* key) { return MedianOf(rows, key); };
  std::printf("\n     sum of the parts 5a + 5b + 5c + 6a: %.1f us\n",
              median("5a") + median("5b") + median("5c") + median("6a"));
  std::printf("     the scripts' own Timer figures (coarse): row 3 %.1f us, row 4 %.1f us\n",
              Median(setup.timer3), Median(setup.timer4));

  // Each ratio twice: of the two medians, and the median of the ratios of
  // the two batches of one round (the rows of a round run within seconds of
  // each other, so a machine whose load drifts shows less in the second).
  struct Ratio {
    const char* label;
    const char* over;
    const char* under;
    const char* goal;
  };
  const Ratio ratios[] = {
      {"1/5   (component vs its OS work)", "1", "5", "<= 1.05"},
      {"1/6a  (vs open-append-write-close)", "1", "6a", "-"},
      {"1/6e  (vs its own road by hand)", "1", "6e", "-"},
      {"3/4   (script: Quillmark vs FSO)", "3", "4", "<= 1.00"},
      {"1.9MB/1KB (row 1b / row 1)", "1b", "1", "<= 1.05"},
      {"1s/1  (Alerts = Silent)", "1s", "1", "1 +- 0.03"},
      {"1k/1  (KeepLogFiles = 3)", "1k", "1", "<= 1.15"},
      {"1u/1  (Encoding = UTF-8)", "1u", "1", "1 +- 0.03"},
      {"1i/1  (TimeStamps = ISO8601)", "1i", "1", "1 +- 0.03"},
      {"1d/1  (StartNewLogEvery = Day)", "1d", "1", "<= 1.05"},
      {"1fu/1 (Forward, UDP)", "1fu", "1", "<= 1.03"},
      {"1ft/1 (Forward, TCP)", "1ft", "1", "<= 1.05"},
      {"1fs/1 (Forward, TLS)", "1fs", "1", "-"},
      {"1fs/1ft (TLS vs TCP)", "1fs", "1ft", "<= 1.10"},
      {"1fr/1 (Forward, RELP)", "1fr", "1", "<= 1.05"},
      {"1fr/1ft (RELP vs TCP)", "1fr", "1ft", "-"},
      {"1fc/1 (Forward, TCP, closed port)", "1fc", "1", "-"},
      {"c/cc  (creation vs CoCreateInstance)", "c", "cc", "<= 0.10"},
      {"c4/c  (creation, all four set)", "c4", "c", "<= 1.5"},
      {"1/1o  (row 1 vs the build before)", "1", "1o", "<= 0.65"},
      {"1k/1ko (1k vs the build before)", "1k", "1ko", "-"},
      {"1d/1do (1d vs the build before)", "1d", "1do", "-"},
      {"1fu/1fuo (1fu vs the build before)", "1fu", "1fuo", "-"},
      {"1ft/1fto (1ft vs the build before)", "1ft", "1fto", "-"},
      {"c/co  (creation vs the build before)", "c", "co", "-"},
      {"co/cc (the build before's c/cc)", "co", "cc", "-"},
  };
  const auto find = [&](const char* key) -> const Row* {
    for (const Row& row : rows) {
      if (row.key == key) return &row;
    }
    return nullptr;
  };
  std::printf("\n%-36s %8s %8s %10s\n", "ratio", "medians", "paired", "goal");
  for (const Ratio& r : ratios) {
    const Row* over = find(r.over);
    const Row* under = find(r.under);
    if (!over || !under || under->median == 0) continue;
    std::vector<double> paired;
    for (size_t i = 0; i < over->samples.size() && i < under->samples.size(); ++i) {
      if (under->samples[i] > 0) paired.push_back(over->samples[i] / under->samples[i]);
    }
    std::printf("%-36s %8.3f %8.3f %10s\n", r.label, over->median / under->median, Median(paired), r.goal);
  }
  // What the write that starts a period costs beyond a write of 1d, less the
  // dating of the log that every write of 1p needs.
  if (find("1p") && find("1pt") && find("1d")) {
    std::printf("%-36s %8.1f %8s %10s\n", "1p-1pt-1d (us, a period's start)",
                median("1p") - median("1pt") - median("1d"), "", "-");
  }
}

void PrintResources(const ResourceRun& run, int writes) {
  const test::ResourceSample& before = run.before;
  const test::ResourceSample& after = run.after;
  std::printf("\nresources around %d writes of row 1 (%.1f us per line meanwhile)\n", writes,
              run.usPerLine);
  std::printf("  handle count   %12lu -> %12lu  (%+ld)   %s\n",
              static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
              static_cast<long>(after.handles) - static_cast<long>(before.handles),
              after.handlesProbed ? "GetHandleInformation probe (GetProcessHandleCount gave 0)"
                                  : "GetProcessHandleCount");
  std::printf("  private bytes  %12llu -> %12llu  (%+lld)   %s\n",
              static_cast<unsigned long long>(before.privateBytes),
              static_cast<unsigned long long>(after.privateBytes),
              static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes),
              after.privateBytesWalked ? "committed MEM_PRIVATE by VirtualQuery (PrivateUsage gave 0)"
                                       : "PrivateUsage");
}

}  // namespace
}  // namespace quillmark::bench

int main(int argc, char** argv) {
  using namespace quillmark::bench;
  RunScalingWriterIfAsked(argc, argv);
  RunBacklogHostIfAsked(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  if (!BatchesFitTheLargeLog(options)) return 2;
  const quillmark::test::Apartment apartment;
  if (FAILED(apartment.Result())) Fail("CoInitializeEx", apartment.Result());
  const quillmark::test::TempFolder folder;

  RowSetup setup(quillmark::test::Ansi(folder.Path()), options.lines, options.scriptLines, options.beforeDll);
  std::vector<Row> rows = MakeRows(setup);
  const bool everything = options.only.empty();
  const bool writers = everything || options.only.find(",writers,") != std::string::npos;
  const bool sessions = everything || options.only.find(",tls,") != std::string::npos;
  const bool backlog = everything || options.only.find(",backlog,") != std::string::npos;
  if (!everything) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row& row) { return options.only.find("," + row.key + ",") == std::string::npos; }),
               rows.end());
    if (rows.empty() && !writers && !sessions && !backlog) Fail("--only names no row", 0);
  }
  if (!rows.empty()) {
    std::fprintf(stderr, "quillmark_bench: %d rounds of %zu rows; %d lines per C++ batch, %d per"
                         " script batch; logs in %s\n",
                 options.rounds, rows.size(), options.lines, options.scriptLines, setup.folder.c_str());
    WarmUp(rows, setup);
    const double seconds = RunRounds(rows, options.rounds);
    ResourceRun resources;
    if (everything) resources = MeasureResources(setup, options.leakWrites);
    PrintTable(rows, setup, options.rounds, seconds);
    if (everything) PrintResources(resources, options.leakWrites);
    std::fflush(stdout);
  }
  if (sessions) RunTlsSessions(setup.certificates, options.rounds);
  if (writers) RunScaling(setup.folder, options.scalingLines, options.scalingRounds, setup.certificates);
  if (backlog) RunBacklog(setup.folder, options.backlogLines);
  return 0;
}
