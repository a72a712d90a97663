#!/usr/bin/env bash
# The machine's time zone changed between writes of one log kept by the day.
# Wine takes the zone from TZ when a process starts, so each write is a
# process of its own (calendar_test.exe --calendar-write LOG MOMENT TEXT, at
# a fixed moment) under the zone of that step; then every file is read back.
#
#   calendar-zones.sh BUILD_DIR PROGRAM
#
# What happens: each write reads the file's last write and now in the zone
# it runs in. Tokyo's midnight comes first and keeps the file as the 25th's;
# UTC's midnight later keeps the next one as the 25th's too, under the next
# number; New York's evening of the 25th goes on in the file UTC began on
# the 26th. No line is lost or written twice, no kept file is written over.
set -euo pipefail
build=$1
program=$2
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "$build/calendar-zones.XXXXXX")
trap 'rm -rf "$folder"' EXIT
log="Z:$(echo "$folder" | tr / '\\')\\zone.log"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A UTC time as a FILETIME count.
moment() { echo $((($(date -u -d "$1" +%s) + 11644473600) * 10000000)); }

write() {  # ZONE UTC-TIME TEXT
  TZ=$1 "$here/../../scripts/wine-exec" "$build" "$program" --calendar-write "$log" "$(moment "$2")" "$3" ||
    fail "the write of '$3' in $1 did not succeed"
}
write UTC '2026-12-25 14:00' 'one, UTC 14:00 on the 25th'
write Asia/Tokyo '2026-12-25 15:30' 'two, Tokyo 00:30 on the 26th'
write UTC '2026-12-25 16:00' 'three, UTC 16:00 on the 25th'
write UTC '2026-12-26 00:30' 'four, UTC 00:30 on the 26th'
write America/New_York '2026-12-26 03:00' 'five, New York 22:00 on the 25th'
write UTC '2026-12-26 04:00' 'six, UTC 04:00 on the 26th'

# A file: one header first, then the texts of its event lines in order.
expect() {  # NAME TEXT...
  local file=$folder/$1
  shift
  [ -f "$file" ] || { fail "$(basename "$file") is missing"; return; }
  local header events
  header=$(head -n 1 "$file" | tr -d '\r')
  [[ $header == "Quillmark Logfile started "* ]] || fail "$(basename "$file") does not begin with the header"
  [ "$(grep -c '^Quillmark Logfile started ' "$file")" = 1 ] || fail "$(basename "$file") holds another header"
  events=$(tail -n +3 "$file" | tr -d '\r' | sed 's/^[^-]* - //')
  [ "$events" = "$(printf '%s\n' "$@")" ] || fail "$(basename "$file") holds: $events"
}
expect zone.2026-12-25.log 'one, UTC 14:00 on the 25th'
expect zone.2026-12-25.1.log 'two, Tokyo 00:30 on the 26th' 'three, UTC 16:00 on the 25th'
expect zone.log 'four, UTC 00:30 on the 26th' 'five, New York 22:00 on the 25th' 'six, UTC 04:00 on the 26th'
count=$(find "$folder" -type f | wc -l)
[ "$count" = 3 ] || fail "$count files, not 3: $(ls "$folder")"

if ((failures > 0)); then
  echo "$failures problems" >&2
  exit 1
fi
echo "zones: three files, every line once, in order"
