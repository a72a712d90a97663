#!/usr/bin/env bash
# Builds the release package in one command:
#   scripts/package.sh [OUT_DIR]        (default build/package)
# Builds Quillmark.dll with the win32 and win64 presets (in build folders of
# its own, package-win32 and package-win64) and zips, as Quillmark-VERSION/:
#   x86/ x64/   Quillmark.dll and QuillmarkExit.dll (debug info stripped), Quillmark.tlb,
#               Quillmark.sxs.manifest, host.exe.manifest,
#               QuillmarkCertificate.exe (stripped too)
#   msi/        the Windows Installer packages (scripts/msi.sh, with wixl):
#               Quillmark-VERSION-x86.msi, Quillmark-VERSION-x64.msi (per
#               machine), Quillmark-VERSION-x86-user.msi,
#               Quillmark-VERSION-x64-user.msi (per user, no rights needed)
#   include/    Quillmark_h.h
#   policy/     Quillmark.admx, en-US/Quillmark.adml (Group Policy templates)
#   docs/ examples/ README.md (packaging/release/README.md)
#   SHA256SUMS  of every other file in the package
# and prints the zip's own SHA-256. With QUILLMARK_SIGN_PFX set (see
# scripts/sign.sh) the DLLs are signed before they go into the packages, and
# the packages after. Reproducible: the type library stamp, the files' times
# come from SOURCE_DATE_EPOCH (default: the time of the last commit), the
# zip's order is sorted, the DLLs carry no link time, and the packages are
# the same bytes for the same inputs (scripts/msi.sh); no file names the
# folder the tree was built in (the header names its IDL by its bare name),
# so two checkouts of one commit give one zip; only a signature carries its
# own time. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the builds' job count.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(mkdir -p "${1:-build/package}" && cd "${1:-build/package}" && pwd)

bash scripts/setup.sh

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
declare -A arch_dir=([win32]=x86 [win64]=x64)
declare -A triplet=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)

# The version is the project's (CMakeLists.txt), as the configured build
# states it.
for preset in win32 win64; do
  # Configured afresh each time: the type library stamp is read at configure time.
  cmake --preset "$preset" -B "$root/build/package-$preset" >/dev/null
done
version=$(cat "$root/build/package-win32/bin/version.txt")
[ -n "$version" ] || { echo "package: the build states no version" >&2; exit 1; }
name=Quillmark-$version

stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/include"
for preset in win32 win64; do
  build=$root/build/package-$preset
  cmake --build "$build" --target Quillmark QuillmarkExit quillmark_certificate -j "$jobs"
  dest=$stage/${arch_dir[$preset]}
  mkdir -p "$dest"
  "${triplet[$preset]}-strip" --strip-debug -o "$dest/Quillmark.dll" "$build/bin/Quillmark.dll"
  "${triplet[$preset]}-strip" --strip-debug -o "$dest/QuillmarkExit.dll" "$build/bin/QuillmarkExit.dll"
  "${triplet[$preset]}-strip" --strip-debug -o "$dest/QuillmarkCertificate.exe" "$build/bin/QuillmarkCertificate.exe"
  cp "$build/bin/Quillmark.tlb" "$build/bin/Quillmark.sxs.manifest" "$build/bin/host.exe.manifest" "$dest/"
  # The header is the same for both builds; the second copy checks that.
  if [ -f "$stage/include/Quillmark_h.h" ]; then
    cmp -s "$build/bin/Quillmark_h.h" "$stage/include/Quillmark_h.h" ||
      { echo "package: the two builds' headers differ" >&2; exit 1; }
  else
    cp "$build/bin/Quillmark_h.h" "$stage/include/"
  fi
done
# The packages: wixrows reads the DLLs' type libraries in the win32 build's
# Wine session.
installer_version=$(cat "$root/build/package-win32/bin/installer-version.txt")
x86=$stage/x86/Quillmark.dll x64=$stage/x64/Quillmark.dll
# The packages' custom action runs in the installer's process: it is signed
# with the rest, like every program the release ships.
cmake --build "$root/build/package-win32" --target quillmark_setup_checks -j "$jobs"
export QUILLMARK_SETUP_CHECKS=$root/build/package-win32/signed/SetupChecks.dll
mkdir -p "${QUILLMARK_SETUP_CHECKS%/*}"
cp "$root/build/package-win32/packaging/SetupChecks.dll" "$QUILLMARK_SETUP_CHECKS"
if [ -n "${QUILLMARK_SIGN_PFX:-}" ]; then
  bash scripts/sign.sh "$x86" "$x64" "$stage/x86/QuillmarkExit.dll" "$stage/x64/QuillmarkExit.dll" \
    "$stage/x86/QuillmarkCertificate.exe" "$stage/x64/QuillmarkCertificate.exe" \
    "$QUILLMARK_SETUP_CHECKS"
fi
cmake --build "$root/build/package-win32" --target quillmark_wixrows -j "$jobs"
bash scripts/wine-session start "$root/build/package-win32" 32 >/dev/null
trap 'bash scripts/wine-session stop "$root/build/package-win32"' EXIT
mkdir -p "$stage/msi"
for scope in machine user; do
  suffix=
  [ "$scope" = user ] && suffix=-user
  bash scripts/msi.sh "$root/build/package-win32" "$stage/msi/$name-x86$suffix.msi" "$installer_version" \
    "$scope" x86 "$x86"
  bash scripts/msi.sh "$root/build/package-win32" "$stage/msi/$name-x64$suffix.msi" "$installer_version" \
    "$scope" x64 "$x86" "$x64"
done
if [ -n "${QUILLMARK_SIGN_PFX:-}" ]; then
  bash scripts/sign.sh "$stage"/msi/*.msi
fi

cp -r docs examples "$stage/"
cp -r packaging/policy "$stage/policy"
# The release's own README: it names what the zip holds (the checkout's
# speaks of scripts and build folders that the zip does not have).
cp packaging/release/README.md "$stage/README.md"

(
  cd "$stage"
  find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS
  find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
)
(
  cd "$out"
  find "$name" -mindepth 1 -type f -printf '%p\n' | LC_ALL=C sort >"$name.files"
  # zip -X: no extra fields, whose access times would differ from run to run.
  TZ=UTC zip -q -X -D "$name.zip" -@ <"$name.files"
  rm -f "$name.files"
)

# The packages also beside the zip, for the deployment tools that take them.
cp "$stage"/msi/*.msi "$out/"

echo "package: $out/$name.zip"
unzip -Z1 "$out/$name.zip"
(cd "$out" && sha256sum "$name.zip")
