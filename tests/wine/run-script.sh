#!/usr/bin/env bash
# Runs one script under the build folder's Wine session and judges it by its
# output (support/script-verdict.sh), never by cscript's exit status alone:
# it passes only when the script ended on its own with the line
# "all CHECKS checks passed".
#
#   run-script.sh BUILD_DIR CHECKS -- PROGRAM [ARGS...]
#
# PROGRAM is run through scripts/wine-exec (cscript //nologo SCRIPT ...).
set -euo pipefail
[ $# -ge 4 ] && [ "$3" = "--" ] || {
  echo "usage: run-script.sh BUILD_DIR CHECKS -- PROGRAM [ARGS...]" >&2
  exit 2
}
build=$1
checks=$2
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/script-verdict.sh
. "$here/support/script-verdict.sh"

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
QUILLMARK_WINEDEBUG=$script_debug_channels "$here/../../scripts/wine-exec" "$build" "$@" \
  </dev/null >"$out" 2>"$err" || status=$?
tr -d '\r' <"$out"
# Wine's notes about itself are left out; anything else on the standard
# error is shown.
tr -d '\r' <"$err" | grep -v ':fixme:' >&2 || true
script_checks_verdict "$out" "$err" "$status" "$checks"
