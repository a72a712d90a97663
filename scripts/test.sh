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
run_preset() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset native
run_preset native-sanitize
run_preset win32
run_preset win64
