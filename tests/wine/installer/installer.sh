#!/usr/bin/env bash
# The Windows Installer packages under Wine's own msiexec (/qn), in the build
# tree's private prefix:
#   installer.sh BUILD_DIR x86|x64 packages|machine|upgrade|spelling|in-use|upgrade-in-use|user|other-copy|coexistence [PEER_DLL]
# packages  builds this build's packages (scripts/msi.sh) into BUILD_DIR/installer,
#           and one of a lower version for the upgrade
# machine   install: files where Windows expects them, a VBScript session
#           through the installed DLL(s), the component's keys equal to what
#           regsvr32 leaves (key by key, value by value, both views); repair
#           (/fa) after the DLL was deleted; uninstall: registry and files as
#           before
# upgrade   this version over the lower one (whose DLLs carry a lower file
#           version): one product, objects work, the keys and files of a
#           fresh install, nothing of the old one
# spelling  the upgrade where the installed DLL was registered by hand under
#           another spelling (short name, letter case, `..`, a trailing `\`,
#           an expandable %ProgramFiles%):
#           it goes ahead; a copy elsewhere by its short name is refused
# in-use    uninstall while another process holds an object
# upgrade-in-use  the upgrade while another process holds an object (3010), then
#           deployment.md's steps: the process ends, `wineboot -r`
# user      the per-user package: keys only under HKCU; uninstall as before
# other-copy  a copy registered elsewhere with regsvr32: the package refuses,
#           naming it, and the copy works as before (x64: a copy of either
#           bitness, and the x86 package beside a 64-bit copy)
# coexistence (x64) the two machine packages: the x64 one takes the x86 one's
#           place, the x86 one refuses where the x64 one is; every order
#           leaves a working machine, and the registry and files as before;
#           the two per-user packages likewise
# The x64 packages hold the 32-bit DLL too: PEER_DLL (the win32 build's);
# without it the x64 runs skip (77). Each run puts the build's own
# registration aside and gives it back at the end.
set -uo pipefail
usage="usage: installer.sh BUILD_DIR x86|x64 packages|machine|upgrade|spelling|in-use|upgrade-in-use|user|other-copy|coexistence [PEER_DLL]"
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh" "${1:?$usage}"
arch=${2:?$usage}
command=${3:?$usage}
peer=${4:-}

work=$build/installer-test/$command
rm -rf "$work" && mkdir -p "$work"
packages=$build/installer
own=$build/bin/Quillmark.dll
version=$(cat "$build/bin/installer-version.txt")
# Wine's prefix is a 64-bit one: ProgramFilesFolder is "Program Files (x86)".
machine32="$drive_c/Program Files (x86)/Quillmark/Quillmark.dll"
machine64="$drive_c/Program Files/Quillmark/Quillmark.dll"
user_programs=$(echo "$drive_c"/users/*/AppData/Local | awk '{print $1}')/Programs/Quillmark
case $arch in
  x86) dll32=$own dll64='' bitness=(32) title='Quillmark (x86)' ;;
  x64)
    if [ ! -f "$peer" ]; then
      echo "SKIPPED: no 32-bit DLL at '$peer' (build the win32 preset first)"
      exit 77
    fi
    dll32=$peer dll64=$own bitness=(32 64) title='Quillmark (x64)'
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
package() { echo "$packages/$1-${2:-$arch}.msi"; }  # package machine|user|machine-old [x86|x64]
# C:\... for a file in the prefix's drive C:, and that path as a .reg file spells it.
windows_path() { printf 'C:%s' "${1#"$drive_c"}" | tr / '\\'; }
reg_spelling() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
# Key names without letter case, each key once, in one order: the two trees
# come from different places of the registry (and Wine shows the shared
# TypeLib key in the 32-bit view as well).
comparable_keys() {
  awk 'BEGIN { RS = "" } { gsub(/\n/, "\001"); print }' | awk '{ $0 = tolower(substr($0, 1, index($0, "]"))) substr($0, index($0, "]") + 1); print }' |
    LC_ALL=C sort -u | tr '\001' '\n' | sed 's/^\[/\n[/'
}

installed_files_are() {  # installed_files_are machine|user LABEL: each DLL equals its build's
  local where=$1 d32=$machine32 d64=$machine64
  [ "$where" = user ] && d32=$user_programs/x86/Quillmark.dll d64=$user_programs/x64/Quillmark.dll
  check "$2: 32-bit DLL installed" same "$(cmp -s "$dll32" "$d32" && echo same || echo differs)"
  check "$2: 32-bit exit helper installed beside it" same \
    "$(cmp -s "${dll32%/*}/QuillmarkExit.dll" "${d32%/*}/QuillmarkExit.dll" && echo same || echo differs)"
  [ -z "$dll64" ] || {
    check "$2: 64-bit DLL installed" same "$(cmp -s "$dll64" "$d64" && echo same || echo differs)"
    check "$2: 64-bit exit helper installed beside it" same \
      "$(cmp -s "${dll64%/*}/QuillmarkExit.dll" "${d64%/*}/QuillmarkExit.dll" && echo same || echo differs)"
  }
}
sessions_work() {  # sessions_work LABEL
  local bits
  for bits in "${bitness[@]}"; do
    check "$1: a $bits-bit VBScript session" ok "$(session "$bits" "$work/session$bits.log")"
  done
}
products() {  # products REGISTRY_TEXT [TITLE]: the installed products of this package, as "DisplayVersion"
  awk -v title="\"DisplayName\"=\"${2:-$title}\"" 'BEGIN { RS = "" }
      /^\[[^]\n]*\\CurrentVersion\\Uninstall\\/ && index($0, title) {
        if (match($0, /"DisplayVersion"="[^"]*"/)) print substr($0, RSTART + 18, RLENGTH - 19) }' "$1" | LC_ALL=C sort
}

lower_version() {  # the version below this one, for the package the upgrade replaces
  local a b c
  IFS=. read -r a b c <<<"$version"
  if [ "$c" -gt 0 ]; then echo "$a.$b.$((c - 1))"; elif [ "$b" -gt 0 ]; then echo "$a.$((b - 1)).0"; else echo "$((a - 1)).0.0"; fi
}

# A copy of a DLL whose file version's last field is one lower: what the
# lower version's package holds, so that an upgrade replaces the file, as it
# does between two releases. The field is in the VS_FIXEDFILEINFO just after
# the VS_VERSION_INFO key (in UTF-16) of the version resource.
older_dll() {  # older_dll SOURCE TARGET
  local key sig at='' low
  key=$(LC_ALL=C grep -obUaP 'V\x00S\x00_\x00V\x00E\x00R\x00S\x00I\x00O\x00N\x00_\x00I\x00N\x00F\x00O\x00' "$1" |
    head -1 | cut -d: -f1)
  [ -n "$key" ] || return 1
  for sig in $(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | cut -d: -f1); do
    [ "$sig" -gt "$key" ] && [ $((sig - key)) -lt 64 ] && at=$((sig + 12)) && break
  done
  [ -n "$at" ] || return 1
  low=$(od -An -tu2 -j "$at" -N2 "$1" | tr -d ' ')
  [ "$low" -gt 0 ] || return 1
  cp "$1" "$2"
  printf "\\x$(printf %02x $(((low - 1) & 255)))\\x$(printf %02x $(((low - 1) >> 8)))" |
    dd of="$2" bs=1 seek="$at" conv=notrunc status=none
}

build_packages() {
  # Each in a folder of its own, with the exit helper beside it (msi.sh takes it from there).
  mkdir -p "$packages/older/x86" "$packages/older/x64"
  local older32=$packages/older/x86/Quillmark.dll older64=''
  older_dll "$dll32" "$older32" || { echo "FAIL making the lower version's 32-bit DLL"; failures=$((failures + 1)); }
  cp "${dll32%/*}/QuillmarkExit.dll" "$packages/older/x86/"
  if [ -n "$dll64" ]; then
    older64=$packages/older/x64/Quillmark.dll
    older_dll "$dll64" "$older64" || { echo "FAIL making the lower version's 64-bit DLL"; failures=$((failures + 1)); }
    cp "${dll64%/*}/QuillmarkExit.dll" "$packages/older/x64/"
  fi
  local scope
  for scope in machine user; do
    bash "$root/scripts/msi.sh" "$build" "$(package "$scope")" "$version" "$scope" "$arch" "$dll32" ${dll64:+"$dll64"} ||
      { echo "FAIL building the $scope package"; failures=$((failures + 1)); }
  done
  bash "$root/scripts/msi.sh" "$build" "$(package machine-old)" "$(lower_version)" machine "$arch" "$older32" ${older64:+"$older64"} ||
    { echo "FAIL building the lower version's package"; failures=$((failures + 1)); }
  # The x64 tests meet the x86 packages too, on the same machine.
  if [ "$arch" = x64 ]; then
    for scope in machine user; do
      bash "$root/scripts/msi.sh" "$build" "$(package "$scope" x86)" "$version" "$scope" x86 "$dll32" ||
        { echo "FAIL building the x86 $scope package"; failures=$((failures + 1)); }
    done
  fi
  # Reproducible: the same inputs, built again a moment later, give the same
  # bytes (the package code, the summary's and the cabinet's times included).
  sleep 1
  bash "$root/scripts/msi.sh" "$build" "$packages/again-$arch.msi" "$version" machine "$arch" "$dll32" ${dll64:+"$dll64"} ||
    { echo "FAIL building the machine package again"; failures=$((failures + 1)); }
  check "the machine package built again is the same bytes" same \
    "$(cmp "$(package machine)" "$packages/again-$arch.msi" >&2 && echo same || echo "differs: $(
      msiinfo suminfo "$packages/again-$arch.msi" | grep -E '^(Revision|Created)' | tr '\n' ' ')")"
  rm -f "$packages/again-$arch.msi"
  ls -l "$packages"
  warm_up
}

# What Wine does once per prefix, the first time: cscript registers its own
# type library and interfaces, msiexec makes its folder and the keys of its
# bookkeeping (for the machine and for the user). Done here, before any test
# takes a snapshot, so that a test's difference is the package's alone.
warm_up() {
  local bits scope
  printf 'WScript.Quit 0\r\n' >"$packages/empty.vbs"
  for bits in 32 64; do
    local loader=$wine32
    [ "$bits" = 64 ] && loader=$wine64
    "$loader" cscript //nologo "$(dos "$packages/empty.vbs")" </dev/null >/dev/null 2>&1
  done
  put_build_registration_aside "$own"
  for scope in machine user; do
    check "warm-up: install the $scope package" 0 "$(msiexec /i "$(dos "$(package "$scope")")" /qn)"
    check "warm-up: uninstall the $scope package" 0 "$(msiexec /x "$(dos "$(package "$scope")")" /qn)"
  done
}

# What regsvr32 leaves for the same DLLs at the same places: the 64-bit one
# registered last, as the package's shared keys are the 64-bit DLL's.
regsvr32_reference() {  # regsvr32_reference OUT
  local c32 c64
  c32=$(windows_path "$machine32") c64=$(windows_path "$machine64")
  mkdir -p "$(dirname "$machine32")"
  cp "$dll32" "$machine32"
  if [ -n "$dll64" ]; then
    mkdir -p "$(dirname "$machine64")"
    cp "$dll64" "$machine64"
    check "regsvr32 the 64-bit DLL" 0 "$(regsvr 64 "$c64")"
  fi
  check "regsvr32 the 32-bit DLL" 0 "$(regsvr 32 "$c32")"
  [ -z "$dll64" ] || check "regsvr32 the 64-bit DLL again" 0 "$(regsvr 64 "$c64")"
  registry_text "$work/regsvr32.reg"
  own_keys "$work/regsvr32.reg" >"$1"
  check "regsvr32 /u the 32-bit DLL" 0 "$(regsvr 32 /u "$c32")"
  [ -z "$dll64" ] || check "regsvr32 /u the 64-bit DLL" 0 "$(regsvr 64 /u "$c64")"
  rm -rf "$(dirname "$machine32")" "$(dirname "$machine64")"
}

machine_test() {
  local pkg
  pkg=$(dos "$(package machine)")
  snapshot before
  check "install" 0 "$(msiexec /i "$pkg" /qn /l*v "$(dos "$work/install.log")")"
  installed_files_are machine "install"
  check "install: ADMX in PolicyDefinitions" same \
    "$(cmp -s "$root/packaging/policy/Quillmark.admx" "$drive_c/windows/PolicyDefinitions/Quillmark.admx" && echo same)"
  check "install: ADML in PolicyDefinitions\\en-US" same \
    "$(cmp -s "$root/packaging/policy/en-US/Quillmark.adml" "$drive_c/windows/PolicyDefinitions/en-US/Quillmark.adml" && echo same)"
  sessions_work "install"
  registry_text "$work/installed.reg"
  own_keys "$work/installed.reg" >"$work/installed.keys"
  check "install: one product" "$version" "$(products "$work/installed.reg")"

  # Repair brings back a DLL deleted by hand, and nothing else changes.
  rm -f "$machine32" "$machine64"
  local rc
  rc=$(msiexec /fa "$pkg" /qn)
  if [ "$rc" != 0 ]; then
    # Wine 8's msiexec /f takes neither a package (MsiReinstallProduct wants a
    # product code) nor a product code ("not implemented"). /fa is the same
    # as these two properties, which Wine's /i honours.
    echo "note: Wine's msiexec /fa answers $rc; repairing with REINSTALL=ALL REINSTALLMODE=a"
    rc=$(msiexec /i "$pkg" REINSTALL=ALL REINSTALLMODE=a /qn)
  fi
  check "repair (/fa)" 0 "$rc"
  installed_files_are machine "repair"
  sessions_work "repair"
  registry_text "$work/repaired.reg"
  own_keys "$work/repaired.reg" >"$work/repaired.keys"
  check_same "repair: the keys of the install" "$work/installed.keys" "$work/repaired.keys"

  check "uninstall" 0 "$(msiexec /x "$pkg" /qn)"
  snapshot after
  check_same "uninstall: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "uninstall: the files as before" "$work/before.files" "$work/after.files"

  regsvr32_reference "$work/regsvr32.keys"
  if [ -z "$dll64" ]; then
    # Wine's RegisterTypeLib writes the interface keys into both views; the
    # 32-bit package, like Windows' 32-bit registration, into the 32-bit one.
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\/' \
      "$work/regsvr32.keys" >"$work/regsvr32.expected"
  else
    cp "$work/regsvr32.keys" "$work/regsvr32.expected"
  fi
  check "the install wrote keys" yes "$([ -s "$work/installed.keys" ] && echo yes)"
  check_same "install: the keys regsvr32 leaves" "$work/regsvr32.expected" "$work/installed.keys"
}

upgrade_test() {
  local old new
  old=$(dos "$(package machine-old)") new=$(dos "$(package machine)")
  snapshot before
  # A fresh install of this version: what the upgrade must end with.
  check "fresh install" 0 "$(msiexec /i "$new" /qn)"
  registry_text "$work/fresh.reg"
  own_keys "$work/fresh.reg" >"$work/fresh.keys"
  file_list "$work/fresh.files"
  check "fresh uninstall" 0 "$(msiexec /x "$new" /qn)"

  check "install the lower version" 0 "$(msiexec /i "$old" /qn)"
  registry_text "$work/old.reg"
  check "the lower version is installed" "$(lower_version)" "$(products "$work/old.reg")"
  check "upgrade" 0 "$(msiexec /i "$new" /qn /l*v "$(dos "$work/upgrade.log")")"
  registry_text "$work/upgraded.reg"
  check "upgrade: one product, this version" "$version" "$(products "$work/upgraded.reg")"
  own_keys "$work/upgraded.reg" >"$work/upgraded.keys"
  file_list "$work/upgraded.files"
  check_same "upgrade: the keys of a fresh install" "$work/fresh.keys" "$work/upgraded.keys"
  # The cached packages in C:\windows\Installer have names of their own.
  sed 's#^windows/Installer/[^ ]*\.msi #windows/Installer/PACKAGE.msi #' "$work/fresh.files" >"$work/fresh.files.cmp"
  sed 's#^windows/Installer/[^ ]*\.msi #windows/Installer/PACKAGE.msi #' "$work/upgraded.files" >"$work/upgraded.files.cmp"
  check_same "upgrade: the files of a fresh install" "$work/fresh.files.cmp" "$work/upgraded.files.cmp"
  installed_files_are machine "upgrade"
  sessions_work "upgrade"

  check "uninstall" 0 "$(msiexec /x "$new" /qn)"
  snapshot after
  check_same "uninstall after the upgrade: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "uninstall after the upgrade: the files as before" "$work/before.files" "$work/after.files"
}

# Starts hold.vbs in a process of that bitness (its id in `holder`), which
# keeps an object until the file work/flag appears.
hold_an_object() {  # hold_an_object 32|64
  local loader=$wine32
  [ "$1" = 64 ] && loader=$wine64
  rm -f "$work/flag" "$work/held.log"
  "$loader" cscript //nologo "$(dos "$script_dir/hold.vbs")" "$(dos "$work/held.log")" "$(dos "$work/flag")" \
    </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 1 150); do grep -q ' - held' "$work/held.log" 2>/dev/null && break; sleep 0.1; done
  check "a $1-bit process holds an object" yes "$(grep -q ' - held' "$work/held.log" 2>/dev/null && echo yes)"
}

in_use_test() {
  local pkg bits=${bitness[-1]} held=$machine32 rc holder
  pkg=$(dos "$(package machine)")
  [ "$bits" = 64 ] && held=$machine64
  snapshot before
  check "install" 0 "$(msiexec /i "$pkg" /qn)"
  hold_an_object "$bits"

  rc=$(msiexec /x "$pkg" /qn /l*v "$(dos "$work/uninstall.log")")
  # Windows answers 3010 and replaces the file at the next restart; Wine's
  # msiexec answers 0 and cannot delete the file that is in use.
  check "uninstall while in use ends (0, or 3010: restart needed)" yes \
    "$([ "$rc" = 0 ] || [ "$rc" = 3010 ] && echo yes || echo "no ($rc)")"
  registry_text "$work/during.reg"
  own_keys "$work/during.reg" >"$work/during.keys"
  check "uninstall while in use: no key of the component left" 0 "$(wc -c <"$work/during.keys")"
  check "uninstall while in use: the product is gone" "" "$(products "$work/during.reg")"
  touch "$work/flag"
  wait "$holder"
  check "the object kept working until its process let it go" "0 yes" \
    "$? $(grep -q ' - still alive' "$work/held.log" && echo yes)"

  if [ -f "$held" ]; then
    local pending
    pending=$("$wine64" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
      /v PendingFileRenameOperations </dev/null 2>/dev/null | tr -d '\0\r' | grep -c Quillmark)
    echo "note: the DLL that was in use is still there (scheduled for the restart: $pending);" \
      "Wine neither deletes a loaded DLL nor schedules its removal"
    rm -f "$held"
    rmdir "$(dirname "$held")" 2>/dev/null
  fi
  snapshot after
  check_same "after the holder ended: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "after the holder ended: the files as before" "$work/before.files" "$work/after.files"
}

# An upgrade while a host holds an object, and the steps deployment.md gives
# for Wine: the upgrade answers 3010 and leaves the new DLL waiting beside the
# held one; once the host has ended, `wineboot -r` (a restart of the prefix)
# makes the pending replacement.
upgrade_in_use_test() {
  local old new bits=${bitness[-1]} held=$machine32 older=$packages/older/x86/Quillmark.dll holder
  old=$(dos "$(package machine-old)") new=$(dos "$(package machine)")
  [ "$bits" = 64 ] && held=$machine64 older=$packages/older/x64/Quillmark.dll
  local session_manager='HKLM\System\CurrentControlSet\Control\Session Manager'
  snapshot before
  check "install the lower version" 0 "$(msiexec /i "$old" /qn)"
  hold_an_object "$bits"
  check "the upgrade while in use: restart needed (3010, seen as $((3010 % 256)))" $((3010 % 256)) \
    "$(msiexec /i "$new" /qn /l*v "$(dos "$work/upgrade.log")")"
  uninstall_text "$work/upgraded.reg"
  check "the upgrade while in use: one product, this version" "$version" "$(products "$work/upgraded.reg")"
  check "the held DLL is still the lower version's" same "$(cmp -s "$older" "$held" && echo same || echo differs)"
  local waiting
  waiting=$(find "$(dirname "$held")" -maxdepth 1 -iname 'msi*.tmp' | wc -l)
  check "the new DLL waits beside it" 1 "$waiting"
  check "its replacement is pending" yes "$("$wine64" reg query "$session_manager" /v PendingFileRenameOperations \
    </dev/null 2>/dev/null | tr -d '\0\r' | grep -qF "$(windows_path "$held")" && echo yes)"
  # The steps: the hosts end (here: the holder lets go and exits), then the
  # prefix restarts.
  touch "$work/flag"
  wait "$holder"
  check "the holder ended" 0 "$?"
  check "wineboot -r" 0 "$("$wine32" wineboot -r </dev/null >/dev/null 2>&1; echo $?)"
  installed_files_are machine "after the restart"
  check "after the restart: nothing waiting" 0 \
    "$(find "$(dirname "$machine32")" "$(dirname "$machine64")" -maxdepth 1 -iname 'msi*.tmp' 2>/dev/null | wc -l)"
  check "after the restart: nothing pending" no "$("$wine64" reg query "$session_manager" /v PendingFileRenameOperations \
    </dev/null 2>/dev/null | tr -d '\0\r' | grep -qi quillmark && echo yes || echo no)"
  sessions_work "after the restart"
  check "uninstall" 0 "$(msiexec /x "$new" /qn)"
  snapshot after
  check_same "uninstall after the restart: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "uninstall after the restart: the files as before" "$work/before.files" "$work/after.files"
}

user_test() {
  local pkg
  pkg=$(dos "$(package user)")
  # What lets Windows install it without administrator rights: no ALLUSERS,
  # and the summary's word count with bit 8 (no elevation).
  check "per-user package: no ALLUSERS" "" "$(msiinfo export "$(package user)" Property | grep '^ALLUSERS')"
  check "per-user package: asks for no elevation" 8 \
    "$(( $(msiinfo suminfo "$(package user)" | sed -n 's/^Source: \([0-9]*\).*/\1/p') & 8 ))"
  snapshot before
  own_keys "$work/before.reg" >"$work/before.keys"
  check "install for the current user" 0 "$(msiexec /i "$pkg" /qn /l*v "$(dos "$work/install.log")")"
  installed_files_are user "per-user install"
  registry_text "$work/installed.reg"
  own_keys "$work/installed.reg" >"$work/installed.keys"
  # Wine files the per-user product's entry under HKLM, in both views.
  check "per-user install: one product" "$version" \
    "$(products "$work/installed.reg" "Quillmark for the current user ($arch)" | uniq)"
  # Keys only under HKCU\Software\Classes: HKLM as it was.
  grep '^\[HKEY_LOCAL_MACHINE' "$work/before.keys" >"$work/before.hklm"
  grep '^\[HKEY_LOCAL_MACHINE' "$work/installed.keys" >"$work/installed.hklm"
  check_same "per-user install: no key of the component under HKLM" "$work/before.hklm" "$work/installed.hklm"
  check "per-user install: the class under HKCU" yes \
    "$(grep -qxF '[HKEY_CURRENT_USER\Software\Classes\CLSID\{A4AD4578-11E8-49D6-962D-008D71223704}\InprocServer32]' \
      "$work/installed.keys" && echo yes)"
  if [ -z "$dll64" ]; then
    # The same rows as the machine package's, moved to HKCU and the user's folder.
    local m
    m=$(dos "$(package machine)")
    check "machine install for comparison" 0 "$(msiexec /i "$m" /qn)"
    registry_text "$work/machine.reg"
    check "machine uninstall" 0 "$(msiexec /x "$m" /qn)"
    # Key names compared without letter case: Wine's prefix spells HKLM's "Typelib".
    own_keys "$work/machine.reg" |
      FROM=$(reg_spelling 'C:\Program Files (x86)\Quillmark') TO=$(reg_spelling "$(windows_path "$user_programs")\x86") awk '
        BEGIN { RS = ""; ORS = "\n\n"; from = ENVIRON["FROM"]; to = ENVIRON["TO"] }
        # Not the event source, and not Software\Wow6432Node\Classes: Wine shows
        # the 32-bit classes there a second time.
        !/^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\/ { next }
        { sub(/^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\(Wow6432Node\\)?/, "[HKEY_CURRENT_USER\\Software\\Classes\\")
          while ((i = index($0, from)) > 0) $0 = substr($0, 1, i - 1) to substr($0, i + length(from))
          print }' | comparable_keys >"$work/expected.hkcu"
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /^\[HKEY_CURRENT_USER/' "$work/installed.keys" | comparable_keys \
      >"$work/installed.hkcu"
    check_same "per-user install: the machine package's keys, under HKCU" "$work/expected.hkcu" "$work/installed.hkcu"
  fi
  # Wine does not merge HKCU\Software\Classes into HKCR: the class cannot be
  # created from a per-user installation there (it can on Windows).
  echo "note: a 32-bit session after the per-user install answers: $(session 32 "$work/user-session.log")"
  check "per-user uninstall" 0 "$(msiexec /x "$pkg" /qn)"
  snapshot after
  check_same "per-user uninstall: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "per-user uninstall: the files as before" "$work/before.files" "$work/after.files"
}

# An installation that its launch conditions refuse. Under Wine the
# condition's message reaches neither the log nor an external UI handler:
# only the basic UI (/qb) shows it, as a box, which boxwatch reads and
# dismisses. The box is compared here without its icon, which boxwatch
# reads from Wine's installer box as "none" one time and "unknown" the next.
# Answers "refused" or what happened instead.
refused() {  # refused PACKAGE MESSAGE NAME
  : >"$work/$3.none"
  QUILLMARK_EXPECTED_EXIT=$((1603 % 256)) bash "$root/tests/wine/run-with-watcher.sh" "$build" "$work/$3.boxes" \
    "$work/$3.none" -- msiexec /i "$(dos "$1")" /qb >"$work/$3.out" 2>&1
  if grep -q ' exited with ' "$work/$3.out"; then
    grep ' exited with ' "$work/$3.out" | tr '\n' ' '
    return
  fi
  local shown
  shown=$(cut -d '|' -f 2- "$work/$3.boxes")
  if [ "$shown" = "Install Failed|$2" ]; then echo refused; else echo "shown: ${shown:-no box}"; fi
}
other_copy_message() {  # other_copy_message WINDOWS_PATH [UNREGISTER]
  echo "Quillmark is already registered from $1, a copy that this package does not own:" \
    "removing the package later would take that registration with it. Unregister that copy first" \
    "(${2:-regsvr32 /u} \"$1\"), then install this package."
}

# A machine where the component was deployed before the packages existed:
# a copy in a folder of its own, registered with regsvr32. Installing a
# package there would take that registration over, and removing it would
# leave nothing registered; the package refuses instead, naming the copy.
other_copy_test() {
  local cases=("32 machine-x86")
  [ "$arch" = x64 ] && cases=("64 machine-x64 machine-x86" "32 machine-x64")
  snapshot before
  local entry
  for entry in "${cases[@]}"; do
    local bits pkgs copy source=$dll32
    read -r bits pkgs <<<"$entry"
    [ "$bits" = 64 ] && source=$dll64
    copy="$drive_c/Tools/Quillmark (deployed by hand)/x$bits/Quillmark.dll"
    mkdir -p "$(dirname "$copy")" && cp "$source" "$copy"
    check "regsvr32 a $bits-bit copy elsewhere" 0 "$(regsvr "$bits" "$(windows_path "$copy")")"
    component_text "$work/copy$bits.keys"
    local name
    for name in $pkgs; do
      local label="$name beside the $bits-bit copy"
      check "$label: the installation refuses, naming the copy" refused \
        "$(refused "$packages/$name.msi" "$(other_copy_message "$(windows_path "$copy")")" "$name-$bits")"
      # What the issue's administrator did next: remove the package. Under
      # Wine a removal of a package that is not installed runs its launch
      # conditions, and they refuse it too (1603).
      check "$label: a removal has nothing to take" yes \
        "$(rc=$(msiexec /x "$(dos "$packages/$name.msi")" /qn); [ "$rc" != 0 ] && echo yes || echo "no ($rc)")"
      check "$label: the copy still works" ok "$(session "$bits" "$work/copy$bits.log")"
      component_text "$work/$name-$bits.keys"
      check_same "$label: the copy's keys as they were" "$work/copy$bits.keys" "$work/$name-$bits.keys"
    done
    check "regsvr32 /u the $bits-bit copy" 0 "$(regsvr "$bits" /u "$(windows_path "$copy")")"
    rm -rf "$drive_c/Tools"
  done
  # The same for one user: a copy registered for the user alone, and the
  # per-user package (which Wine cannot run objects from: the refusal and the
  # keys are what is checked).
  local copy="$drive_c/Tools/Quillmark (deployed by hand)/user/Quillmark.dll"
  mkdir -p "$(dirname "$copy")" && cp "$dll32" "$copy"
  check "regsvr32 /n /i:user a copy elsewhere" 0 "$(regsvr 32 /n /i:user "$(windows_path "$copy")")"
  component_text "$work/user-copy.keys" HKCU
  check "the per-user package beside it: the installation refuses, naming the copy" refused \
    "$(refused "$(package user)" "$(other_copy_message "$(windows_path "$copy")" "regsvr32 /u /n /i:user")" user-32)"
  check "the per-user package beside it: a removal has nothing to take" yes \
    "$(rc=$(msiexec /x "$(dos "$(package user)")" /qn); [ "$rc" != 0 ] && echo yes || echo "no ($rc)")"
  component_text "$work/user-after.keys" HKCU
  check_same "the per-user package beside it: the copy's keys as they were" "$work/user-copy.keys" "$work/user-after.keys"
  check "regsvr32 /u /n /i:user the copy" 0 "$(regsvr 32 /u /n /i:user "$(windows_path "$copy")")"
  rm -rf "$drive_c/Tools"
  snapshot after
  check_same "every copy unregistered: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "every copy unregistered: the files as before" "$work/before.files" "$work/after.files"
}

# The class's registration as the registry has it now, in one view.
registered_text() {  # registered_text 32|64
  local loader=$wine32
  [ "$1" = 64 ] && loader=$wine64
  "$loader" reg query 'HKLM\Software\Classes\CLSID\{A4AD4578-11E8-49D6-962D-008D71223704}\InprocServer32' /ve \
    </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_\(EXPAND_\)\{0,1\}SZ *//p'
}
# A file's name as Windows' short (8.3) form spells it, from cmd's %~s.
short_name() {  # short_name WINDOWS_PATH
  printf '@for %%%%I in (%%1) do @echo %%%%~sI\r\n' >"$work/short.bat"
  "$wine32" cmd /c "$(dos "$work/short.bat")" "$1" </dev/null 2>/dev/null | tr -d '\r'
}

# The package's own DLL registered by hand under another spelling of its
# path (regsvr32 records the name it was given), then the upgrade: the
# registration is the family's own, so the upgrade goes ahead. A different
# file, registered by its short name, is still refused.
spelling_test() {
  local old new c32 c64 rows
  old=$(dos "$(package machine-old)") new=$(dos "$(package machine)")
  c32=$(windows_path "$machine32") c64=$(windows_path "$machine64")
  # bitness, how it is registered, the spelling.
  rows=("32 regsvr32 short" "32 regsvr32 cased" "32 reg dots" "32 reg slash" "32 reg expandable")
  [ "$arch" = x64 ] && rows=("64 regsvr32 short" "64 regsvr32 cased" "64 reg dots" "32 regsvr32 short" "32 reg cased"
    "64 reg slash" "64 reg expandable" "32 reg expandable")
  snapshot before
  local row
  for row in "${rows[@]}"; do
    local bits how kind own spelled loader=$wine32
    read -r bits how kind <<<"$row"
    own=$c32
    [ "$bits" = 64 ] && own=$c64 loader=$wine64
    local label="the $bits-bit DLL registered by $how ($kind name)"
    check "$label: install the lower version" 0 "$(msiexec /i "$old" /qn)"
    case $kind in
      short) spelled=$(short_name "$own") ;;
      cased) spelled=$(printf '%s' "$own" | tr 'a-z' 'A-Z' | sed 's/QUILLMARK\\QUILLMARK\.DLL$/quillmark\\Quillmark.DLL/') ;;
      dots) spelled=$(printf '%s' "$own" | sed 's/\\Quillmark\.dll$/\\..\\Quillmark\\Quillmark.dll/') ;;
      slash) spelled="$own\\" ;;
      # A host of either bitness expands it to its own Program Files.
      expandable) spelled='%ProgramFiles%\Quillmark\Quillmark.dll' ;;
    esac
    if [ "$how" = regsvr32 ]; then
      check "$label: regsvr32 $spelled" 0 "$(regsvr "$bits" "$spelled")"
    else
      local type=REG_SZ
      [ "$kind" = expandable ] && type=REG_EXPAND_SZ
      "$loader" reg add 'HKLM\Software\Classes\CLSID\{A4AD4578-11E8-49D6-962D-008D71223704}\InprocServer32' /ve \
        /t "$type" /d "$spelled" /f </dev/null >/dev/null 2>&1
    fi
    check "$label: registered as spelled, not as installed" "$spelled yes" \
      "$(registered_text "$bits") $([ "$spelled" != "$own" ] && echo yes)"
    check "$label: the upgrade" 0 "$(msiexec /i "$new" /qn /l*v "$(dos "$work/upgrade-$bits-$kind.log")")"
    uninstall_text "$work/upgraded-$bits-$kind.reg"
    check "$label: one product, this version" "$version" "$(products "$work/upgraded-$bits-$kind.reg")"
    check "$label: the class names the installed DLL" "$own" "$(registered_text "$bits")"
    sessions_work "$label"
    check "$label: uninstall" 0 "$(msiexec /x "$new" /qn)"
    # After a refused upgrade the lower version is still there.
    uninstall_text "$work/removed-$bits-$kind.reg"
    [ -z "$(products "$work/removed-$bits-$kind.reg")" ] || msiexec /x "$old" /qn >/dev/null
    # A regsvr32 also wrote keys of its own that the package's removal does
    # not know of (Wine's type library registration writes both views' interface
    # keys): the build's DLL's unregistration takes them.
    "$wine32" regsvr32 /s /u "$(dos "$own_dll")" </dev/null >/dev/null 2>&1
    [ -z "$dll64" ] || "$wine64" regsvr32 /s /u "$(dos "$own_dll")" </dev/null >/dev/null 2>&1
  done
  # Another file, even one registered by its short name, is another copy.
  local copy="$drive_c/Tools/Quillmark (deployed by hand)/Quillmark.dll" bits=${bitness[-1]} source=$dll32 spelled
  [ "$bits" = 64 ] && source=$dll64
  mkdir -p "$(dirname "$copy")" && cp "$source" "$copy"
  spelled=$(short_name "$(windows_path "$copy")")
  check "a $bits-bit copy elsewhere, regsvr32 by its short name" 0 "$(regsvr "$bits" "$spelled")"
  check "the copy elsewhere registered by its short name ($spelled)" "$spelled" "$(registered_text "$bits")"
  check "beside the copy elsewhere: the installation refuses, naming it" refused \
    "$(refused "$(package machine)" "$(other_copy_message "$spelled")" foreign-short)"
  check "regsvr32 /u the copy elsewhere" 0 "$(regsvr "$bits" /u "$spelled")"
  rm -rf "$drive_c/Tools"
  # A second name of the installed file itself (a hard link elsewhere) is
  # another place: the package's removal would take its registration.
  local held=$machine32
  [ "$bits" = 64 ] && held=$machine64
  check "the lower version, for a hard link to its DLL" 0 "$(msiexec /i "$old" /qn)"
  mkdir -p "$(dirname "$copy")" && ln "$held" "$copy"
  check "a hard link elsewhere to the installed DLL, regsvr32" 0 "$(regsvr "$bits" "$(windows_path "$copy")")"
  check "beside the hard link: the upgrade refuses, naming it" refused \
    "$(refused "$(package machine)" "$(other_copy_message "$(windows_path "$copy")")" hard-link)"
  check "regsvr32 /u the hard link" 0 "$(regsvr "$bits" /u "$(windows_path "$copy")")"
  rm -rf "$drive_c/Tools"
  check "uninstall the lower version" 0 "$(msiexec /x "$old" /qn)"
  snapshot after
  check_same "every case removed: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "every case removed: the files as before" "$work/before.files" "$work/after.files"
}

# The two machine packages both hold the 32-bit DLL, at the same place.
coexistence_test() {
  local x86 x64
  x86=$(dos "$(package machine x86)") x64=$(dos "$(package machine x64)")
  snapshot before
  # The move of a machine from the x86 package to the x64 one.
  check "install the x86 package" 0 "$(msiexec /i "$x86" /qn)"
  check "install the x64 package beside it" 0 "$(msiexec /i "$x64" /qn /l*v "$(dos "$work/move.log")")"
  uninstall_text "$work/moved.reg"
  check "the x64 package took the x86 one's place: x86" "" "$(products "$work/moved.reg" 'Quillmark (x86)')"
  check "the x64 package took the x86 one's place: x64" "$version" "$(products "$work/moved.reg" 'Quillmark (x64)')"
  installed_files_are machine "after the move"
  sessions_work "after the move"
  # What the administrator then does by habit. Windows answers 1605 (not
  # installed) at once; Wine runs the package, which has nothing to take.
  snapshot before-x86-removal
  check "removing the x86 package afterwards succeeds" 0 "$(msiexec /x "$x86" /qn)"
  snapshot x86-removed
  check_same "removing the x86 package afterwards: the registry as it was" "$work/before-x86-removal.reg" "$work/x86-removed.reg"
  check_same "removing the x86 package afterwards: the files as they were" "$work/before-x86-removal.files" "$work/x86-removed.files"
  installed_files_are machine "after removing the x86 package"
  sessions_work "after removing the x86 package"
  check "remove the x64 package" 0 "$(msiexec /x "$x64" /qn)"

  # The other order: the x86 package would add nothing but a second owner.
  check "install the x64 package" 0 "$(msiexec /i "$x64" /qn)"
  check "the x86 package refuses where the x64 one is installed" refused \
    "$(refused "$(package machine x86)" "Quillmark (x64) is installed, and it holds the 32-bit DLL too: this package is not needed. To use this package instead, remove Quillmark (x64) first." x86-over-x64)"
  uninstall_text "$work/refused.reg"
  check "still only the x64 package: x86" "" "$(products "$work/refused.reg" 'Quillmark (x86)')"
  check "still only the x64 package: x64" "$version" "$(products "$work/refused.reg" 'Quillmark (x64)')"
  sessions_work "after the refusal"
  check "remove the x64 package" 0 "$(msiexec /x "$x64" /qn)"

  # The per-user pair keeps the same rule (Wine cannot run a per-user
  # installation's objects: the files and products are checked).
  local user86 user64
  user86=$(dos "$(package user x86)") user64=$(dos "$(package user x64)")
  check "install the x86 per-user package" 0 "$(msiexec /i "$user86" /qn)"
  check "install the x64 per-user package beside it" 0 "$(msiexec /i "$user64" /qn)"
  uninstall_text "$work/user-moved.reg"
  check "the x64 per-user package took the x86 one's place" "$version" \
    "$(products "$work/user-moved.reg" 'Quillmark for the current user (x64)' | uniq)"
  check "the x86 per-user package is gone" "" "$(products "$work/user-moved.reg" 'Quillmark for the current user (x86)')"
  installed_files_are user "after the per-user move"
  check "the x86 per-user package refuses where the x64 one is installed" refused \
    "$(refused "$(package user x86)" "Quillmark for the current user (x64) is installed, and it holds the 32-bit DLL too: this package is not needed. To use this package instead, remove Quillmark for the current user (x64) first." user-x86-over-x64)"
  installed_files_are user "after the per-user refusal"
  check "remove the x64 per-user package" 0 "$(msiexec /x "$user64" /qn)"
  snapshot after
  check_same "both orders: the registry as before" "$work/before.reg" "$work/after.reg"
  check_same "both orders: the files as before" "$work/before.files" "$work/after.files"
}

case $command in
  packages) build_packages ;;
  machine | upgrade | spelling | in-use | upgrade-in-use | user | other-copy | coexistence)
    put_build_registration_aside "$own"
    registry_as_on_windows
    "${command//-/_}_test"
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
finish
