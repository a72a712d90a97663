# What a script run by Wine's cscript proves. The host prints nothing and
# exits 0 on a syntax error, an unhandled error or a failed CreateObject, so
# a script proves that it ran to its end only by its last line. Sourced by
# run-with-watcher.sh.
#
# The scripts' side: every check is counted and prints "ok N WHAT" or
# "FAIL N WHAT"; the last line is "all N checks passed" (exit 0) or
# "F of N checks failed" (exit 1).

# Wine's own report of an unhandled error and of a script that does not
# parse, on the standard error; the rest of Wine stays quiet.
script_debug_channels=-all,fixme+wscript,fixme+vbscript

# script_errors ERR_FILE: Wine's lines about an error that no check caught.
script_errors() {
  tr -d '\r' <"$1" | grep -E '_OnScriptError|ParseScriptText failed|:parser_error' || true
}

# script_ended_clean ERR_FILE STATUS: 0 when the script exited 0 and Wine
# reported no error that it left unhandled; otherwise 1, saying why.
script_ended_clean() {
  local err=$1 status=$2 failed=0 errors
  errors=$(script_errors "$err")
  if [ -n "$errors" ]; then
    echo "script-verdict: the script ended on an error that no check expected (Wine's cscript shows none):"
    printf '  %s\n' "$errors"
    failed=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "script-verdict: the script exited with $status"
    failed=1
  fi
  return "$failed"
}

# script_checks_verdict OUT_FILE ERR_FILE STATUS CHECKS: 0 when the script
# ended on its own, with exit status 0, its last line "all CHECKS checks
# passed" and no other such line; otherwise 1, saying why.
script_checks_verdict() {
  local out=$1 err=$2 status=$3 want=$4 failed=0 last summaries
  script_ended_clean "$err" "$status" || failed=1
  last=$(tr -d '\r' <"$out" | sed '/^[[:space:]]*$/d' | tail -n 1)
  summaries=$(tr -d '\r' <"$out" | grep -cE '^all [0-9]+ checks passed$' || true)
  if [[ $last =~ ^all\ ([0-9]+)\ checks\ passed$ ]]; then
    if [ "${BASH_REMATCH[1]}" != "$want" ]; then
      echo "script-verdict: the script made ${BASH_REMATCH[1]} checks, the test expects $want" \
        "(a check added or lost: the count is in the test's CMake file)"
      failed=1
    elif [ "$summaries" -ne 1 ]; then
      echo "script-verdict: $summaries summary lines, expected exactly one"
      failed=1
    fi
  else
    echo "script-verdict: the script did not end with \"all $want checks passed\"; its last line: [$last]"
    failed=1
  fi
  return "$failed"
}

# script_output_verdict OUT_FILE ERR_FILE STATUS EXPECTED_FILE: 0 when the
# script exited 0 without an unhandled error and printed exactly the lines
# of EXPECTED_FILE, where @N@ stands for any whole number; otherwise 1,
# saying where it differs.
script_output_verdict() {
  local out=$1 err=$2 status=$3 want=$4 failed=0
  script_ended_clean "$err" "$status" || failed=1
  tr -d '\r' <"$out" | awk -v expected_file="$want" '
    BEGIN {
      while ((getline line < expected_file) > 0) {
        n++
        text[n] = line
        pattern = line
        gsub(/[][\\.^$*+?(){}|\/]/, "\\\\&", pattern)
        gsub(/@N@/, "-?[0-9]+", pattern)
        wanted[n] = "^" pattern "$"
      }
    }
    {
      got++
      if (got > n) {
        printf "script-verdict: line %d was not expected: [%s]\n", got, $0
        bad = 1
      } else if ($0 !~ wanted[got]) {
        printf "script-verdict: line %d is [%s], expected [%s]\n", got, $0, text[got]
        bad = 1
      }
    }
    END {
      if (got < n) {
        printf "script-verdict: %d lines printed, %d expected; the first missing: [%s]\n", got, n, text[got + 1]
        bad = 1
      }
      exit bad
    }' || failed=1
  return "$failed"
}
