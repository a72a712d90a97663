#!/usr/bin/env bash
# The release package does not depend on the folder it was built in:
#   reproducible.sh SOURCE_DIR WORK_DIR
# Two copies of the source tree (its tracked files and new ones, as they are
# now) at paths of different lengths under WORK_DIR, each packaged by its own
# scripts/package.sh into build folders and Wine prefixes of its own, with
# one SOURCE_DATE_EPOCH. The two zips must be the same bytes; where they are
# not, the first file of the zip that differs is named. And no file of the
# package (the files inside each .msi included) may hold the folder it was
# built in, in the Unix or the DOS spelling, in 8-bit or UTF-16 text.
set -uo pipefail
usage="usage: reproducible.sh SOURCE_DIR WORK_DIR"
source_dir=$(cd "${1:?$usage}" && pwd)
work=${2:?$usage}
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)

# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

# The copies have no history: the time of the last commit is given to both.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}

copy_tree() {  # copy_tree DEST: the working tree without its build folders
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C "$1"
  fi
}

# Different names and lengths: a path that lands in a file moves every
# offset after it, and shows as a difference whatever its length.
copies=(a "a-second-copy-of-the-tree")
zips=()
for name in "${copies[@]}"; do
  tree=$work/$name
  copy_tree "$tree"
  started=$(date +%s)
  if bash "$tree/scripts/package.sh" "$work/out-$name" >"$work/$name.log" 2>&1; then
    echo "note: package in $tree: $(($(date +%s) - started)) s"
  else
    echo "FAIL scripts/package.sh in $tree (its output: $work/$name.log):"
    tail -20 "$work/$name.log"
    exit 1
  fi
  zip=$(find "$work/out-$name" -maxdepth 1 -name 'Quillmark-*.zip' | head -1)
  [ -n "$zip" ] || { echo "FAIL no zip in $work/out-$name"; exit 1; }
  zips+=("$zip")
  # What was shipped, unpacked: the zip's files and each package's files.
  unpacked=$work/unpacked-$name
  mkdir -p "$unpacked/zip" "$unpacked/msi"
  unzip -q "$zip" -d "$unpacked/zip"
  for msi in "$unpacked"/zip/*/msi/*.msi; do
    mkdir -p "$unpacked/msi/$(basename "$msi")"
    msiextract -C "$unpacked/msi/$(basename "$msi")" "$msi" >/dev/null ||
      { echo "FAIL msiextract $msi"; failures=$((failures + 1)); }
  done
  # The copy's folder, in every spelling a tool could have written it; in
  # what the build made (not the pages and examples copied from the tree)
  # also the toolchain's and the temporary folders of the build machine.
  holding=() built=()
  while IFS= read -r -d '' f; do
    local_names=(-e "$tree" -e "$(dos "$tree")")
    case ${f#"$unpacked"/} in
      zip/*/docs/* | zip/*/examples/* | zip/*/policy/* | zip/*/README.md) ;;
      *) local_names+=(-e /usr/ -e /tmp/ -e /home/ -e /root/ -e 'Z:\') built+=(-) ;;
    esac
    if grep -qaF "${local_names[@]}" "$f" || strings -a -el "$f" | grep -qF "${local_names[@]}"; then
      holding+=("${f#"$unpacked"/}")
    fi
  done < <(find "$unpacked" -type f -print0 | LC_ALL=C sort -z)
  echo "note: ${#built[@]} files made by the build, the packages' own files included"
  check "files built in $tree that name that folder or the build machine's" "" "${holding[*]}"
  # The builds are large (two build trees, a Wine prefix): only what is
  # compared is kept.
  rm -rf "$tree"
done

first=${zips[0]} second=${zips[1]}
if cmp -s "$first" "$second"; then
  check "the two folders' zips are the same bytes" same same
else
  differing=$(cmp -l "$first" "$second" 2>/dev/null | wc -l)
  echo "note: the zips: $(stat -c %s "$first") and $(stat -c %s "$second") bytes, $differing of the common bytes differ"
  a=$work/unpacked-${copies[0]}/zip b=$work/unpacked-${copies[1]}/zip
  files=$( (cd "$a" && find . -type f) | LC_ALL=C sort)
  other=$( (cd "$b" && find . -type f) | LC_ALL=C sort)
  only=$(LC_ALL=C comm -3 <(echo "$files") <(echo "$other") | tr -d '\t' | tr '\n' ' ')
  # SHA256SUMS last: it differs whenever another file does.
  files=$(awk '/\/SHA256SUMS$/ { last = $0; next } { print } END { if (last != "") print last }' <<<"$files")
  [ -z "$only" ] || echo "note: in one zip only: $only"
  firstfile='' differing_files=()
  while IFS= read -r f; do
    [ -f "$b/$f" ] || continue
    if ! cmp -s "$a/$f" "$b/$f"; then
      differing_files+=("${f#./}")
      if [ -z "$firstfile" ]; then
        firstfile=${f#./}
        echo "note: the first file that differs: $firstfile"
        diff -a "$a/$f" "$b/$f" | head -4 | cut -c1-200
      fi
    fi
  done <<<"$files"
  echo "note: ${#differing_files[@]} of $(wc -l <<<"$files") files differ: ${differing_files[*]}"
  check "the two folders' zips are the same bytes" same "differs, first in ${firstfile:-none of the files, so the zip records}"
fi

[ "$failures" -eq 0 ] && rm -rf "$work"
finish
