# The checks of the Windows-side shell tests, sourced with the build tree
# whose Wine session they run in:
#   . wine-checks.sh BUILD_DIR
# shellcheck shell=bash
build=$(cd "${1:?usage: . wine-checks.sh BUILD_DIR}" && pwd)
# shellcheck disable=SC1091
. "$build/wine-session.env"
wine32=wine
wine64=/usr/lib/wine/wine64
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

# regsvr32 of the given bitness, silent; answers its exit code. The DLL is a
# Windows path, or a Unix one (made Z:...).
regsvr() {  # regsvr 32|64 [/u] DLL
  local loader=$wine32 dll
  [ "$1" = 64 ] && loader=$wine64
  shift
  dll=${*: -1}
  [ "${dll:0:1}" = / ] && dll=$(dos "$dll")
  "$loader" regsvr32 /s "${@:1:$#-1}" "$dll" </dev/null >/dev/null 2>&1
  echo $?
}
