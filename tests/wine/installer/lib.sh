# The installer tests' shared part, sourced by installer.sh and signing.sh:
# msiexec, the registry and file snapshots, the build's own registration put
# aside while a test runs, a VBScript session.
#   . lib.sh BUILD_DIR
# shellcheck shell=bash
# shellcheck source=../support/wine-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/wine-checks.sh" "$1"
drive_c=$WINEPREFIX/drive_c
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$script_dir/../../.." && pwd)

msiexec() {  # msiexec ARGS...: Wine's own, answers its exit code
  "$wine32" msiexec "$@" </dev/null >/dev/null 2>&1
  echo $?
}

# The whole registry as text: HKLM (both views: the 32-bit one is the
# Wow6432Node subtree) and HKCU. Left out: what Wine's services write when
# the session happens to start one (a start counter, the network cards, the
# device interfaces of its plug and play service, whose "Linked" values come
# and go as its devices do).
registry_text() {  # registry_text OUT
  local hive tmp
  tmp=$(mktemp -d)
  : >"$1"
  for hive in HKLM HKCU; do
    # Under load Wine's reg has been seen to end without writing the file:
    # ask again, and stop the test rather than compare an empty registry.
    local attempt
    for attempt in 1 2 3; do
      "$wine64" reg export "$hive" "$(dos "$tmp/$hive.reg")" /y </dev/null >"$tmp/reg.out" 2>&1 && [ -s "$tmp/$hive.reg" ] &&
        break
      echo "note: reg export $hive, attempt $attempt: exit $?: $(tr -d '\r' <"$tmp/reg.out" | head -2)" >&2
      sleep 1
    done
    [ -s "$tmp/$hive.reg" ] || { echo "FAIL reading the registry ($hive)" >&2; rm -rf "$tmp"; exit 1; }
    iconv -f UTF-16 -t UTF-8 "$tmp/$hive.reg" | tr -d '\r' |
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent\]/ { next }
           /^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses[]\\]/ { next }
           /^\[HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\NetworkCards[]\\]/ { next }
           { print }' >>"$1"
  done
  rm -rf "$tmp"
}
# Only the installed products' entries (both views): what products() reads,
# at a fraction of a whole export's time.
uninstall_text() {  # uninstall_text OUT
  local key tmp
  tmp=$(mktemp -d)
  : >"$1"
  for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
    "$wine64" reg export "$key" "$(dos "$tmp/u.reg")" /y </dev/null >/dev/null 2>&1 ||
      { echo "FAIL reading $key" >&2; rm -rf "$tmp"; exit 1; }
    iconv -f UTF-16 -t UTF-8 "$tmp/u.reg" | tr -d '\r' >>"$1"
  done
  rm -rf "$tmp"
}
# The component's keys alone (class and interfaces in both views, ProgID,
# type library; the event source for the machine), as the registry has them
# now, under the machine's classes or the user's: a missing key is a line
# "absent KEY". A few small exports instead of a whole one.
component_text() {  # component_text OUT [HKLM|HKCU]
  local root=${2:-HKLM} entry tmp
  tmp=$(mktemp -d)
  : >"$1"
  local classes="$root\Software\Classes" entries=()
  for entry in '32 CLSID\{A4AD4578-11E8-49D6-962D-008D71223704}' '64 CLSID\{A4AD4578-11E8-49D6-962D-008D71223704}' \
    '32 Interface\{6365767C-FB60-495A-88D5-573F7E579228}' '64 Interface\{6365767C-FB60-495A-88D5-573F7E579228}' \
    '32 Interface\{F7A8429D-72B9-4711-8593-11AF80A96D5C}' '64 Interface\{F7A8429D-72B9-4711-8593-11AF80A96D5C}' \
    '64 Quillmark.Quill' '64 TypeLib\{548327D0-8664-4D85-89D2-DDB80F3DA583}'; do
    entries+=("${entry%% *} $classes\\${entry#* }")
  done
  [ "$root" = HKLM ] && entries+=('64 HKLM\System\CurrentControlSet\Services\EventLog\Application\Quillmark')
  for entry in "${entries[@]}"; do
    local loader=$wine64 key=${entry#* }
    [ "${entry%% *}" = 32 ] && loader=$wine32
    if "$loader" reg export "$key" "$(dos "$tmp/k.reg")" /y </dev/null >/dev/null 2>&1; then
      echo "view ${entry%% *}:" >>"$1"
      iconv -f UTF-16 -t UTF-8 "$tmp/k.reg" | tr -d '\r' | tail -n +2 >>"$1"
    else
      echo "absent $entry" >>"$1"
    fi
  done
  rm -rf "$tmp"
}
# Every key of the component (class, ProgID, type library, interfaces, event
# source) with its values, key by key, from a registry_text.
own_keys() {  # own_keys REGISTRY_TEXT
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /^\[[^]\n]*(\{(A4AD4578-11E8-49D6-962D-008D71223704|548327D0-8664-4D85-89D2-DDB80F3DA583|6365767C-FB60-495A-88D5-573F7E579228|F7A8429D-72B9-4711-8593-11AF80A96D5C)\}|\\Quillmark\.Quill|\\Application\\Quillmark)[]\\]/' "$1"
}
# The prefix's files (path and size), without the ones Wine rewrites at will.
file_list() {  # file_list OUT
  (cd "$drive_c" && find . \( -path './windows/temp' -o -path './users/*/Temp' \) -prune -o -printf '%P %s\n' |
    LC_ALL=C sort) >"$1"
}
snapshot() {  # snapshot NAME: NAME.reg (whole registry), NAME.files
  registry_text "$work/$1.reg"
  file_list "$work/$1.files"
}

# Wine's msiexec removes an empty key above a removed value. On Windows the
# keys above the component's are never empty: the Application log's key holds
# values of its own, and a user's classes hold other programs' classes. Wine's
# are empty (or left empty by an earlier registration round trip), so they
# are given content, as on Windows, before the first snapshot.
registry_as_on_windows() {
  local key='HKLM\System\CurrentControlSet\Services\Eventlog\Application'
  "$wine64" reg query "$key" /v MaxSize </dev/null >/dev/null 2>&1 ||
    "$wine64" reg add "$key" /v MaxSize /t REG_DWORD /d 20971520 /f </dev/null >/dev/null 2>&1
  # Another program's class (a fixed, made-up one) in the user's classes.
  "$wine64" reg add 'HKCU\Software\Classes\CLSID\{0D1C3E5A-7B2F-4A68-9E40-5C3B7A1F2D86}' /ve /d 'Another program' /f \
    </dev/null >/dev/null 2>&1
}

# The build's DLL is registered by the fixture; the tests need a registry
# without it, and give it back when they end.
put_build_registration_aside() {  # put_build_registration_aside DLL
  own_dll=$1
  "$wine32" regsvr32 /s /u "$(dos "$own_dll")" </dev/null >/dev/null 2>&1
  trap '"$wine32" regsvr32 /s "$(dos "$own_dll")" </dev/null >/dev/null 2>&1' EXIT
}

# A VBScript session of one bitness: create by ProgID, log two lines, read the
# file back. Answers "ok" or what went wrong.
session() {  # session 32|64 LOG_FILE
  local loader=$wine32
  [ "$1" = 64 ] && loader=$wine64
  rm -f "$2"
  "$loader" cscript //nologo "$(dos "$script_dir/session.vbs")" "$(dos "$2")" </dev/null >"$2.out" 2>&1
  local rc=$?
  if [ $rc -ne 0 ]; then echo "exit $rc: $(tr -d '\r' <"$2.out" | head -3)"; return; fi
  if grep -q ' - first line' "$2" && grep -q ' - second line' "$2"; then echo ok; else echo "no log lines"; fi
}
