#!/usr/bin/env bash
# A real syslog collector for the Windows-side tests: Debian's rsyslogd in
# the foreground, listening on 127.0.0.1 only, with its own configuration,
# work folder and pid file in DIR. Each received message becomes one line of
# DIR/received.txt:
#   SEVERITY|FACILITY|HOSTNAME|APP-NAME|PROCID|MSGID|TIMESTAMP|STRUCTURED-DATA|MSG (JSON-escaped)
# as rsyslog's own RFC 5424 parser reads the fields. DIR/tls-inputs.conf,
# where the test wrote one, adds its TLS inputs (the gtls driver);
# DIR/relp-inputs.txt its RELP inputs (imrelp), one line each:
#   PORT|CA|CERT|KEY|AUTHMODE|PEER|PRIORITY   (CERT empty: plain RELP; AUTHMODE
#                                              empty: librelp's default, which with
#                                              GnuTLS still wants a client's
#                                              certificate and with OpenSSL takes any
#                                              client; PEER for "name"; PRIORITY:
#                                              the TLS library's priorities)
# and DIR/relp-tls-library, where there is one, the TLS library librelp uses
# for them ("openssl", "gnutls"; librelp's own, GnuTLS, unless given).
#   collector.sh start DIR UDP_PORT TCP_PORT [MAX_MESSAGE_SIZE]
#                                              (returns once started; the size
#                                              as rsyslog writes it, 128k unless
#                                              given, "default" for rsyslog's own)
#   collector.sh graceful DIR PORT CERT KEY END_AFTER
#                                              (instead of rsyslogd: a TLS collector
#                                              that ends its first session with a
#                                              close_notify alone, graceful-collector.py;
#                                              DIR/ready once it listens)
#   collector.sh refusing DIR PORT             (instead of rsyslogd: a RELP server that
#                                              answers each open with 500,
#                                              refusing-relp-collector.py; DIR/ready
#                                              once it listens)
#   collector.sh stop DIR                      (by the process id; DIR/stopped once gone)
#   collector.sh kill DIR                      (SIGKILL by the process id, as a crash;
#                                              DIR/killed once gone)
#   collector.sh pause DIR | resume DIR        (SIGSTOP, SIGCONT: it reads nothing meanwhile;
#                                              DIR/paused, DIR/resumed once sent)
set -euo pipefail
command=$1
dir=$2

# The RELP inputs of DIR/relp-inputs.txt as rsyslog's configuration. imrelp
# acknowledges a message once its ruleset took it; a ruleset without a queue
# of its own (Direct) writes it to the file first, so that what was
# acknowledged survives a SIGKILL (behind the main queue a SIGKILL lost up
# to a batch of acknowledged messages).
relp_inputs() {
  local file=$1/relp-inputs.txt port ca cert key mode peer priority
  [ -s "$file" ] || return 0
  local library=
  [ -s "$1/relp-tls-library" ] && library=" tls.tlsLib=\"$(cat "$1/relp-tls-library")\""
  printf '%s\n' "module(load=\"imrelp\"$library)" 'ruleset(name="relp" queue.type="Direct") { call received }'
  while IFS='|' read -r port ca cert key mode peer priority; do
    [ -n "$port" ] || continue
    printf 'input(type="imrelp" address="127.0.0.1" port="%s" ruleset="relp"' "$port"
    if [ -n "$cert" ]; then
      printf ' tls="on" tls.caCert="%s" tls.myCert="%s" tls.myPrivKey="%s"' "$ca" "$cert" "$key"
      [ -z "$mode" ] || printf ' tls.authMode="%s"' "$mode"
      [ -z "$peer" ] || printf ' tls.permittedPeer=["%s"]' "$peer"
      [ -z "$priority" ] || printf ' tls.priorityString="%s"' "$priority"
    fi
    printf ')\n'
  done <"$file"
}

# Waits until process PID is gone (5 s at most); true once it is.
gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}
case $command in
start)
  mkdir -p "$dir"
  # What was received stays: a restart keeps what came before it (the test
  # gives each collector a fresh folder).
  rm -f "$dir/rsyslogd.pid" "$dir/collector.pid" "$dir/stopped" "$dir/killed"
  size=${5:-128k}
  max="maxMessageSize=\"$size\" "
  [ "$size" = default ] && max=
  cat >"$dir/rsyslog.conf" <<EOF
global(workDirectory="$dir" ${max}parser.escapeControlCharactersOnReceive="off")
module(load="imudp")
module(load="imtcp")
input(type="imudp" address="127.0.0.1" port="$3")
input(type="imtcp" address="127.0.0.1" port="$4")
include(file="$dir/tls-inputs.conf" mode="optional")
template(name="fields" type="string"
  string="%syslogseverity%|%syslogfacility%|%hostname%|%app-name%|%procid%|%msgid%|%timereported:::date-rfc3339%|%structured-data%|%msg:::json%\n")
# One writer of received.txt for every input, so that lines of two inputs
# never tear each other.
ruleset(name="received") {
  action(type="omfile" file="$dir/received.txt" template="fields")
}
call received
EOF
  relp_inputs "$dir" >>"$dir/rsyslog.conf"
  # /usr/sbin is not on every PATH a test inherits.
  rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
  "$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" </dev/null >"$dir/rsyslogd.log" 2>&1 &
  echo $! >"$dir/collector.pid"
  ;;
graceful)
  mkdir -p "$dir"
  rm -f "$dir/ready" "$dir/collector.pid" "$dir/stopped"
  # Debian's own Python 3 (scripts/setup.sh), whatever else is on PATH.
  /usr/bin/python3 "$(dirname "$0")/graceful-collector.py" "$dir" "$3" "$4" "$5" "$6" </dev/null \
    >"$dir/collector.log" 2>&1 &
  echo $! >"$dir/collector.pid"
  ;;
refusing)
  mkdir -p "$dir"
  rm -f "$dir/ready" "$dir/collector.pid" "$dir/stopped"
  /usr/bin/python3 "$(dirname "$0")/refusing-relp-collector.py" "$dir" "$3" </dev/null >"$dir/collector.log" 2>&1 &
  echo $! >"$dir/collector.pid"
  ;;
stop)
  pid=$(cat "$dir/collector.pid")
  kill "$pid" 2>/dev/null || true
  gone "$pid" || kill -9 "$pid" 2>/dev/null || true
  touch "$dir/stopped"
  ;;
kill)
  pid=$(cat "$dir/collector.pid")
  kill -9 "$pid" 2>/dev/null || true
  gone "$pid" && touch "$dir/killed"
  ;;
pause)
  kill -STOP "$(cat "$dir/collector.pid")"
  touch "$dir/paused"
  ;;
resume)
  kill -CONT "$(cat "$dir/collector.pid")"
  touch "$dir/resumed"
  ;;
*)
  echo "usage: collector.sh start DIR UDP_PORT TCP_PORT [MAX_MESSAGE_SIZE] | graceful DIR PORT CERT KEY END_AFTER" \
    "| refusing DIR PORT | stop DIR | kill DIR | pause DIR | resume DIR" >&2
  exit 2
  ;;
esac
