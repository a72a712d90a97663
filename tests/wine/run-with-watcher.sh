#!/usr/bin/env bash
# Runs one Windows program under the build folder's Wine session with
# boxwatch.exe beside it, then compares the message boxes that the program
# showed with an expected list.
#
#   run-with-watcher.sh [--stdout FILE] [--image NAME]... BUILD_DIR RECORD EXPECTED
#                       [--checks N | --output FILE] -- PROGRAM [ARGS...]
#
# --stdout   the program's standard output goes to FILE, for the caller to
#            judge; an error of a script that nothing caught (Wine's report,
#            asked for as below) and an exit status other than 0 still fail
# --image    another image whose boxes count too (a program that PROGRAM
#            starts, as cmd starts cscript); the same rule of no overlap holds
# RECORD     where boxwatch writes one line per box (made afresh)
# EXPECTED   the lines RECORD must hold, in order; an empty file means "no box"
# PROGRAM    run through scripts/wine-exec; boxwatch watches every process of
#            that image name (cscript -> cscript.exe), so two runs of one image
#            must not overlap (the tests share a RESOURCE_LOCK for that)
# A script is judged by what it printed, since Wine's cscript exits 0 on any
# error (support/script-verdict.sh):
#   --checks N     its last line must be "all N checks passed"
#   --output FILE  it must print exactly the lines of FILE, where @N@ stands
#                  for any number (a length, a count of free bytes)
#
# In ARGS, EXPECTED and the --output FILE these words are replaced first:
#   @WORK@   the Windows path of a fresh, empty scratch folder (RECORD.work)
#   @BIN@    the Windows path of BUILD_DIR/bin, where Quillmark.dll lives
#
# Exit status: 0 when the program exited 0 (or QUILLMARK_EXPECTED_EXIT, for a
# program whose refusal is the test: a Windows exit code reaches the shell
# modulo 256, 1603 as 67), the watcher worked, RECORD equals EXPECTED and the
# script's output is as required; otherwise 1, with the difference shown.
# boxwatch.exe and boxhook.dll are looked for in BUILD_DIR/tests/wine, or
# where QUILLMARK_BOXWATCH names the exe.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true  # "&" in a path stays "&"

usage() {
  echo "usage: run-with-watcher.sh [--stdout FILE] [--image NAME]... BUILD_DIR RECORD EXPECTED" \
    "[--checks N | --output FILE] -- PROGRAM [ARGS...]" >&2
  exit 2
}
stdout_file=
more_images=()
while [ $# -gt 0 ]; do
  case $1 in
    --stdout) stdout_file=${2:?}; shift 2 ;;
    --image) more_images+=("${2:?}"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 5 ] || usage
build=$(cd "$1" && pwd)
record=$2
expected=$3
shift 3
checks=
expected_output=
case $1 in
--checks) checks=$2; shift 2 ;;
--output) expected_output=$2; shift 2 ;;
esac
[ $# -ge 2 ] && [ "$1" = "--" ] || usage
shift
program=$1
shift

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/script-verdict.sh
. "$here/support/script-verdict.sh"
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
rm -rf "$work" "$record" "$ready" "$record.expected" "$record.out" "$record.err" "$record.expected-output"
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

# A script's own output is what proves it ran; Wine reports its errors on
# the standard error when asked to.
judged=
[ -n "$checks$expected_output" ] && judged=yes
set +e
if [ -n "$stdout_file" ]; then
  QUILLMARK_WINEDEBUG=$script_debug_channels "$wine_exec" "$build" "$program" "${args[@]}" \
    </dev/null >"$stdout_file" 2>"$record.err"
  program_rc=$?
  tr -d '\r' <"$record.err" | grep -v ':fixme:' >&2
elif [ -n "$judged" ]; then
  QUILLMARK_WINEDEBUG=$script_debug_channels "$wine_exec" "$build" "$program" "${args[@]}" \
    </dev/null >"$record.out" 2>"$record.err"
  program_rc=$?
  tr -d '\r' <"$record.out"
  tr -d '\r' <"$record.err" | grep -v ':fixme:' >&2
else
  "$wine_exec" "$build" "$program" "${args[@]}" </dev/null
  program_rc=$?
fi
set -e

"$wine_exec" "$build" "$watcher" --signal "$event" </dev/null
set +e
wait "$watcher_pid"
watcher_rc=$?
set -e
trap - EXIT

failed=0
if [ -n "$checks" ]; then
  script_checks_verdict "$record.out" "$record.err" "$program_rc" "$checks" || failed=1
elif [ -n "$expected_output" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$(substitute "$line")"
  done <"$expected_output" >"$record.expected-output"
  script_output_verdict "$record.out" "$record.err" "$program_rc" "$record.expected-output" || failed=1
elif [ -n "$stdout_file" ] && [ -n "$(script_errors "$record.err")" ]; then
  echo "run-with-watcher: a script ended on an error that nothing caught:"
  script_errors "$record.err" | sed 's/^/  /'
  failed=1
fi
if [ -z "$checks$expected_output" ] && [ "$program_rc" -ne "${QUILLMARK_EXPECTED_EXIT:-0}" ]; then
  echo "run-with-watcher: $program exited with $program_rc (expected ${QUILLMARK_EXPECTED_EXIT:-0})"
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
