# The verdicts of the shell tests, sourced: each check prints "ok" or
# "FAIL" and counts the failures; finish ends with the count.
#   . checks.sh
# shellcheck shell=bash
failures=0
dos() { printf 'Z:%s' "$1" | tr / '\\'; }
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected $2, got $3"
    failures=$((failures + 1))
  fi
}
check_same() {  # check_same WHAT EXPECTED_FILE ACTUAL_FILE: shows the difference
  if diff -u "$2" "$3" >"$2.diff"; then
    echo "ok   $1"
  else
    echo "FAIL $1:"
    head -60 "$2.diff"
    failures=$((failures + 1))
  fi
}
finish() {
  echo "$failures failed"
  [ "$failures" -eq 0 ]
}

