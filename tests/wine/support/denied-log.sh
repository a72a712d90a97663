#!/usr/bin/env bash
# A log that nobody may write, root included, for the tests of a write that
# the platform denies:
#   denied-log.sh make BUILD_DIR     BUILD_DIR/denied-log/denied.log, holding
#                                    "kept" CR LF, read-only, and (as root)
#                                    immutable, on a 64 KiB tmpfs of its own
#   denied-log.sh remove BUILD_DIR   takes it away again
# Under Wine a read-only file does not stop root (Wine keeps the attribute as
# the file's write permission, which root passes), nor does a DACL (Wine
# stores it but does not apply it when the file is opened); the immutable
# attribute stops root too. On a tmpfs of its own the file leaves with the
# unmount, so no file that even root cannot delete stays in the build tree.
# Where mounting is refused (not root) the file is only read-only, which
# stops that user already; where the attribute is refused, make says so and
# still succeeds: the test then finds the file writable and skips, saying why.
set -euo pipefail

cmd=${1:?usage: denied-log.sh make|remove BUILD_DIR}
build=$(cd "${2:?usage: denied-log.sh make|remove BUILD_DIR}" && pwd)
dir=$build/denied-log
log=$dir/denied.log

remove() {
  if mountpoint -q "$dir" 2>/dev/null; then
    umount "$dir" || umount -l "$dir"
  fi
  if [ -e "$dir" ]; then
    chmod -R u+w "$dir" 2>/dev/null || true
    rm -rf "$dir"
  fi
}

case $cmd in
make)
  remove
  mkdir -p "$dir"
  mounted=no
  if mount -t tmpfs -o size=64k,mode=0755 tmpfs "$dir" 2>"$build/denied-log.err"; then
    mounted=yes
  fi
  printf 'kept\r\n' >"$log"
  chmod 0444 "$log"
  if [ "$mounted" = yes ] && chattr +i "$log" 2>>"$build/denied-log.err"; then
    echo "denied-log: $log is read-only and immutable"
  else
    echo "denied-log: $log is only read-only ($(tr '\n' ' ' <"$build/denied-log.err"))"
  fi
  ;;
remove)
  remove
  ;;
*)
  echo "usage: denied-log.sh make|remove BUILD_DIR" >&2
  exit 2
  ;;
esac
