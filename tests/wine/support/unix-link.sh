#!/usr/bin/env bash
# Symbolic links made from Linux, as an administrator (or an attacker) makes
# them inside a Wine prefix's drive; Wine starts this script but cannot wait
# for it, so it ends by writing DONE (renamed into place whole).
#   unix-link.sh make TARGET LINK DONE   ln -s TARGET LINK (TARGET as given:
#                                        relative text stays relative)
#   unix-link.sh read LINK DONE          DONE holds the link's text, or is
#                                        empty when LINK is no link
set -uo pipefail
case ${1:-} in
make) ln -s -- "$2" "$3"; echo $? >"$4.part"; mv -f "$4.part" "$4" ;;
read) { [ -L "$2" ] && readlink -- "$2"; } >"$3.part"; mv -f "$3.part" "$3" ;;
*) echo "usage: unix-link.sh make TARGET LINK DONE | read LINK DONE" >&2; exit 2 ;;
esac
