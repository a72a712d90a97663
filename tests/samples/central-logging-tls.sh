#!/usr/bin/env bash
# The TLS set-up of docs/central-logging.md end to end, with the page's own
# certificates: the docs' harness (tests/docs/samples.sh) runs each sample
# alone, the rsyslog one with certificates of its own; here the samples
# marked "<!-- run: NAME ... -->" are taken out of the page, the certificate
# commands run in a scratch folder, the rsyslog configuration passes
# rsyslogd's check (-N1) as printed (and, as the page says, the two
# configurations as two files of one rsyslog.d do not, its one file for both
# does), and then, with the scratch folder for
# /etc/rsyslog.d/quillmark and /var/log/quillmark and a free port of
# 127.0.0.1 for 6514, starts with those certificates and takes a syslog
# frame over TLS from a client with the page's client certificate, verified
# as the page's collector name, and none from a client without one.
# rsyslogd runs in the foreground and is stopped by its process id.
#   central-logging-tls.sh SOURCE_DIR
# With "certificates DIR" it only runs the page's certificate commands in DIR
# and leaves there what they made, the thumbprint they print as 40 digits
# (SHA1-ws-042.txt) and then DIR/done, for the Windows-side test that
# follows the rest of the set-up with Quillmark itself.
#   central-logging-tls.sh SOURCE_DIR certificates DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
page=$(cd "$1" && pwd)/docs/central-logging.md
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)

# The fenced block right after the page's marker for NAME.
sample() {
  awk -v marker="<!-- run: $1" '
    state == 0 && (index($0, marker " ") == 1 || $0 == marker " -->") { state = 1; next }
    state == 1 { if ($0 ~ /^```/) { state = 2; next } exit 1 }
    state == 2 { if ($0 ~ /^```/) { done = 1; exit } print }
    END { exit done ? 0 : 1 }' "$page" || { echo "FAIL: no sample $1 in $page" >&2; exit 1; }
}

if [ "${2:-}" = certificates ]; then
  mkdir -p "$3"
  cd "$3"
  rm -f done
  sample tls-certificates >certificates.sh
  sample tls-client-certificate >client-certificate.sh
  bash -euo pipefail certificates.sh >commands.log 2>&1
  # For Wine's Schannel, the page's client commands again until their key
  # is one it can sign with (signable-key.sh).
  . "$here/../wine/support/signable-key.sh"
  for _ in $(seq 20); do
    bash -euo pipefail client-certificate.sh >client.log 2>&1
    signable_key ws-042-key.pem && break
  done
  signable_key ws-042-key.pem
  cat client.log >>commands.log
  sed -n 's/^sha1 Fingerprint=//p' commands.log | tr -d ':\r\n' >SHA1-ws-042.txt
  [ -s SHA1-ws-042.txt ]
  touch done
  exit 0
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

sample tls-certificates >certificates.sh
sample tls-client-certificate >client-certificate.sh
sample tls-collector >printed.conf
bash -euo pipefail certificates.sh >commands.log 2>&1 || { cat commands.log >&2; echo "FAIL: the certificate commands" >&2; exit 1; }
bash -euo pipefail client-certificate.sh >>commands.log 2>&1 || { cat commands.log >&2; echo "FAIL: the client certificate commands" >&2; exit 1; }
grep -q '^sha1 Fingerprint=' commands.log || { echo "FAIL: no thumbprint printed" >&2; exit 1; }

"$rsyslogd" -N1 -f printed.conf >check.log 2>&1 || { cat check.log >&2; echo "FAIL: rsyslogd -N1 refuses the printed configuration" >&2; exit 1; }

# The page's two configurations as two files of one rsyslog.d fail together,
# as it says; its file for both at once is taken.
mkdir rsyslog.d
sample receive >rsyslog.d/quillmark.conf
cp printed.conf rsyslog.d/quillmark-tls.conf
printf 'include(file="%s/rsyslog.d/*.conf")\n' "$work" >folder.conf
if "$rsyslogd" -N1 -f folder.conf >folder.log 2>&1; then
  echo "FAIL: the page's two configurations in one rsyslog.d are taken together" >&2
  exit 1
fi
grep -q "module 'imtcp' already in this config" folder.log ||
  { cat folder.log >&2; echo "FAIL: not refused for imtcp loaded twice" >&2; exit 1; }
rm rsyslog.d/quillmark-tls.conf
sample both >rsyslog.d/quillmark.conf
"$rsyslogd" -N1 -f folder.conf >folder.log 2>&1 ||
  { cat folder.log >&2; echo "FAIL: rsyslogd -N1 refuses the page's file for both" >&2; exit 1; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  listening "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || { echo "FAIL: no free port" >&2; exit 1; }
mkdir log
printf 'global(workDirectory="%s")\n' "$work" >run.conf
sed -e "s#/etc/rsyslog.d/quillmark/#$work/#g" -e "s#/var/log/quillmark/#$work/log/#g" \
  -e "s#port=\"6514\"#address=\"127.0.0.1\" port=\"$port\"#" printed.conf >>run.conf
"$rsyslogd" -n -f run.conf -i "$work/rsyslogd.pid" </dev/null >rsyslogd.log 2>&1 &
pid=$!
for _ in $(seq 100); do
  listening "$port" && break
  sleep 0.1
done
listening "$port" || { cat rsyslogd.log >&2; echo "FAIL: rsyslogd does not listen" >&2; exit 1; }

send() {  # TEXT [openssl options...]
  local message="<14>1 2026-12-25T10:00:00.000+00:00 ws-042.corp.example Quillmark 4242 event - $1"
  shift
  printf '%s %s' "${#message}" "$message" |
    timeout 10 openssl s_client -connect "127.0.0.1:$port" -CAfile ca.pem -verify_hostname logs.corp.example \
      -verify_return_error -quiet -no_ign_eof "$@" >/dev/null 2>&1 || true
}
send "without a certificate"
send "with the machine's certificate" -cert ws-042.pem -key ws-042-key.pem
received=$work/log/ws-042.corp.example.log
for _ in $(seq 100); do
  grep -q "with the machine's certificate" "$received" 2>/dev/null && break
  sleep 0.1
done
failures=0
grep -q "with the machine's certificate" "$received" 2>/dev/null ||
  { echo "FAIL: the collector did not take the line of the client with the certificate" >&2; failures=1; }
if grep -q "without a certificate" "$received" 2>/dev/null; then
  echo "FAIL: the collector took a line from a client without a certificate" >&2
  failures=1
fi
[ "$failures" -eq 0 ] || { cat rsyslogd.log >&2; exit 1; }
echo "central-logging TLS samples: certificates made, configuration checked as printed (the two in one folder refused, the file for both taken), started, one client taken and one refused"
