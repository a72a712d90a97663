#!/usr/bin/env bash
# The main job: builds Quillmark.dll, registers it with regsvr32 in a private
# Wine prefix and runs a real VBScript host session against it, then shows
# the log file that the session wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target Quillmark

build=$root/build/win32
dll=$build/bin/Quillmark.dll
work=$build/main-job
rm -rf "$work" && mkdir -p "$work"

scripts/wine-session start "$build"
trap 'scripts/wine-session stop "$build"' EXIT

scripts/wine-exec "$build" regsvr32 /s "$dll"
echo "registered $dll"

log_dos="Z:${work//\//\\}\\session.log"
ini_dos="Z:${work//\//\\}\\session.ini"
scripts/wine-exec "$build" cscript //nologo "Z:${root//\//\\}\\examples\\vbscript\\session.vbs" \
  "$log_dos" "$ini_dos" </dev/null

echo
echo "---- $work/session.log ----"
cat "$work/session.log"
echo "---- end of log ----"
