# Compares what a sample printed or wrote with what its page shows:
#   LC_ALL=C awk -f compare.awk EXPECTED ACTUAL
# Both are read without their CRs. In both, the clock's texts become
# placeholders first: an ISO 8601 stamp <stamp>, a time such as "9:48:22 AM"
# <time>, a date such as "12/22/2026" <date>, a certificate's SHA-1
# thumbprint (40 hex digits, no more) <thumbprint>; so a page may show
# real-looking times and thumbprints, or the placeholders themselves. In EXPECTED, <n> stands for a whole
# number (a size that follows from the clock's texts). Everything else must
# be equal, line for line, and the line counts too. Exit 0 when they match;
# otherwise 1, with the first line that differs.

function masked(line) {
  gsub(/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][.][0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]/, "<stamp>", line)
  gsub(/[0-9][0-9]?:[0-9][0-9]:[0-9][0-9] [AP]M/, "<time>", line)
  gsub(/[0-9][0-9]?\/[0-9][0-9]?\/[0-9][0-9][0-9][0-9]/, "<date>", line)
  return thumbprints(line)
}

# Every run of exactly 40 hex digits as <thumbprint> (a longer run, such as
# a SHA-256, stays).
function thumbprints(line,    out, run) {
  out = ""
  while (match(line, /[0-9A-Fa-f]+/)) {
    run = substr(line, RSTART, RLENGTH)
    out = out substr(line, 1, RSTART - 1) (RLENGTH == 40 ? "<thumbprint>" : run)
    line = substr(line, RSTART + RLENGTH)
  }
  return out line
}

# The expected line as an anchored pattern: every character literal, <n> a
# number.
function pattern(line,    out, i, c, rest) {
  out = "^"
  i = 1
  while (i <= length(line)) {
    rest = substr(line, i)
    if (substr(rest, 1, 3) == "<n>") {
      out = out "-?[0-9]+"
      i += 3
      continue
    }
    c = substr(line, i, 1)
    if (c ~ /[A-Za-z0-9 ]/) out = out c
    else if (c == "\\") out = out "\\\\"
    else if (c == "^") out = out "\\^"
    else if (c == "]") out = out "\\]"
    else out = out "[" c "]"
    i++
  }
  return out "$"
}

{ sub(/\r$/, "") }
FILENAME == ARGV[1] { expected[++ne] = masked($0); next }
{ actual[++na] = masked($0) }

END {
  for (i = 1; i <= ne || i <= na; i++) {
    if (i > ne) {
      printf "line %d: not expected: %s\n", i, actual[i]
      exit 1
    }
    if (i > na) {
      printf "line %d: missing: %s\n", i, expected[i]
      exit 1
    }
    if (actual[i] !~ pattern(expected[i])) {
      printf "line %d differs:\n  expected: %s\n  actual:   %s\n", i, expected[i], actual[i]
      exit 1
    }
  }
}
