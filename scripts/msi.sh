#!/usr/bin/env bash
# Builds one Windows Installer package with wixl from packaging/installer/:
#   scripts/msi.sh BUILD_DIR OUT.msi VERSION machine|user x86|x64 DLL32 [DLL64]
# BUILD_DIR is a Windows build tree (bin/wixrows.exe) with a running Wine
# session (scripts/wine-session start BUILD_DIR): wixrows reads each DLL's
# type library there and writes its registry rows. VERSION has three fields
# (bin/installer-version.txt). An x64 package takes both DLLs, each with
# the QuillmarkExit.dll beside it. Every package
# carries the build's packaging/SetupChecks.dll as its custom action.
# The ProductCode follows from scope, architecture and version (a new version
# is a new product, which the major upgrade replaces); the PackageCode from
# the bytes that went in. Both are therefore the same for the same inputs,
# and so is the package: its files' times in the cabinet and the summary's
# times are SOURCE_DATE_EPOCH (default: the time of the last commit), and
# BUILD_DIR/packaging/msistamp sets the package code and those times, which
# wixl takes from the clock.
set -euo pipefail
usage="usage: msi.sh BUILD_DIR OUT.msi VERSION machine|user x86|x64 DLL32 [DLL64]"
build=$(cd "${1:?$usage}" && pwd)
out=${2:?$usage}
version=${3:?$usage}
scope=${4:?$usage}
arch=${5:?$usage}
dll32=${6:?$usage}
dll64=${7:-}
root=$(cd "$(dirname "$0")/.." && pwd)
case $scope in machine | user) ;; *) echo "$usage" >&2; exit 2 ;; esac
case $arch in
  x86) [ -z "$dll64" ] || { echo "msi: an x86 package holds the 32-bit DLL only" >&2; exit 2; } ;;
  x64) [ -n "$dll64" ] || { echo "msi: an x64 package holds both DLLs" >&2; exit 2; } ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi: the version must be a.b.c, not $version" >&2; exit 2; }

stamp=$build/packaging/msistamp
[ -x "$stamp" ] || { echo "msi: no $stamp (build the target quillmark_msistamp)" >&2; exit 1; }
# The custom action: the build's, or a signed copy the release names.
checks=${QUILLMARK_SETUP_CHECKS:-$build/packaging/SetupChecks.dll}
[ -f "$checks" ] || { echo "msi: no $checks (build the target quillmark_setup_checks)" >&2; exit 1; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/x86" "$stage/policy"
# Each DLL's exit helper (QuillmarkExit.dll) is taken from beside it.
cp "$dll32" "$stage/x86/Quillmark.dll"
cp "$(dirname "$dll32")/QuillmarkExit.dll" "$stage/x86/QuillmarkExit.dll"
[ -z "$dll64" ] || { mkdir -p "$stage/x64" && cp "$dll64" "$stage/x64/Quillmark.dll" &&
  cp "$(dirname "$dll64")/QuillmarkExit.dll" "$stage/x64/QuillmarkExit.dll"; }
cp -r "$root/packaging/policy/." "$stage/policy/"
cp "$root/packaging/installer/Quillmark.wxs" "$checks" "$stage/"

dos() { printf 'Z:%s' "$1" | tr / '\\'; }
rows() {  # rows 32|64 FOLDER own|shared: Rows32.wxi or Rows64.wxi
  local dir=x86
  [ "$1" = 64 ] && dir=x64
  "$root/scripts/wine-exec" "$build" "$build/bin/wixrows.exe" "$(dos "$stage/$dir/Quillmark.dll")" "Dll$1" \
    "$2" "$scope" "$3" "$(dos "$stage/Rows$1.wxi")" </dev/null
}
if [ "$scope" = machine ]; then
  folder32='[ProgramFilesFolder]Quillmark' folder64='[ProgramFiles64Folder]Quillmark'
else
  folder32='[LocalAppDataFolder]Programs\Quillmark\x86' folder64='[LocalAppDataFolder]Programs\Quillmark\x64'
fi
# The shared keys (ProgID, the type library's version key, the event source)
# belong to the native DLL of the package: the 64-bit one where there are two.
if [ "$arch" = x64 ]; then
  rows 32 "$folder32" own
  rows 64 "$folder64" shared
else
  rows 32 "$folder32" shared
fi

# A name-based GUID (the form of RFC 4122 version 5, from SHA-1).
guid() {
  local h
  h=$(printf '%s' "$1" | sha1sum | cut -c1-32)
  printf '%s-%s-5%s-%x%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" $((0x${h:16:1} & 3 | 8)) "${h:17:3}" "${h:20:12}" |
    tr a-f A-F
}
product=$(guid "Quillmark product $scope $arch $version")
inputs=$(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum | sha256sum)
package=$(guid "Quillmark package $scope $arch $version $inputs")

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
# The cabinet keeps each file's time (as a DOS time, in the local zone).
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$stage" && TZ=UTC wixl -a "$arch" -D Scope="$scope" -D Arch="$arch" -D Version="$version" \
  -D ProductCode="$product" -D PackageCode="$package" -o "$out" Quillmark.wxs)
"$stamp" "$out" "{$package}" "$SOURCE_DATE_EPOCH"
