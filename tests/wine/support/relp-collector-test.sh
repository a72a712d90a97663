#!/usr/bin/env bash
# The RELP collectors of the Windows-side tests, proven against rsyslog
# itself before the product talks to them: collector.sh's imrelp inputs
# (plain, TLS that wants a client's certificate, TLS through OpenSSL that
# takes any client) each take a session of relp-probe.py and write its
# message into received.txt with every field; what they must refuse they
# refuse (no client certificate, plain RELP to a TLS input, a probe at the
# plain TCP input gets no answer); a SIGKILL and a start at the same ports
# at once keep what was received and take the next session;
# refusing-relp-collector.py answers each open with 500 and counts them.
#   relp-collector-test.sh WORK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
failures=0
checks=0
ok() { checks=$((checks + 1)); echo "ok   $*"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAIL $*"; }

bash "$here/tls-certificates.sh" "$work/certs" >/dev/null 2>&1 || { echo "FAIL openssl made no certificates"; exit 1; }
certs=$work/certs

# Ports that nothing listens on now, for TCP and UDP alike.
free_ports() {  # free_ports N
  /usr/bin/python3 - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    while True:
        t = socket.socket(); t.bind(("127.0.0.1", 0)); port = t.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind(("127.0.0.1", port)); break
        except OSError:
            t.close()
        finally:
            u.close()
    held.append(t); print(port)
EOF
}
read -r udp tcp plain tls openssl refusing < <(free_ports 6 | tr '\n' ' ')

# True once every port given listens (5 s at most).
listening() {
  local port hex
  for _ in $(seq 250); do
    local all=1
    for port in "$@"; do
      hex=$(printf '%04X' "$port")
      awk -v p="$hex" 'NR > 1 { split($2, a, ":"); if (a[2] == p && $4 == "0A") f = 1 } END { exit !f }' \
        /proc/net/tcp || all=0
    done
    [ $all = 1 ] && return 0
    sleep 0.02
  done
  return 1
}

probe() { /usr/bin/python3 "$here/relp-probe.py" "$@"; }

# expect NAME EXIT FIRST-LINE -- PROBE-ARGUMENTS: the probe's exit code and
# the line of its first reply.
expect() {
  local name=$1 want_exit=$2 want_line=$3
  shift 4
  local output got
  output=$(probe "$@")
  got=$?
  if [ "$got" = "$want_exit" ] && [ "$(head -1 <<<"$output")" = "$want_line" ]; then
    ok "$name: exit $got, \"$want_line\""
  else
    fail "$name: exit $got (want $want_exit), printed:"
    sed 's/^/       /' <<<"$output"
  fi
}

# The line the collector writes for a message of relp-probe.py with TEXT.
line_of() {
  printf '6|1|relp-probe|Quillmark|4242|event|2026-12-22T09:48:22.125+01:00|[quillmark@32473 file="C:\\\\Logs\\\\app.log" program="C:\\\\Windows\\\\System32\\\\cscript.exe"]|\xEF\xBB\xBF%s' "$1"
}

# A second collector for the OpenSSL input: the TLS library is one for every
# imrelp input of an rsyslogd.
collector=$work/collector
other=$work/openssl
mkdir -p "$collector" "$other"
printf '%s\n' "$plain||||||" "$tls|$certs/ca.pem|$certs/server.pem|$certs/server-key.pem|certvalid||" \
  >"$collector/relp-inputs.txt"
printf '%s\n' "$openssl|$certs/ca.pem|$certs/server.pem|$certs/server-key.pem|||" >"$other/relp-inputs.txt"
printf 'openssl' >"$other/relp-tls-library"
read -r udp2 tcp2 < <(free_ports 2 | tr '\n' ' ')

bash "$here/collector.sh" start "$collector" "$udp" "$tcp"
bash "$here/collector.sh" start "$other" "$udp2" "$tcp2"
cleanup() {
  bash "$here/collector.sh" stop "$collector" 2>/dev/null
  bash "$here/collector.sh" stop "$other" 2>/dev/null
  [ -f "$work/refusing/collector.pid" ] && bash "$here/collector.sh" stop "$work/refusing" 2>/dev/null
}
trap cleanup EXIT
if listening "$tcp" "$plain" "$tls" && listening "$openssl"; then
  ok "rsyslogd listens on its RELP inputs"
else
  fail "rsyslogd does not listen on its RELP inputs:"
  cat "$collector/rsyslogd.log" "$other/rsyslogd.log"
  exit 1
fi

tls_client=(--ca "$certs/ca.pem" --cert "$certs/client.pem" --key "$certs/client-key.pem")
expect "plain RELP" 0 "open: 200 OK" -- "$plain" "over relp"
expect "RELP over TLS with a client certificate" 0 "open: 200 OK" -- "$tls" "over relps" "${tls_client[@]}"
expect "RELP over TLS through OpenSSL without a client certificate" 0 "open: 200 OK" -- \
  "$openssl" "over relps, openssl" --ca "$certs/ca.pem"
expect "RELP over TLS without a client certificate where one is wanted" 2 \
  "open: the collector ended the connection" -- "$tls" "no certificate" --ca "$certs/ca.pem"
expect "plain RELP to the TLS input" 2 "open: the collector ended the connection" -- "$tls" "plain to tls"
expect "RELP over TLS to a collector certificate the client does not trust" 2 \
  "connect: [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: self-signed certificate in certificate chain (_ssl.c:992)" \
  -- "$openssl" "untrusted" --ca "$certs/other-ca.pem"
expect "RELP to the plain TCP input (it reads, never answers)" 2 "open: no reply within 5 s" -- "$tcp" "to imtcp"

# Each message received once with every field, nothing else.
want=$(line_of "over relp"; echo; line_of "over relps"; echo)
if [ "$(grep -F "|relp-probe|Quillmark|" "$collector/received.txt")" = "${want%$'\n'}" ]; then
  ok "the collector wrote each message once, every field as sent"
else
  fail "received.txt holds:"
  cat "$collector/received.txt"
fi
if [ "$(grep -cF "|relp-probe|Quillmark|" "$other/received.txt")" = 1 ] && grep -qF "$(line_of "over relps, openssl")" "$other/received.txt"; then
  ok "the OpenSSL collector wrote its message once"
else
  fail "the OpenSSL collector's received.txt holds:"
  cat "$other/received.txt"
fi

# SIGKILL, then a start at once on the same ports.
pid=$(cat "$collector/collector.pid")
bash "$here/collector.sh" kill "$collector"
if [ -f "$collector/killed" ] && ! kill -0 "$pid" 2>/dev/null; then
  ok "collector.sh kill: rsyslogd ($pid) is gone"
else
  fail "collector.sh kill: rsyslogd ($pid) is still there"
fi
started=$(date +%s%N)
bash "$here/collector.sh" start "$collector" "$udp" "$tcp"
if listening "$tcp" "$plain" "$tls"; then
  ok "started again at the same ports after $((($(date +%s%N) - started) / 1000000)) ms"
else
  fail "not listening again at the same ports:"
  cat "$collector/rsyslogd.log"
fi
expect "plain RELP after the restart" 0 "open: 200 OK" -- "$plain" "after the kill"
expect "RELP over TLS after the restart" 0 "open: 200 OK" -- "$tls" "after the kill, relps" "${tls_client[@]}"
if [ "$(grep -cF "|relp-probe|Quillmark|" "$collector/received.txt")" = 4 ] && grep -qF "$(line_of "after the kill, relps")" "$collector/received.txt"; then
  ok "what was received before the kill stayed, the new messages came"
else
  fail "received.txt after the restart holds:"
  cat "$collector/received.txt"
fi

# The refusing collector.
mkdir -p "$work/refusing"
bash "$here/collector.sh" refusing "$work/refusing" "$refusing"
for _ in $(seq 250); do [ -f "$work/refusing/ready" ] && break; sleep 0.02; done
expect "a collector that refuses RELP" 1 "open: 500 refused by the test's collector" -- "$refusing" "refused"
expect "a collector that refuses RELP, again" 1 "open: 500 refused by the test's collector" -- "$refusing" "refused"
opens=$(wc -l <"$work/refusing/opens.txt" 2>/dev/null || echo 0)
if [ "$opens" = 2 ] && [ "$(head -1 "$work/refusing/opens.txt")" = 'relp_version=0\nrelp_software=relp-probe\ncommands=syslog' ] &&
  [ ! -s "$work/refusing/others.txt" ]; then
  ok "the refusing collector counted 2 opens, with their offers"
else
  fail "the refusing collector counted $opens opens:"
  cat "$work/refusing/opens.txt" "$work/refusing/others.txt" 2>/dev/null
fi

# What rsyslogd itself said about what it was given: nothing but the
# refusals the cases above asked for.
unexpected=$(cat "$collector/rsyslogd.log" "$other/rsyslogd.log" |
  grep -v -e "peer did not provide a certificate" -e "TLS handshake failed" -e "TLS record write failed" \
    -e "Server handshake failed" -e "OpenSSL Error Stack" || true)
if [ -z "$unexpected" ]; then
  ok "rsyslogd reported nothing else"
else
  fail "rsyslogd reported:"
  echo "$unexpected"
fi

echo "$((checks - failures)) of $checks checks passed"
[ "$failures" = 0 ]
