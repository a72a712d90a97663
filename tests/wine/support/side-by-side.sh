#!/usr/bin/env bash
# The 32-bit and the 64-bit DLL registered side by side in one prefix, as on
# 64-bit Windows: unregistering either one (also from a moved copy, which
# takes the fallback path of the type-library removal) must leave the other
# creatable, with its type-library entry, its interfaces and the ProgID.
#   side-by-side.sh BUILD_DIR OWN_DLL PEER_DLL
# BUILD_DIR is the 64-bit build with a running Wine session; OWN_DLL is its
# DLL, registered by the fixture; PEER_DLL is the 32-bit build's DLL. Ends
# as it began: the 64-bit DLL registered, the 32-bit one not.
set -uo pipefail

own=${2:?usage: side-by-side.sh BUILD_DIR OWN_DLL PEER_DLL}
peer=${3:?usage: side-by-side.sh BUILD_DIR OWN_DLL PEER_DLL}
if [ ! -f "$peer" ]; then
  echo "SKIPPED: no 32-bit DLL at $peer (build the win32 preset first)"
  exit 77
fi
# shellcheck source=wine-checks.sh
. "$(dirname "$0")/wine-checks.sh" "${1:?usage: side-by-side.sh BUILD_DIR OWN_DLL PEER_DLL}"

lib='{548327D0-8664-4D85-89D2-DDB80F3DA583}'
iid='{6365767C-FB60-495A-88D5-573F7E579228}'
work=$build/side-by-side
rm -rf "$work" && mkdir -p "$work/moved"

# One line written by a script host of the given bitness. Wine's cscript
# exits 0 whatever happened, so the script says which way it went, and only
# an error of the creation itself is let through.
cat >"$work/write.vbs" <<'VBS'
Option Explicit
Dim quill
On Error Resume Next
Set quill = CreateObject("Quillmark.Quill")
If Err.Number <> 0 Then WScript.Echo "not created: error " & Err.Number : WScript.Quit 1
On Error GoTo 0
quill.LogFileName = WScript.Arguments(0)
quill.WriteEventToLogFile "side by side"
WScript.Echo "created and written"
VBS
creatable() {  # creatable 32|64 -> "yes", "no", or what the script printed
  local loader=$wine32 log=$work/log$1.txt out=$work/cscript$1.out
  [ "$1" = 64 ] && loader=$wine64
  rm -f "$log"
  "$loader" cscript //nologo "$(dos "$work/write.vbs")" "$(dos "$log")" </dev/null >"$out" 2>&1
  if grep -qx 'created and written' <(tr -d '\r' <"$out") && grep -q ' - side by side' "$log" 2>/dev/null; then
    echo yes
  elif grep -q '^not created: error ' "$out"; then
    echo no
  else
    echo "neither: [$(tr -d '\r' <"$out" | head -3 | tr '\n' ' ')]"
  fi
}
has_key() {  # has_key 32|64 KEY -> "yes" or "no", in that bitness's view
  local loader=$wine32
  [ "$1" = 64 ] && loader=$wine64
  if "$loader" reg query "$2" </dev/null >/dev/null 2>&1; then echo yes; else echo no; fi
}
state() {  # state LABEL WANT32 WANT64
  check "$1: 32-bit host creates the class" "$2" "$(creatable 32)"
  check "$1: 64-bit host creates the class" "$3" "$(creatable 64)"
  check "$1: win32 type-library entry" "$2" "$(has_key 64 "HKCR\\TypeLib\\$lib\\3.0\\409\\win32")"
  check "$1: win64 type-library entry" "$3" "$(has_key 64 "HKCR\\TypeLib\\$lib\\3.0\\409\\win64")"
  # Interface keys have a view per bitness: a registered build needs its own.
  # (Whether a view without a build keeps them is the platform's business.)
  local bits
  for bits in 32 64; do
    local want=$2
    [ "$bits" = 64 ] && want=$3
    [ "$want" = yes ] && check "$1: interface key in the $bits-bit view" yes \
      "$(has_key "$bits" "HKCR\\Interface\\$iid\\TypeLib")"
  done
  local any=no
  [ "$2" = yes ] || [ "$3" = yes ] && any=yes
  check "$1: ProgID" "$any" "$(has_key 64 "HKCR\\Quillmark.Quill\\CLSID")"
}

# A run cut short may have left the 32-bit DLL registered.
regsvr 32 /u "$peer" >/dev/null
state "64-bit alone" no yes
check "register the 32-bit DLL" 0 "$(regsvr 32 "$peer")"
state "both" yes yes

check "unregister the 64-bit DLL" 0 "$(regsvr 64 /u "$own")"
state "32-bit left" yes no
check "register the 64-bit DLL again" 0 "$(regsvr 64 "$own")"
check "unregister the 32-bit DLL" 0 "$(regsvr 32 /u "$peer")"
state "64-bit left" no yes

# Registered from one folder, unregistered from another: the registry names
# a file that is gone, so the keys are removed without reading it.
unregister_moved_copy() {  # unregister_moved_copy 32|64 DLL
  rm -f "$work/Quillmark.dll" "$work/moved/Quillmark.dll"
  cp "$2" "$work/Quillmark.dll"
  check "register a $1-bit copy" 0 "$(regsvr "$1" "$work/Quillmark.dll")"
  mv "$work/Quillmark.dll" "$work/moved/Quillmark.dll"
  check "unregister the moved $1-bit copy" 0 "$(regsvr "$1" /u "$work/moved/Quillmark.dll")"
}
unregister_moved_copy 32 "$peer"
state "64-bit left after the moved copy" no yes
# And the other way round: the 64-bit copy moved, the 32-bit one stays.
check "register the 32-bit DLL" 0 "$(regsvr 32 "$peer")"
unregister_moved_copy 64 "$own"
state "32-bit left after the moved copy" yes no

# Back to where the fixture left it.
check "unregister the 32-bit DLL" 0 "$(regsvr 32 /u "$peer")"
check "register the 64-bit DLL again" 0 "$(regsvr 64 "$own")"
state "64-bit alone again" no yes

finish
