#!/usr/bin/env bash
# Signs DLLs and Windows Installer packages (Authenticode, SHA-256) in place,
# with Debian's osslsigncode and a certificate the user supplies:
#   QUILLMARK_SIGN_PFX=cert.pfx QUILLMARK_SIGN_PASSWORD_FILE=pass.txt \
#     scripts/sign.sh [-t RFC3161_URL] FILE...
# The PFX (PKCS#12) holds the code-signing certificate, its key and chain.
# Its password comes from the environment, never from the command line:
#   QUILLMARK_SIGN_PASSWORD_FILE  a file whose first line is the password, or
#   QUILLMARK_SIGN_PASSWORD       the password itself
# Either reaches osslsigncode on its standard input (-readpass -, from 2.8 on),
# so it is in no process's arguments and in no new file. An older
# osslsigncode (Debian 12's own is 2.5) reads it from a temporary file instead,
# made with mode 600 and removed when the script ends, however it ends.
# -t URL (or QUILLMARK_SIGN_TIMESTAMP) has an RFC 3161 time-stamp server
# counter-sign each signature, so that it stays valid after the certificate
# expires. Each file is signed into a new file beside it that replaces it only
# when signing succeeded; a file that fails is left as it was.
set -euo pipefail
usage="usage: QUILLMARK_SIGN_PFX=FILE QUILLMARK_SIGN_PASSWORD_FILE=FILE|QUILLMARK_SIGN_PASSWORD=... sign.sh [-t URL] FILE..."
timestamp=${QUILLMARK_SIGN_TIMESTAMP:-}
while getopts t: option; do
  case $option in
    t) timestamp=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
pfx=${QUILLMARK_SIGN_PFX:-}
[ -n "$pfx" ] && [ -r "$pfx" ] || { echo "sign: QUILLMARK_SIGN_PFX names no readable certificate" >&2; exit 2; }
if [ -n "${QUILLMARK_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$QUILLMARK_SIGN_PASSWORD_FILE" ] || { echo "sign: cannot read QUILLMARK_SIGN_PASSWORD_FILE" >&2; exit 2; }
elif [ -z "${QUILLMARK_SIGN_PASSWORD+set}" ]; then
  echo "sign: give the certificate's password in QUILLMARK_SIGN_PASSWORD_FILE or QUILLMARK_SIGN_PASSWORD" >&2
  exit 2
fi
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is missing (scripts/setup.sh installs it)" >&2; exit 2; }

password() {  # the password on standard output, for -readpass -
  if [ -n "${QUILLMARK_SIGN_PASSWORD_FILE:-}" ]; then
    head -n 1 "$QUILLMARK_SIGN_PASSWORD_FILE" | tr -d '\r\n'
  else
    printf '%s' "$QUILLMARK_SIGN_PASSWORD"
  fi
}

# -readpass - reads standard input from osslsigncode 2.8 on.
version=$(osslsigncode --version 2>&1 | sed -n '1s/^osslsigncode \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
read -r major minor <<<"${version:-0 0}"
if [ "$major" -gt 2 ] || { [ "$major" -eq 2 ] && [ "$minor" -ge 8 ]; }; then
  readpass=-
else
  readpass=$(umask 077 && mktemp)
  trap 'rm -f "$readpass"' EXIT
  trap 'exit 130' INT TERM HUP
  password >"$readpass"
fi
options=(-pkcs12 "$pfx" -readpass "$readpass" -h sha256 -n Quillmark)
[ -z "$timestamp" ] || options+=(-ts "$timestamp")
for file in "$@"; do
  signed=$file.signing
  rm -f "$signed"
  if ! password | osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    echo "sign: $file was not signed:" >&2
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
  echo "sign: $file"
done
