#!/usr/bin/env bash
# A 64 KiB drive for the tests of a real full disk and of real low space:
#   tiny-drive.sh mount BUILD_DIR LETTER    mounts a tmpfs of 64 KiB on
#                                           BUILD_DIR/tiny-drive-LETTER and
#                                           links it as LETTER: in the prefix
#   tiny-drive.sh umount BUILD_DIR LETTER   removes the link, unmounts
# Mounting needs root (or the right to mount). Where it is refused, mount
# says so, links nothing and still succeeds: the tests then find no tiny
# drive behind the letter and skip, saying why.
set -euo pipefail

cmd=${1:?usage: tiny-drive.sh mount|umount BUILD_DIR LETTER}
build=$(cd "${2:?usage: tiny-drive.sh mount|umount BUILD_DIR LETTER}" && pwd)
letter=$(printf '%s' "${3:?usage: tiny-drive.sh mount|umount BUILD_DIR LETTER}" | tr 'A-Z' 'a-z')
case $letter in
[d-y]) ;;
*) echo "tiny-drive: the letter must be one of d to y" >&2; exit 2 ;;
esac

dir=$build/tiny-drive-$letter
link=$build/wineprefix/dosdevices/$letter:

unmount() {
  rm -f "$link"
  if mountpoint -q "$dir" 2>/dev/null; then
    umount "$dir" || umount -l "$dir"
  fi
}

case $cmd in
mount)
  [ -d "$build/wineprefix/dosdevices" ] || {
    echo "tiny-drive: no prefix at $build/wineprefix (start the Wine session first)" >&2
    exit 1
  }
  unmount
  mkdir -p "$dir"
  if ! mount -t tmpfs -o size=64k,mode=0777 tmpfs "$dir" 2>"$build/tiny-drive-$letter.err"; then
    echo "tiny-drive: SKIPPED: mounting a tmpfs was refused: $(cat "$build/tiny-drive-$letter.err")"
    exit 0
  fi
  ln -s "$dir" "$link"
  echo "tiny-drive: $letter: is a 64 KiB tmpfs at $dir"
  ;;
umount)
  unmount
  ;;
*)
  echo "usage: tiny-drive.sh mount|umount BUILD_DIR LETTER" >&2
  exit 2
  ;;
esac
