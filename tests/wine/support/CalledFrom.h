// The caller's line for a helper that asserts: as the helper's last,
// defaulted parameter it puts "called from here" with the call site's file
// and line on GoogleTest's trace for the length of the call, so a failure
// inside names the test's line and not only the helper's.
//
//   void ExpectBox(const ShownBox& box, int icon, CalledFrom = {});
//
// GCC's builtins, used as default arguments, take the values of the call
// site (what std::source_location does from C++20 on).
#pragma once

#include <gtest/gtest.h>

namespace quillmark::test {

class CalledFrom {
 public:
  CalledFrom(const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : trace_(file, line, "called from here") {}

 private:
  testing::ScopedTrace trace_;
};

}  // namespace quillmark::test
