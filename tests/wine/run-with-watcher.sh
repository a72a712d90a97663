#!/usr/bin/env bash
# Runs one Windows program under the build folder's Wine session with
# boxwatch.exe beside it, then compares the message boxes that the program
# showed with an expected list.
#
#   run-with-watcher.sh [--output FILE] [--image NAME]... BUILD_DIR RECORD EXPECTED -- PROGRAM [ARGS...]
#
# --output   the program's standard output goes to FILE (else it is shown)
# --image    another image whose boxes count too (a program started by
#            PROGRAM, as cscript by cmd); the same rule of no overlap holds
# RECORD     where boxwatch writes one line per box (made afresh)
# EXPECTED   the lines RECORD must hold, in order; an empty file means "no box"
# PROGRAM    run through scripts/wine-exec; boxwatch watches every process of
#            that image name (cscript -> cscript.exe), so two runs of one image
#            must not overlap (the tests share a RESOURCE_LOCK for that)
#
# In ARGS and in EXPECTED these words are replaced first:
#   @WORK@   the Windows path of a fresh, empty scratch folder (RECORD.work)
#   @BIN@    the Windows path of BUILD_DIR/bin, where Quillmark.dll lives
#
# Exit status: 0 when the program exited 0, the watcher worked and RECORD
# equals EXPECTED; otherwise 1, with the difference shown.
# boxwatch.exe and boxhook.dll are looked for in BUILD_DIR/tests/wine, or
# where QUILLMARK_BOXWATCH names the exe.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true  # "&" in a path stays "&"

usage() {
  echo "usage: run-with-watcher.sh [--output FILE] [--image NAME]... BUILD_DIR RECORD EXPECTED -- PROGRAM [ARGS...]" >&2
  exit 2
}
output=
more_images=()
while [ $# -gt 0 ]; do
  case $1 in
    --output) output=${2:?}; shift 2 ;;
    --image) more_images+=("${2:?}"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 5 ] && [ "$4" = "--" ] || usage
build=$(cd "$1" && pwd)
record=$2
expected=$3
shift 4
program=$1
shift

here=$(cd "$(dirname "$0")" && pwd)
wine_exec=$here/../../scripts/wine-exec
watcher=${QUILLMARK_BOXWATCH:-$build/tests/wine/boxwatch.exe}
[ -f "$watcher" ] || { echo "run-with-watcher: no $watcher" >&2; exit 1; }
[ -f "$expected" ] || { echo "run-with-watcher: no $expected" >&2; exit 1; }

# The Windows name of a Unix path: Wine's drive Z: is the root.
dos_path() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  local unix=$dir/$(basename "$1")
  printf 'Z:%s' "${unix//\//\\}"
}

mkdir -p "$(dirname "$record")"
record=$(cd "$(dirname "$record")" && pwd)/$(basename "$record")
work=$record.work
ready=$record.ready
rm -rf "$work" "$record" "$ready" "$record.expected"
mkdir -p "$work"
work_dos=$(dos_path "$work")
bin_dos=$(dos_path "$build/bin")

substitute() {
  local text=$1
  text=${text//@WORK@/"$work_dos"}
  text=${text//@BIN@/"$bin_dos"}
  printf '%s' "$text"
}

args=()
for a in "$@"; do args+=("$(substitute "$a")"); done

exe_name() {
  local image
  image=$(basename "$1")
  case ${image,,} in
    *.exe) printf '%s' "$image" ;;
    *) printf '%s.exe' "$image" ;;
  esac
}
image=$(exe_name "$program")
for extra in "${more_images[@]}"; do image=$image,$(exe_name "$extra"); done

event=Quillmark.BoxWatch.$$.$RANDOM
"$wine_exec" "$build" "$watcher" --record "$(dos_path "$record")" --image "$image" \
  --stop-event "$event" --ready "$(dos_path "$ready")" </dev/null &
watcher_pid=$!
stop_watcher() {
  if kill -0 "$watcher_pid" 2>/dev/null; then
    "$wine_exec" "$build" "$watcher" --signal "$event" </dev/null || kill "$watcher_pid" 2>/dev/null || true
  fi
}
trap stop_watcher EXIT

# A box shown before the watcher's first sweep would still be found by the
# next one; waiting here only keeps the record's start well defined.
while [ ! -e "$ready" ]; do
  if ! kill -0 "$watcher_pid" 2>/dev/null; then
    echo "run-with-watcher: boxwatch ended before it was ready" >&2
    exit 1
  fi
  sleep 0.05
done

set +e
if [ -n "$output" ]; then
  "$wine_exec" "$build" "$program" "${args[@]}" </dev/null >"$output"
else
  "$wine_exec" "$build" "$program" "${args[@]}" </dev/null
fi
program_rc=$?
set -e

"$wine_exec" "$build" "$watcher" --signal "$event" </dev/null
set +e
wait "$watcher_pid"
watcher_rc=$?
set -e
trap - EXIT

failed=0
if [ "$program_rc" -ne 0 ]; then
  echo "run-with-watcher: $program exited with $program_rc"
  failed=1
fi
if [ "$watcher_rc" -ne 0 ]; then
  echo "run-with-watcher: boxwatch exited with $watcher_rc"
  failed=1
fi
touch "$record"
while IFS= read -r line || [ -n "$line" ]; do
  printf '%s\n' "$(substitute "$line")"
done <"$expected" >"$record.expected"
if ! diff -u --label expected "$record.expected" --label recorded "$record"; then
  echo "run-with-watcher: the boxes shown differ from $expected"
  failed=1
fi
echo "run-with-watcher: $(wc -l <"$record") box(es) recorded in $record"
exit "$failed"
