#!/usr/bin/env bash
# scripts/sign.sh with a throwaway certificate authority and code-signing
# certificate, made by openssl in a temporary folder (removed at the end; the
# key never reaches the source tree):
#   signing.sh BUILD_DIR x86|x64 [PEER_DLL]
# The signed DLL verifies against that authority (and a changed byte does
# not), loads, self-registers, serves a VBScript session and reads back the
# same version block and type library as the unsigned one; a package built
# from the signed DLLs, itself signed, verifies and installs.
set -uo pipefail
usage="usage: signing.sh BUILD_DIR x86|x64 [PEER_DLL]"
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh" "${1:?$usage}"
arch=${2:?$usage}
peer=${3:-}
own=$build/bin/Quillmark.dll
probe=$build/bin/dll_probe.exe
bits=32
[ "$arch" = x64 ] && bits=64
if [ "$arch" = x64 ] && [ ! -f "$peer" ]; then
  echo "SKIPPED: no 32-bit DLL at '$peer' (build the win32 preset first)"
  exit 77
fi

keys=$(mktemp -d)
work=$build/installer-test/signing
rm -rf "$work" && mkdir -p "$work"
put_build_registration_aside "$own"
trap '"$wine32" regsvr32 /s "$(dos "$own")" </dev/null >/dev/null 2>&1; rm -rf "$keys"' EXIT
registry_as_on_windows

# The authority and the certificate, valid for a day.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Quillmark Test CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj '/CN=Quillmark Test Signer' \
  -keyout "$keys/signer.key" -out "$keys/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$keys/ext"
openssl x509 -req -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial -days 1 \
  -extfile "$keys/ext" -out "$keys/signer.pem" 2>/dev/null
password="test password $RANDOM"
printf '%s\n' "$password" >"$keys/password"
openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" -certfile "$keys/ca.pem" \
  -passout "file:$keys/password" -out "$keys/signer.pfx"
check "a throwaway certificate" yes "$([ -s "$keys/signer.pfx" ] && echo yes)"

verify() {  # verify FILE: "ok" when it verifies against the throwaway authority (log: work/NAME.verify)
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$1" >"$work/$(basename "$1").verify" 2>&1 && echo ok || echo failed
}

# Signing with the password from a file, and from the environment.
cp "$own" "$work/Quillmark.dll"
cp "$own" "$work/env.dll"
check "sign.sh, password from a file" 0 \
  "$(QUILLMARK_SIGN_PFX=$keys/signer.pfx QUILLMARK_SIGN_PASSWORD_FILE=$keys/password \
    bash "$root/scripts/sign.sh" "$work/Quillmark.dll" >/dev/null 2>&1; echo $?)"
check "sign.sh, password from the environment" 0 \
  "$(QUILLMARK_SIGN_PFX=$keys/signer.pfx QUILLMARK_SIGN_PASSWORD=$password \
    bash "$root/scripts/sign.sh" "$work/env.dll" >/dev/null 2>&1; echo $?)"
check "the signed DLL verifies against the authority" ok "$(verify "$work/Quillmark.dll")"
check "the other signed DLL verifies too" ok "$(verify "$work/env.dll")"
check "the signature is the certificate's" yes \
  "$(grep -q 'Quillmark Test Signer' "$work/Quillmark.dll.verify" && echo yes)"

cp "$own" "$work/wrong.dll"
check "a wrong password signs nothing" "1 unchanged" \
  "$(QUILLMARK_SIGN_PFX=$keys/signer.pfx QUILLMARK_SIGN_PASSWORD=wrong \
    bash "$root/scripts/sign.sh" "$work/wrong.dll" >/dev/null 2>&1; echo $?) \
$(cmp -s "$own" "$work/wrong.dll" && echo unchanged)"
# One changed byte in the signed code breaks the signature.
cp "$work/Quillmark.dll" "$work/tampered.dll"
middle=$(($(stat -c %s "$work/tampered.dll") / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$work/tampered.dll" | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 255)))" | dd of="$work/tampered.dll" bs=1 seek="$middle" conv=notrunc 2>/dev/null
check "the changed copy differs" yes "$(cmp -s "$work/Quillmark.dll" "$work/tampered.dll" || echo yes)"
check "a changed byte fails the verification" failed "$(verify "$work/tampered.dll")"

# What a host sees of the signed DLL is what it sees of the unsigned one.
"$QUILLMARK_WINE_LOADER" "$probe" "$(dos "$own")" </dev/null 2>&1 | tr -d '\r' >"$work/unsigned.probe"
check "the signed DLL loads and reads back (dll_probe)" 0 \
  "$("$QUILLMARK_WINE_LOADER" "$probe" "$(dos "$work/Quillmark.dll")" </dev/null 2>&1 | tr -d '\r' >"$work/signed.probe"; echo $?)"
check_same "the signed DLL's exports, version block and type library" "$work/unsigned.probe" "$work/signed.probe"
check "the signed DLL self-registers" 0 "$(regsvr "$bits" "$work/Quillmark.dll")"
check "a VBScript session through the signed DLL" ok "$(session "$bits" "$work/session.log")"
check "the signed DLL unregisters" 0 "$(regsvr "$bits" /u "$work/Quillmark.dll")"

# A package of the signed DLLs, signed in turn, installs.
# A package takes each DLL's exit helper from beside it, signed like the DLL.
cp "$build/bin/QuillmarkExit.dll" "$work/"
signed_dlls=("$work/QuillmarkExit.dll")
dlls=("$work/Quillmark.dll")
if [ "$arch" = x64 ]; then
  mkdir -p "$work/peer"
  cp "$peer" "$work/peer/Quillmark.dll"
  cp "$(dirname "$peer")/QuillmarkExit.dll" "$work/peer/"
  signed_dlls+=("$work/peer/Quillmark.dll" "$work/peer/QuillmarkExit.dll")
  dlls=("$work/peer/Quillmark.dll" "$work/Quillmark.dll")
fi
QUILLMARK_SIGN_PFX=$keys/signer.pfx QUILLMARK_SIGN_PASSWORD_FILE=$keys/password \
  bash "$root/scripts/sign.sh" "${signed_dlls[@]}" >/dev/null
bash "$root/scripts/msi.sh" "$build" "$work/signed.msi" "$(cat "$build/bin/installer-version.txt")" machine "$arch" \
  "${dlls[@]}" >/dev/null
check "sign.sh signs the package" 0 \
  "$(QUILLMARK_SIGN_PFX=$keys/signer.pfx QUILLMARK_SIGN_PASSWORD_FILE=$keys/password \
    bash "$root/scripts/sign.sh" "$work/signed.msi" >/dev/null 2>&1; echo $?)"
check "the signed package verifies" ok "$(verify "$work/signed.msi")"
snapshot before
check "the signed package installs" 0 "$(msiexec /i "$(dos "$work/signed.msi")" /qn)"
installed=$drive_c/Program\ Files\ \(x86\)/Quillmark/Quillmark.dll
[ "$arch" = x64 ] && installed=$drive_c/Program\ Files/Quillmark/Quillmark.dll
check "the installed DLL is the signed one" ok "$(verify "$installed")"
check "the installed exit helper is the signed one" ok "$(verify "$(dirname "$installed")/QuillmarkExit.dll")"
check "a VBScript session through the installed signed DLL" ok "$(session "$bits" "$work/installed.log")"
check "the signed package uninstalls" 0 "$(msiexec /x "$(dos "$work/signed.msi")" /qn)"
snapshot after
check_same "uninstall: the registry as before" "$work/before.reg" "$work/after.reg"
check_same "uninstall: the files as before" "$work/before.files" "$work/after.files"
finish
