// The main of every Windows-side GoogleTest program. CTest runs each program
// as one entry, and a program whose cases skipped exits 0 under GoogleTest's
// own main, which CTest shows as passed. Here a run in which nothing failed
// but a case skipped exits with kSkipped, the entries' SKIP_RETURN_CODE, and
// a run in which no case ran at all (a filter that matches nothing) fails.
#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkipped = 77;
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (run.test_to_run_count() == 0) {
    std::printf("FAILED: no test case ran (a filter that matches none?)\n");
    return 1;
  }
  if (run.skipped_test_count() > 0) {
    std::printf("SKIPPED: %d of %d cases skipped, the reasons above; nothing failed\n", run.skipped_test_count(),
                run.test_to_run_count());
    return kSkipped;
  }
  return 0;
}
