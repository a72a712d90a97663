#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the native core and its
# unit tests, then the 32-bit and the 64-bit DLL with the Windows-side tests,
# and runs them (the latter under Wine, each build in a private prefix inside
# its build tree).
#   QUILLMARK_LONG=1 scripts/test.sh   also runs the long modes
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# A skipped test is not a pass: each preset's skips are listed again at the
# end, where they cannot scroll away.
skipped=()
run_preset() {
  local preset=$1 log
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  log=build/$preset/ctest-output.log
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  local line
  while IFS= read -r line; do
    skipped+=("$preset: ${line#"${line%%[![:space:]]*}"}")
  done < <(grep -E '\(Skipped\)$' "$log" || true)
}

run_preset native
run_preset native-sanitize
run_preset win32
run_preset win64

if [ ${#skipped[@]} -eq 0 ]; then
  echo "test.sh: every test passed; none was skipped"
else
  echo "test.sh: every test that ran passed; ${#skipped[@]} skipped (the reasons are in each preset's" \
    "Testing/Temporary/LastTest.log):"
  printf '  %s\n' "${skipped[@]}"
fi
