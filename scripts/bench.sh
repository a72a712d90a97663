#!/usr/bin/env bash
# Runs the benchmark in one command: installs what is missing, builds the
# 32-bit DLL and quillmark_bench, starts a Wine session, registers the DLL,
# runs the bench (which prints the table) and ends the session.
#   bash scripts/bench.sh [BUILD_DIR] [-- BENCH_OPTIONS...]
# BUILD_DIR defaults to build/win32 (the win32 preset); another folder is
# configured the same way by hand. Options after "--" go to quillmark_bench
# (--rounds N, --lines N, --script-lines N, --leak-writes N, --only ROWS with
# rows, writers, tls, backlog; docs/performance.md lists them all).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/win32
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  build=$1
  shift
fi
[ "${1:-}" = "--" ] && shift

bash scripts/setup.sh

if [ "$build" = build/win32 ]; then
  cmake --preset win32 >/dev/null
elif [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target quillmark_bench Quillmark -j "$(nproc)" >/dev/null

scripts/wine-session start "$build"
trap 'scripts/wine-session stop "$build"' EXIT
scripts/wine-exec "$build" regsvr32 /s "$build/bin/Quillmark.dll"

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(wine --version); $(date -u '+%Y-%m-%d %H:%M UTC')"
scripts/wine-exec "$build" "$build/bin/quillmark_bench.exe" "$@"
