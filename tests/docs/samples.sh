#!/usr/bin/env bash
# The docs' samples: every code block of a page carries a marker, the blocks
# marked to run are taken out of the page and run, and what the page shows
# they print or write is compared (docs/testing.md, "The pages' samples").
#
#   samples.sh check ROOT                     every page: each block marked,
#                                             names, outputs and links sound
#   samples.sh list ROOT                      the pages with samples, for CMake:
#                                             PAGE native|wine [serial] [packages]
#   samples.sh run ROOT PAGE native WORK      the page's rsyslog samples
#   samples.sh run ROOT PAGE wine WORK BUILD_DIR 32|64
#                                             the page's other samples, in the
#                                             build's Wine session
#
# Exit status: 0 when all is well, 1 with every problem listed, 77 when the
# page has nothing to run here (its samples are for the other bitness).
set -uo pipefail
shopt -u patsub_replacement 2>/dev/null || true

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The pages the harness covers.
pages() {  # pages ROOT: relative paths, one per line
  (cd "$1" && {
    echo README.md
    ls docs/*.md docs/hosts/*.md
    echo packaging/release/README.md
  } | LC_ALL=C sort -u)
}

# --- a page's blocks -----------------------------------------------------------

# Fills b_line, b_info, b_marker (indexed from 1) and b_count; the texts are
# in $blocks/INDEX.txt.
read_blocks() {  # read_blocks PAGE_FILE DIR
  blocks=$2
  rm -rf "$blocks" && mkdir -p "$blocks"
  : >"$blocks/blocks.tsv"
  LC_ALL=C awk -v out="$blocks" -f "$here/blocks.awk" "$1"
  b_line=() b_info=() b_marker=() b_count=0
  local index line info marker
  while IFS=$'\037' read -r index line info marker; do
    b_line[index]=$line b_info[index]=$info b_marker[index]=$marker
    b_count=$index
  done <"$blocks/blocks.tsv"
}

# What a sample's info string says it is, as the kind the harness runs.
kind_of() {
  case $1 in
    vbscript | vbs) echo vbscript ;;
    js | javascript | jscript) echo js ;;
    cpp | c++) echo cpp ;;
    cmd | bat) echo cmd ;;
    sh | bash) echo sh ;;
    rsyslog) echo rsyslog ;;
    *) echo '' ;;
  esac
}
extension_of() {
  case $1 in
    vbscript) echo vbs ;;
    js) echo js ;;
    cpp) echo cpp ;;
    cmd) echo cmd ;;
    sh) echo sh ;;
    rsyslog) echo conf ;;
  esac
}

# Reads one marker into m_kind (run, output, illustration; "" for none,
# "bad" for a comment the harness does not know), m_name and m_words.
parse_marker() {
  m_kind='' m_name='' m_words=()
  local marker=$1
  [ -n "$marker" ] || return 0
  local illustration='^<!-- illustration -->$' sample='^<!-- (run|output): ([^ ]+)( (.*))? -->$'
  if [[ $marker =~ $illustration ]]; then
    m_kind=illustration
  elif [[ $marker =~ $sample ]]; then
    m_kind=${BASH_REMATCH[1]} m_name=${BASH_REMATCH[2]}
    read -r -a m_words <<<"${BASH_REMATCH[4]}"
  else
    m_kind=bad
  fi
}

# --- checking a page -------------------------------------------------------------

problems=0
problem() {  # problem PAGE LINE TEXT
  echo "$1:$2: $3"
  problems=$((problems + 1))
}

# Checks one page's markers; leaves what it learnt in these for `run`:
#   runs (indices of run blocks, in order), run_kind[i], run_name[i],
#   output_of["NAME stdout|boxes|file=PATH"] = index
check_page() {  # check_page ROOT PAGE DIR
  local root=$1 page=$2
  read_blocks "$root/$page" "$3"
  runs=() run_kind=() run_name=()
  declare -gA output_of=() run_index=()
  output_of=() run_index=()
  local i
  for ((i = 1; i <= b_count; i++)); do
    local line=${b_line[i]} info=${b_info[i]}
    case $info in
      '(indented)') problem "$page" "$line" "an indented code block: fence it (\`\`\`) and mark it"; continue ;;
      '(unclosed)') problem "$page" "$line" "a fenced block is not closed"; continue ;;
    esac
    parse_marker "${b_marker[i]}"
    case $m_kind in
      '') problem "$page" "$line" "a code block without a marker (<!-- run: NAME -->, <!-- output: NAME -->, <!-- illustration -->)" ;;
      bad) problem "$page" "$line" "not a sample marker: ${b_marker[i]}" ;;
      illustration) ;;
      run)
        local kind
        kind=$(kind_of "$info")
        if [ -z "$kind" ]; then
          problem "$page" "$line" "run: the harness runs no '${info:-(no info string)}' sample (vbscript, js, cpp, cmd, sh, rsyslog)"
          continue
        fi
        if ! [[ $m_name =~ ^[A-Za-z0-9-]+$ ]]; then
          problem "$page" "$line" "run: the name '$m_name' is not letters, digits and -"
          continue
        fi
        if [ -n "${run_index[$m_name]:-}" ]; then
          problem "$page" "$line" "run: a second sample named $m_name"
          continue
        fi
        local word
        for word in "${m_words[@]}"; do
          case $word in
            32 | 64) ;;
            ca=/* | cert=/* | key=/*) [ "$kind" = rsyslog ] || problem "$page" "$line" "run: $word is for rsyslog samples" ;;
            *) problem "$page" "$line" "run: unknown option '$word'" ;;
          esac
        done
        [ -s "$blocks/$i.txt" ] || problem "$page" "$line" "run: the sample is empty"
        runs+=("$i")
        run_kind[i]=$kind run_name[i]=$m_name run_index[$m_name]=$i
        ;;
      output)
        local what=stdout
        if [ ${#m_words[@]} -gt 1 ]; then
          problem "$page" "$line" "output: one of (nothing), boxes, file=PATH after the name"
          continue
        elif [ ${#m_words[@]} -eq 1 ]; then
          what=${m_words[0]}
          [[ $what == boxes || $what == file=?* ]] ||
            { problem "$page" "$line" "output: '$what' is not boxes or file=PATH"; continue; }
        fi
        if [ -z "${run_index[$m_name]:-}" ]; then
          problem "$page" "$line" "output: no sample $m_name above it"
          continue
        fi
        if [ -n "${output_of["$m_name $what"]:-}" ]; then
          problem "$page" "$line" "output: a second $what output of $m_name"
          continue
        fi
        [ -s "$blocks/$i.txt" ] || problem "$page" "$line" "output: empty (a sample that shows nothing shows no block)"
        output_of["$m_name $what"]=$i
        ;;
    esac
  done
  # A script that dies under Wine's cscript prints nothing and exits 0, and
  # a program's output is all that tells that it ran: each shows what it
  # prints.
  for i in "${runs[@]}"; do
    case ${run_kind[i]} in
      vbscript | js | cpp)
        [ -n "${output_of["${run_name[i]} stdout"]:-}" ] ||
          problem "$page" "${b_line[i]}" "run: ${run_name[i]} shows no output (<!-- output: ${run_name[i]} -->)"
        ;;
    esac
  done
  check_links "$root" "$page"
}

# Every relative link of a page names a file that is there; the release's
# README is read as the zip lays it out.
check_links() {  # check_links ROOT PAGE
  local root=$1 page=$2 dir target path
  dir=$(dirname "$page")
  while IFS=: read -r line target; do
    path=${target%%#*}
    [ -n "$path" ] || continue
    case $path in http:* | https:* | mailto:*) continue ;; esac
    if [ "$page" = packaging/release/README.md ]; then
      release_file_exists "$root" "$path" || problem "$page" "$line" "names $path, which the release zip does not hold"
    elif [ ! -e "$root/$dir/$path" ]; then
      problem "$page" "$line" "a link to $path, which is not there"
    fi
  done < <(grep -noE '\]\([^)[:space:]]+\)' "$root/$page" | sed -E 's/^([0-9]+):\]\((.*)\)$/\1:\2/')
  if [ "$page" = packaging/release/README.md ]; then
    # The files it names in code spans too.
    while IFS=: read -r line path; do
      release_file_exists "$root" "$path" || problem "$page" "$line" "names \`$path\`, which the release zip does not hold"
    done < <(grep -noE '`[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*`' "$root/$page" | tr -d '`')
  fi
}
# The zip's folders, from the sources they are made of (scripts/package.sh).
release_file_exists() {  # release_file_exists ROOT PATH
  local root=$1 path=${2%/}
  case $path in
    # x86/ and x64/ hold what scripts/package.sh copies from a build's bin/.
    x86/* | x64/*) grep -qF "/bin/${path#*/}\"" "$root/scripts/package.sh" ;;
    x86 | x64 | msi | include | msi/* | include/* | SHA256SUMS) return 0 ;;
    docs | docs/* | examples | examples/*) [ -e "$root/$path" ] ;;
    policy) return 0 ;;
    policy/*) [ -e "$root/packaging/$path" ] ;;
    README.md) return 0 ;;
    *) return 1 ;;
  esac
}

# --- running -----------------------------------------------------------------

failures=0
ran=0
skipped=0
unmet=0  # samples that could not run here: the test shows as skipped
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The page's output block in the watcher's record form (one line per box:
# icon|caption|text, <CRLF> between the text's lines). On the page a box is
# "[icon] caption", then its text, boxes apart by an empty line.
boxes_as_record() {  # boxes_as_record BLOCK_FILE
  LC_ALL=C awk '
    function emit() { if (have) print icon "|" caption "|" text; have = 0 }
    { sub(/\r$/, "") }
    /^$/ { emit(); next }
    !have {
      if (match($0, /^\[[a-z]+\] /)) {
        icon = substr($0, 2, RLENGTH - 3); caption = substr($0, RLENGTH + 1); text = ""; have = 1; lines = 0
      } else { print "BAD BOX LINE " $0; exit 1 }
      next
    }
    { text = (lines++ ? text "<CRLF>" : "") $0 }
    END { emit() }' "$1"
}

compare_text() {  # compare_text WHAT EXPECTED_BLOCK ACTUAL_FILE
  local out
  if out=$(LC_ALL=C awk -f "$here/compare.awk" "$2" "$3"); then
    echo "ok   $1"
  else
    fail "$1: $out"
    echo "---- the whole output:"
    tr -d '\r' <"$3"
    echo "----"
  fi
}

# Compares every output the page shows for sample I.
compare_outputs() {  # compare_outputs I
  local i=$1 name=${run_name[$1]} key what index
  for key in "${!output_of[@]}"; do
    [ "${key%% *}" = "$name" ] || continue
    what=${key#* }
    index=${output_of[$key]}
    case $what in
      stdout) compare_text "$name: what it prints" "$blocks/$index.txt" "$work/$name.stdout" ;;
      boxes) ;;  # compared by the watcher
      file=*)
        local path=${what#file=} file
        file=$(host_path "$path")
        if [ ! -f "$file" ]; then
          fail "$name: it wrote no $path"
        elif [ "$(LC_ALL=C tr -cd '\n' <"$file" | wc -c)" != "$(LC_ALL=C grep -c $'\r$' "$file")" ]; then
          fail "$name: $path has a line that does not end in CR LF"
        else
          compare_text "$name: what it wrote to $path" "$blocks/$index.txt" "$file"
        fi
        ;;
    esac
  done
}

# Where a path that a sample names is: C:\... in the prefix, a relative
# name in the page's folder.
host_path() {
  local path=$1
  if [[ $path =~ ^[Cc]:\\ ]]; then
    path=${path:3}
    printf '%s/%s' "$drive_c" "${path//\\//}"
  elif [[ $path == /* ]]; then
    printf '%s' "$path"
  else
    printf '%s/%s' "$work" "${path//\\//}"
  fi
}

# Whether a command sample changes what every process of the session sees:
# the registry (reg add and the like, regsvr32) or the installed products
# (msiexec). reg query and reg export only read.
changes_session() {  # changes_session FILE
  tr -d '\r' <"$1" | grep -qiE '^[[:space:]]*("?[^" ]*\\)?((regsvr32|msiexec)(\.exe)?"?([[:space:]]|$)|reg(\.exe)?"?[[:space:]]+(add|delete|import|copy|restore|load|unload)[[:space:]])'
}

# The programs a command sample starts, for the box watcher.
images_of() {  # images_of FILE: one image per line, cmd.exe first
  echo cmd.exe
  tr -d '\r' <"$1" | while read -r first _; do
    [ -n "$first" ] || continue
    first=${first//\"/}
    first=${first##*\\}
    case ${first,,} in
      @* | rem | echo | set | if | exit | cd | copy | del | mkdir | type) continue ;;
      *.exe) echo "$first" ;;
      *.*) continue ;;
      *) echo "$first.exe" ;;
    esac
  done | awk '!seen[tolower($0)]++'
}

# A command sample as cmd runs it: quiet, and stopped at the first command
# that fails, which is named.
command_script() {  # command_script SAMPLE OUT
  {
    printf '@echo off\r\n'
    local n=0 line
    while IFS= read -r line || [ -n "$line" ]; do
      n=$((n + 1))
      line=${line%$'\r'}
      [ -n "${line// /}" ] || continue
      printf '%s\r\n' "$line"
      printf 'if errorlevel 1 (echo docs sample: line %d failed with exit code %%errorlevel%% & exit /b 1)\r\n' "$n"
    done <"$1"
  } >"$2"
}

watched() {  # watched NAME [--image X]... -- PROGRAM ARGS...: runs it under boxwatch
  local name=$1
  shift
  local images=()
  while [ "$1" != -- ]; do images+=("$1" "$2"); shift 2; done
  shift
  local expected=$work/$name.page-boxes
  : >"$expected"
  if [ -n "${output_of["$name boxes"]:-}" ]; then
    boxes_as_record "$blocks/${output_of["$name boxes"]}.txt" >"$expected"
  fi
  if (cd "$work" && bash "$root/tests/wine/run-with-watcher.sh" --stdout "$work/$name.stdout" "${images[@]}" \
    "$build" "$work/$name.boxes" "$expected" -- "$@"); then
    echo "ok   $name: ran, and showed the boxes the page shows ($(wc -l <"$expected"))"
    return 0
  fi
  fail "$name: see above"
  echo "---- what it printed:"
  tr -d '\r' <"$work/$name.stdout" 2>/dev/null
  echo "----"
  return 1
}

# A command sample's own names, as a reader would have them: this build's
# DLL where the pages put it, and this build's packages under their release
# names. Set up only for pages with command samples. A page that copies the
# DLL into one of those folders itself (a `copy` naming the folder as
# C:\...) finds nothing there: its own step must do it. staged_dlls lists
# every one of them, put there by either, for restore_session.
stage_reader_files() {
  local bits=$1 version
  version=$(cat "$build/bin/version.txt")
  if [ "$bits" = 32 ]; then
    staged_dlls=("$drive_c/Program Files (x86)/Quillmark/Quillmark.dll")
  else
    staged_dlls=("$drive_c/Program Files/Quillmark/Quillmark.dll")
  fi
  local user
  user=$(echo "$drive_c"/users/*/AppData/Local | awk '{print $1}')
  staged_dlls+=("$user/Quillmark/Quillmark.dll")
  local dll
  for dll in "${staged_dlls[@]}"; do
    if page_copies_into "$(dirname "$dll")" "$bits"; then
      echo "note: the page copies the DLL into $(dirname "$dll") itself"
      continue
    fi
    mkdir -p "$(dirname "$dll")"
    cp "$build/bin/Quillmark.dll" "$dll"
  done
  # The 64-bit build's fixture makes the x86 packages too.
  local arch scope suffix
  for arch in x86 x64; do
    for scope in machine user; do
      suffix=
      [ "$scope" = user ] && suffix=-user
      [ -f "$build/installer/$scope-$arch.msi" ] &&
        cp "$build/installer/$scope-$arch.msi" "$work/Quillmark-$version-$arch$suffix.msi"
    done
  done
}
page_copies_into() {  # page_copies_into FOLDER BITS: a command sample of that bitness copies into it
  local folder i wanted
  folder=$(printf 'C:%s' "${1#"$drive_c"}" | tr / '\\')
  for i in "${runs[@]}"; do
    [ "${run_kind[i]}" = cmd ] || continue
    wanted=$(sample_bits "$i")
    [ -z "$wanted" ] || [ "$wanted" = "$2" ] || continue
    tr -d '\r' <"$blocks/$i.txt" | grep -iE '^[[:space:]]*(copy|xcopy)[[:space:]]' | grep -qiF "$folder" && return 0
  done
  return 1
}
# What the command samples may have changed, put back: the policy values
# gone, the staged files gone, this build's registration as the session had it.
restore_session() {
  local key view
  for key in 'HKLM\SOFTWARE\Policies\Quillmark' 'HKCU\SOFTWARE\Policies\Quillmark' 'HKCU\Software\Quillmark' \
    'HKLM\SOFTWARE\Quillmark'; do
    for view in /reg:32 /reg:64; do
      "$root/scripts/wine-exec" "$build" reg delete "$key" /f "$view" </dev/null >/dev/null 2>&1
    done
  done
  local dll
  for dll in "${staged_dlls[@]}"; do
    rm -f "$dll"
    rmdir "$(dirname "$dll")" 2>/dev/null
  done
  # The files the reader copied for the component (a ForwardCA file), and
  # the client certificates imported (QuillmarkCertificate.exe printed them).
  rm -rf "$drive_c/ProgramData/Quillmark"
  local thumbprint
  for thumbprint in $(cat "$work"/*.stdout 2>/dev/null | tr -d '\r' |
    sed -n 's/^ForwardClientCertificate: \([0-9A-F]\{40\}\)$/\1/p' | sort -u); do
    "$root/scripts/wine-exec" "$build" reg delete \
      "HKCU\\Software\\Microsoft\\SystemCertificates\\My\\Certificates\\$thumbprint" /f </dev/null >/dev/null 2>&1
  done
  "$root/scripts/wine-exec" "$build" regsvr32 /s "$(dos_path "$build/bin/Quillmark.dll")" </dev/null >/dev/null 2>&1
}
dos_path() { printf 'Z:%s' "${1//\//\\}"; }

run_wine_page() {  # run_wine_page BITS
  local bits=$1
  # shellcheck disable=SC1091
  . "$build/wine-session.env" || { fail "no Wine session for $build"; return; }
  drive_c=$WINEPREFIX/drive_c
  # The pages' logs go to C:\Logs, which a reader makes first.
  rm -rf "$drive_c/Logs" && mkdir -p "$drive_c/Logs"
  # The shell's trash under Wine is the Linux user's: here, the page's own.
  export XDG_DATA_HOME=$work/xdg-data
  mkdir -p "$XDG_DATA_HOME"
  # The folders the samples name, as in a checkout with this build.
  ln -s "$root/examples" "$work/examples"
  ln -s "$root/packaging" "$work/packaging"
  ln -s "$root/scripts" "$work/scripts"
  mkdir -p "$work/build/win$bits"
  ln -s "$build/bin" "$work/build/win$bits/bin"
  # And as in the release: its folder of this build's bitness holds the
  # built programs (QuillmarkCertificate.exe).
  if [ "$bits" = 32 ]; then ln -s "$build/bin" "$work/x86"; else ln -s "$build/bin" "$work/x64"; fi
  ln -s "$build/examples" "$work/build/win$bits/examples"

  local i changes=0
  for i in "${runs[@]}"; do
    [ "${run_kind[i]}" = cmd ] && changes_session "$blocks/$i.txt" && changes=1
  done
  staged_dlls=()
  if [ "$changes" = 1 ]; then
    restore_session
    stage_reader_files "$bits"
    trap restore_session EXIT
    # A package refuses to install where a copy that no package owns is
    # registered: the reader's machine has none, so the build's own
    # registration is put aside (restore_session gives it back).
    for i in "${runs[@]}"; do
      if [ "${run_kind[i]}" = cmd ] && grep -qiE 'msiexec.*\.msi' "$blocks/$i.txt"; then
        "$root/scripts/wine-exec" "$build" regsvr32 /s /u "$(dos_path "$build/bin/Quillmark.dll")" </dev/null >/dev/null 2>&1
        break
      fi
    done
  fi

  for i in "${runs[@]}"; do
    local kind=${run_kind[i]} name=${run_name[i]} wanted
    [ "$kind" = rsyslog ] && continue
    wanted=$(sample_bits "$i")
    if [ -n "$wanted" ] && [ "$wanted" != "$bits" ]; then
      echo "skip $name: a $wanted-bit sample"
      skipped=$((skipped + 1))
      continue
    fi
    local file=$work/$name.$(extension_of "$kind")
    cp "$blocks/$i.txt" "$file"
    ran=$((ran + 1))
    echo "---- $name ($kind, line ${b_line[i]})"
    case $kind in
      vbscript | js)
        watched "$name" -- cscript //nologo "$(basename "$file")" || continue
        ;;
      cpp)
        local triplet=i686-w64-mingw32
        [ "$bits" = 64 ] && triplet=x86_64-w64-mingw32
        if ! (cd "$work" && "$triplet-g++" -static -I"$build/bin" "$name.cpp" -lole32 -loleaut32 -luuid -o "$name.exe"); then
          fail "$name: does not compile"
          continue
        fi
        watched "$name" -- "$work/$name.exe" || continue
        ;;
      cmd)
        local package missing=''
        for package in $(grep -oiE 'Quillmark-[0-9.]+-x(86|64)(-user)?\.msi' "$file" | sort -u); do
          [ -f "$work/$package" ] || missing="$missing $package"
        done
        if [ -n "$missing" ]; then
          echo "SKIPPED $name: this build made no$missing (the installer_packages fixture)"
          unmet=$((unmet + 1))
          continue
        fi
        command_script "$file" "$work/$name.run.cmd"
        local images=() image
        while read -r image; do images+=(--image "$image"); done < <(images_of "$file" | tail -n +2)
        watched "$name" "${images[@]}" -- cmd /c "$name.run.cmd" || continue
        ;;
      sh)
        if ! (cd "$work" && PATH=$PATH:/usr/sbin bash -eo pipefail "$name.sh" >"$work/$name.stdout"); then
          fail "$name: exited with $?"
          cat "$work/$name.stdout"
          continue
        fi
        echo "ok   $name: ran"
        ;;
    esac
    compare_outputs "$i"
  done
}

sample_bits() {  # sample_bits I: 32, 64 or "" (both)
  parse_marker "${b_marker[$1]}"
  local word
  for word in "${m_words[@]}"; do
    case $word in 32 | 64) echo "$word"; return ;; esac
  done
}

# --- rsyslog configurations ----------------------------------------------------

# A port that nothing on this machine uses, for TCP and UDP.
free_port() {
  local used port
  used=$(cat /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null |
    awk 'NR > 1 { split($2, a, ":"); print a[2] }')
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    grep -qix "$(printf '%04X' "$port")" <<<"$used" || { echo "$port"; return; }
  done
  return 1
}

# A throwaway authority, the collector's certificate (localhost, 127.0.0.1)
# and a client's, for a configuration that needs TLS.
make_certificates() {  # make_certificates DIR
  local d=$1
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillmark docs throwaway CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" >/dev/null 2>&1 || return 1
  local who
  for who in collector client; do
    openssl req -newkey rsa:2048 -nodes -subj "/CN=${who/collector/localhost}" \
      -keyout "$d/$who.key" -out "$d/$who.csr" >/dev/null 2>&1 || return 1
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth\n' >"$d/$who.ext"
    openssl x509 -req -in "$d/$who.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile "$d/$who.ext" -out "$d/$who.pem" >/dev/null 2>&1 || return 1
  done
}

# The inputs of a configuration: "udp|tcp|tls|relp|relps PORT" per input(),
# after the rewrite (so with the free ports).
inputs_of() {  # inputs_of CONF
  LC_ALL=C awk 'BEGIN { RS = "\001" } {
      text = $0
      tlsmodule = 0
      # A module(load="imtcp" ...) that sets stream driver mode 1 makes its
      # inputs TLS ones.
      rest = text
      while (match(rest, /module\([^)]*\)/)) {
        m = tolower(substr(rest, RSTART, RLENGTH)); rest = substr(rest, RSTART + RLENGTH)
        if (m ~ /load="imtcp"/ && m ~ /streamdriver[.]mode="1"/) tlsmodule = 1
      }
      rest = text
      while (match(rest, /input\([^)]*\)/)) {
        s = tolower(substr(rest, RSTART, RLENGTH)); rest = substr(rest, RSTART + RLENGTH)
        if (!match(s, /port="[0-9]+"/)) continue
        port = substr(s, RSTART + 6, RLENGTH - 7)
        if (s ~ /type="imudp"/) print "udp", port
        else if (s ~ /type="imtcp"/) {
          tls = tlsmodule
          if (s ~ /streamdriver[.]mode="1"/) tls = 1
          if (s ~ /streamdriver[.]mode="0"/) tls = 0
          print (tls ? "tls" : "tcp"), port
        }
        else if (s ~ /type="imrelp"/) print (s ~ /tls="on"/ ? "relps" : "relp"), port
      }
    }' "$1"
}

# The configuration as the test starts it: its ports free ones, its inputs
# on 127.0.0.1 only, its files under ROOT.
rewrite_config() {  # rewrite_config IN OUT ROOT
  local in=$1 out=$2 root_dir=$3 text port
  text=$(cat "$in")
  for port in $(grep -oE 'port="[0-9]+"' "$in" | sort -u | tr -dc '0-9\n'); do
    local free
    free=$(free_port) || return 1
    text=${text//port=\"$port\"/port=\"$free\"}
  done
  printf '%s\n' "$text" | LC_ALL=C awk -v root="$root_dir" 'BEGIN { RS = "\001"; ORS = "" } {
      out = ""; rest = $0
      while (match(rest, /input\([^)]*\)/)) {
        s = substr(rest, RSTART, RLENGTH)
        if (s !~ /address=/) s = "input(address=\"127.0.0.1\" " substr(s, 7)
        out = out substr(rest, 1, RSTART - 1) s
        rest = substr(rest, RSTART + RLENGTH)
      }
      out = out rest
      gsub(/="\//, "=\"" root "/", out)
      print out
    }' >"$out"
}

send_message() {  # send_message PROTOCOL PORT TEXT CERTS: one RFC 5424 message of Quillmark
  local protocol=$1 port=$2 text=$3 certs=$4 message
  message="<14>1 2026-12-22T09:48:22.125+01:00 docs-sample Quillmark 4242 event [quillmark@32473 file=\"C:\\\\Logs\\\\app.log\" program=\"C:\\\\Windows\\\\System32\\\\cscript.exe\"] "$'\xEF\xBB\xBF'"$text"
  local length
  length=$(LC_ALL=C printf '%s' "$message" | wc -c)
  case $protocol in
    udp) printf '%s' "$message" >"/dev/udp/127.0.0.1/$port" ;;
    tcp) printf '%d %s' "$length" "$message" >"/dev/tcp/127.0.0.1/$port" ;;
    # One RELP session (open, the message, close), each reply awaited; the
    # text is the probe's own message of the same form.
    relp) /usr/bin/python3 "$root/tests/wine/support/relp-probe.py" "$port" "$text" >"$work/relp-$port.err" 2>&1 ;;
    relps)
      /usr/bin/python3 "$root/tests/wine/support/relp-probe.py" "$port" "$text" --ca "$certs/ca.pem" \
        --cert "$certs/client.pem" --key "$certs/client.key" >"$work/relp-$port.err" 2>&1
      ;;
    tls)
      printf '%d %s' "$length" "$message" |
        openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$port" -servername localhost \
          -CAfile "$certs/ca.pem" -cert "$certs/client.pem" -key "$certs/client.key" -verify_return_error \
          >/dev/null 2>"$work/tls-$port.err"
      ;;
  esac
}

run_rsyslog_sample() {  # run_rsyslog_sample I
  local i=$1 name=${run_name[$1]}
  local root_dir=$work/$name.root conf=$work/$name.conf
  ran=$((ran + 1))
  echo "---- $name (rsyslog, line ${b_line[i]})"
  mkdir -p "$root_dir"
  rewrite_config "$blocks/$i.txt" "$conf" "$root_dir" || { fail "$name: no free port"; return; }
  # The folders its files go to, and the certificates it names.
  local value
  while read -r value; do
    mkdir -p "$(dirname "$value")"
  done < <(grep -oE '="'"$root_dir"'/[^"%]*' "$conf" | cut -c3-)
  while read -r value; do mkdir -p "$value"; done < <(grep -ioE 'directory="[^"]*"' "$conf" | sed -E 's/^[^"]*"(.*)"$/\1/')
  local certs=$work/$name.certs word
  parse_marker "${b_marker[i]}"
  local want_certs=0
  for word in "${m_words[@]}"; do case $word in ca=* | cert=* | key=*) want_certs=1 ;; esac; done
  if [ "$want_certs" = 1 ]; then
    make_certificates "$certs" || { fail "$name: openssl made no certificates"; return; }
    for word in "${m_words[@]}"; do
      case $word in
        ca=*) cp "$certs/ca.pem" "$root_dir${word#ca=}" ;;
        cert=*) cp "$certs/collector.pem" "$root_dir${word#cert=}" ;;
        key=*) cp "$certs/collector.key" "$root_dir${word#key=}" ;;
      esac
    done
  fi
  local rsyslogd
  rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
  if ! "$rsyslogd" -N1 -f "$conf" >"$work/$name.check" 2>&1; then
    fail "$name: rsyslogd -N1 refuses the configuration:"
    cat "$work/$name.check"
    return
  fi
  echo "ok   $name: rsyslogd -N1 accepts it"
  mapfile -t inputs < <(inputs_of "$conf")
  if [ ${#inputs[@]} -eq 0 ]; then
    fail "$name: the configuration has no input with a port"
    return
  fi
  "$rsyslogd" -n -f "$conf" -i "$root_dir/rsyslogd.pid" </dev/null >"$work/$name.log" 2>&1 &
  local pid=$!
  local input protocol port
  for input in "${inputs[@]}"; do
    read -r protocol port <<<"$input"
    local table=/proc/net/tcp state=0A
    [ "$protocol" = udp ] && table=/proc/net/udp state=07
    local hex
    hex=$(printf '%04X' "$port")
    for _ in $(seq 1 100); do
      awk -v p="$hex" -v s="$state" 'NR > 1 { split($2, a, ":"); if (a[2] == p && $4 == s) found = 1 } END { exit !found }' "$table" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done
  for input in "${inputs[@]}"; do
    read -r protocol port <<<"$input"
    local text="docs sample $name delivered over $protocol"
    send_message "$protocol" "$port" "$text" "$certs"
    local found=''
    for _ in $(seq 1 100); do
      found=$(grep -rlF --exclude=rsyslogd.pid "$text" "$root_dir" 2>/dev/null | head -1)
      [ -n "$found" ] && break
      sleep 0.05
    done
    if [ -n "$found" ]; then
      echo "ok   $name: a message over $protocol reached ${found#"$root_dir"}"
    else
      fail "$name: a message over $protocol reached no file"
      [ -f "$work/tls-$port.err" ] && cat "$work/tls-$port.err"
      [ -f "$work/relp-$port.err" ] && cat "$work/relp-$port.err"
    fi
  done
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if grep -qi 'error' "$work/$name.log"; then
    fail "$name: rsyslogd reported errors:"
    cat "$work/$name.log"
  fi
}

# --- commands ----------------------------------------------------------------

command=${1:-}
case $command in
  check)
    [ $# -eq 2 ] || usage
    root=$(cd "$2" && pwd)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    count=0
    while read -r page; do
      check_page "$root" "$page" "$scratch/blocks"
      count=$((count + 1))
    done < <(pages "$root")
    if [ "$problems" -gt 0 ]; then
      echo "$problems problems in the pages"
      exit 1
    fi
    echo "docs: $count pages, every code block marked, every output and link sound"
    ;;
  list)
    [ $# -eq 2 ] || usage
    root=$(cd "$2" && pwd)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    while read -r page; do
      check_page "$root" "$page" "$scratch/blocks" >/dev/null
      native=0 wine=0 serial='' packages=''
      for i in "${runs[@]}"; do
        case ${run_kind[i]} in
          rsyslog) native=1 ;;
          cmd)
            wine=1
            changes_session "$scratch/blocks/$i.txt" && serial=' serial'
            ;;
          *) wine=1 ;;
        esac
        # A sample that names a package needs the packages built first,
        # whatever its language.
        if [ "${run_kind[i]}" != rsyslog ] && grep -qi '\.msi' "$scratch/blocks/$i.txt"; then
          packages=' packages'
        fi
      done
      if [ "$native" = 1 ]; then echo "$page native"; fi
      if [ "$wine" = 1 ]; then echo "$page wine$serial$packages"; fi
    done < <(pages "$root")
    exit 0
    ;;
  run)
    [ $# -ge 5 ] || usage
    root=$(cd "$2" && pwd)
    page=$3 where=$4 work=$5
    rm -rf "$work" && mkdir -p "$work"
    work=$(cd "$work" && pwd)
    check_page "$root" "$page" "$work/blocks"
    if [ "$problems" -gt 0 ]; then
      echo "FAIL the page's markers: see above"
      exit 1
    fi
    case $where in
      native)
        for i in "${runs[@]}"; do
          [ "${run_kind[i]}" = rsyslog ] && run_rsyslog_sample "$i"
        done
        ;;
      wine)
        [ $# -eq 7 ] || usage
        build=$(cd "$6" && pwd)
        run_wine_page "$7"
        ;;
      *) usage ;;
    esac
    echo "docs: $page: $ran samples run, $skipped for the other bitness, $failures failed"
    [ "$failures" -eq 0 ] || exit 1
    [ "$ran" -gt 0 ] && [ "$unmet" -eq 0 ] || exit 77
    ;;
  *) usage ;;
esac
