#!/usr/bin/env bash
# A real syslog collector for the Windows-side tests: Debian's rsyslogd in
# the foreground, listening on 127.0.0.1 only, with its own configuration,
# work folder and pid file in DIR. Each received message becomes one line of
# DIR/received.txt:
#   SEVERITY|FACILITY|HOSTNAME|APP-NAME|PROCID|MSGID|TIMESTAMP|STRUCTURED-DATA|MSG (JSON-escaped)
# as rsyslog's own RFC 5424 parser reads the fields. DIR/tls-inputs.conf,
# where the test wrote one, adds its TLS inputs (the gtls driver).
#   collector.sh start DIR UDP_PORT TCP_PORT [MAX_MESSAGE_SIZE]
#                                              (returns once started; the size
#                                              as rsyslog writes it, 128k unless
#                                              given, "default" for rsyslog's own)
#   collector.sh graceful DIR PORT CERT KEY END_AFTER
#                                              (instead of rsyslogd: a TLS collector
#                                              that ends its first session with a
#                                              close_notify alone, graceful-collector.py;
#                                              DIR/ready once it listens)
#   collector.sh stop DIR                      (by the process id; DIR/stopped once gone)
#   collector.sh pause DIR | resume DIR        (SIGSTOP, SIGCONT: it reads nothing meanwhile;
#                                              DIR/paused, DIR/resumed once sent)
set -euo pipefail
command=$1
dir=$2
case $command in
start)
  mkdir -p "$dir"
  # What was received stays: a restart keeps what came before it (the test
  # gives each collector a fresh folder).
  rm -f "$dir/rsyslogd.pid" "$dir/collector.pid" "$dir/stopped"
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
action(type="omfile" file="$dir/received.txt" template="fields")
EOF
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
stop)
  pid=$(cat "$dir/collector.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  touch "$dir/stopped"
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
  echo "usage: collector.sh start DIR UDP_PORT TCP_PORT [MAX_MESSAGE_SIZE] | graceful DIR PORT CERT KEY END_AFTER | stop DIR | pause DIR | resume DIR" >&2
  exit 2
  ;;
esac
