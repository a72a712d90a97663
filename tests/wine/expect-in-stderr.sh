#!/usr/bin/env bash
# Runs one Windows program in the build folder's Wine session with Wine's
# debug channels set, and checks its standard error (where Wine writes its
# traces) against what the program itself expected there: every stdout
# line "stderr-expect: TEXT" must be found in some stderr line.
#
#   expect-in-stderr.sh BUILD_DIR WINEDEBUG -- PROGRAM [ARGS...]
#
# Exit status: the program's when it failed; 1 when an expected text is
# missing or the program expected none; 0 otherwise.
set -euo pipefail
[ $# -ge 4 ] && [ "$3" = "--" ] || { echo "usage: expect-in-stderr.sh BUILD_DIR WINEDEBUG -- PROGRAM [ARGS...]" >&2; exit 2; }
build=$1
channels=$2
shift 3
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

status=0
QUILLMARK_WINEDEBUG=$channels "$here/../../scripts/wine-exec" "$build" "$@" >"$out" 2>"$err" || status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
  echo "expect-in-stderr: the program failed ($status); its standard error:" >&2
  cat "$err" >&2
  exit "$status"
fi

expected=0
missing=0
while IFS= read -r line; do
  text=${line#stderr-expect: }
  expected=$((expected + 1))
  if ! grep -qF -- "$text" "$err"; then
    echo "expect-in-stderr: not in the standard error: $text" >&2
    missing=$((missing + 1))
  fi
done < <(grep '^stderr-expect: ' "$out" | tr -d '\r')

if [ "$expected" -eq 0 ]; then
  echo "expect-in-stderr: the program expected nothing" >&2
  exit 1
fi
if [ "$missing" -ne 0 ]; then
  echo "expect-in-stderr: $missing of $expected expected texts missing; the standard error was:" >&2
  cat "$err" >&2
  exit 1
fi
echo "expect-in-stderr: all $expected expected texts found"
