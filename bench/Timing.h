// The timing scaffold of the benchmark: the clock, the loop every row times,
// the median, and the one way a measuring run gives up.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quillmark::bench {

[[noreturn]] inline void Fail(const char* what, unsigned long code) {
  std::fprintf(stderr, "quillmark_bench: %s (0x%08lX)\n", what, code);
  std::exit(1);
}

inline int64_t Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

inline double Microseconds(int64_t from, int64_t to) {
  static const double ticksPerMicrosecond = [] {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1e6;
  }();
  return static_cast<double>(to - from) / ticksPerMicrosecond;
}

// Calls `body` `lines` times between two readings of the clock and gives
// the microseconds per call. A call that returns false ends the run as a
// failure of `what`, with the last error.
template <typename Body>
double PerLine(const char* what, int lines, Body body) {
  const int64_t t0 = Now();
  for (int i = 0; i < lines; ++i) {
    if (!body()) Fail(what, ::GetLastError());
  }
  const int64_t t1 = Now();
  return Microseconds(t0, t1) / lines;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace quillmark::bench
