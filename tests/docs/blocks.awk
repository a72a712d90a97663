# Splits a Markdown page into its code blocks, for samples.sh:
#   awk -v out=DIR -f blocks.awk PAGE
# DIR/blocks.tsv gets one line per block, in page order,
#   INDEX US LINE US INFO US MARKER   (US: the unit separator, \037)
# where LINE is the fence's line, INFO the fence's info string (its first
# word) and MARKER the HTML comment on the line directly before the fence
# (empty when that line is no comment); the block's text is DIR/INDEX.txt.
# An indented code block (four spaces after a blank line, outside a list)
# is reported with INFO "(indented)": the harness wants every block fenced,
# so that it can carry a marker.
function flush_indented() {
  if (indented_start) {
    n++
    printf "%d\037%d\037(indented)\037\n", n, indented_start > (out "/blocks.tsv")
    indented_start = 0
  }
}
BEGIN { n = 0; infence = 0; previous = ""; lastblank = 1; inlist = 0; indented_start = 0 }
{
  sub(/\r$/, "")
  if (infence) {
    # A closing fence: the same character, at least as many, nothing after.
    if ($0 ~ closing) {
      infence = 0
      close(body)
    } else {
      # The fence's own indentation is no part of its lines.
      line = $0
      for (i = 0; i < fenceindent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
      print line > body
    }
    previous = $0
    lastblank = 0
    next
  }
  if (match($0, /^ ? ? ?(```+|~~~+)/)) {
    flush_indented()
    fence = substr($0, RSTART, RLENGTH)
    fenceindent = length(fence)
    sub(/^ +/, "", fence)
    fenceindent -= length(fence)
    fencechar = substr(fence, 1, 1)
    # (mawk has no interval expressions: the run is spelled out.)
    closing = "^ ? ? ?"
    for (i = 0; i < length(fence); i++) closing = closing fencechar
    closing = closing fencechar "*[ \t]*$"
    info = substr($0, RSTART + RLENGTH)
    sub(/^[ \t]+/, "", info)
    sub(/[ \t].*$/, "", info)
    marker = ""
    if (previous ~ /^[ \t]*<!--.*-->[ \t]*$/) {
      marker = previous
      sub(/^[ \t]+/, "", marker)
      sub(/[ \t]+$/, "", marker)
    }
    n++
    body = out "/" n ".txt"
    printf "" > body
    printf "%d\037%d\037%s\037%s\n", n, NR, info, marker > (out "/blocks.tsv")
    infence = 1
    previous = $0
    next
  }
  blank = ($0 ~ /^[ \t]*$/)
  if (!blank && $0 ~ /^(    |\t)/ && (lastblank || indented_start) && !inlist) {
    if (!indented_start) indented_start = NR
  } else if (!blank) {
    flush_indented()
    # A list item, or a line that continues one, keeps its indented lines.
    if ($0 ~ /^ ? ? ?([-*+]|[0-9]+[.)])[ \t]/) inlist = 1
    else if ($0 !~ /^[ \t]/) inlist = 0
  }
  if (!blank) lastblank = 0
  else lastblank = 1
  previous = $0
}
END {
  flush_indented()
  if (infence) printf "%d\037%d\037(unclosed)\037\n", n + 1, NR > (out "/blocks.tsv")
  printf "" >> (out "/blocks.tsv")
}
