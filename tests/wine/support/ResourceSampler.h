// What a process holds, for the leak counts of leak_test and the benchmark:
// open handles, GDI and USER objects, and private bytes.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quillmark::test {

struct ResourceSample {
  DWORD handles = 0;
  DWORD gdiObjects = 0;
  DWORD userObjects = 0;
  uint64_t privateBytes = 0;
  // Wine 8 answers some of the counters with 0; then the sampler counts by
  // itself, the same way on both sides of a comparison, and says so here.
  bool handlesProbed = false;       // every handle value tried
  bool userObjectsCounted = false;  // the windows of the process
  bool privateBytesWalked = false;  // committed private pages summed
};

ResourceSample SampleResources();

}  // namespace quillmark::test
