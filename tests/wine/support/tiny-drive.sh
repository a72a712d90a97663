#!/usr/bin/env bash
# A tiny drive for the disk-full test: a 64 KiB tmpfs, linked into the Wine
# prefix as a drive letter.
#   tiny-drive.sh up BUILD_DIR LETTER     mount it and link LETTER: to it
#   tiny-drive.sh down BUILD_DIR LETTER   unlink and unmount it
# Where mounting is refused (no root, a locked-down container) "up" still
# succeeds and says so; the test then finds no such drive and skips.
set -u
cmd=${1:?usage: tiny-drive.sh up|down BUILD_DIR LETTER}
build=$(cd "${2:?build folder}" && pwd)
letter=$(printf '%s' "${3:?drive letter}" | tr 'A-Z' 'a-z')
dir=$build/tiny-drive
link=$build/wineprefix/dosdevices/$letter:

take_down() {
  rm -f "$link"
  if mountpoint -q "$dir" 2>/dev/null; then umount "$dir" || umount -l "$dir"; fi
  rmdir "$dir" 2>/dev/null || true
}

case $cmd in
up)
  take_down
  if [ ! -d "$build/wineprefix/dosdevices" ]; then
    echo "tiny-drive: no Wine prefix in $build; the disk-full test will be skipped"
    exit 0
  fi
  mkdir -p "$dir"
  if out=$(mount -t tmpfs -o size=64k tmpfs "$dir" 2>&1); then
    ln -sfn "$dir" "$link"
    echo "tiny-drive: $letter: is a 64 KiB tmpfs at $dir"
  else
    rmdir "$dir" 2>/dev/null || true
    echo "tiny-drive: mounting a tmpfs was refused ($out); the disk-full test will be skipped"
  fi
  ;;
down)
  take_down
  ;;
*)
  echo "usage: tiny-drive.sh up|down BUILD_DIR LETTER" >&2
  exit 2
  ;;
esac
