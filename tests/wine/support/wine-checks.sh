# The checks of the Windows-side shell tests, sourced with the build tree
# whose Wine session they run in:
#   . wine-checks.sh BUILD_DIR
# shellcheck shell=bash
build=$(cd "${1:?usage: . wine-checks.sh BUILD_DIR}" && pwd)
# shellcheck disable=SC1091
. "$build/wine-session.env"
wine32=wine
wine64=/usr/lib/wine/wine64
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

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
