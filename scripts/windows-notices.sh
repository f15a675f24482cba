#!/usr/bin/env bash
# The licence texts the Windows zip and installer carry, taken from where they come with what is
# shipped: the unpacked Debian source packages of OpenSSL, libcurl and qtbase, the copyright files
# Debian installs for nlohmann/json and MinGW's runtime, and this repository's LICENSE and Qt
# patches. Nothing here writes a licence text of its own.
#
#   bash scripts/windows-notices.sh from-source PACKAGE VERSION SOURCE_DIR OUT_DIR
#       the licence texts of one unpacked source package into OUT_DIR (kept beside its build in
#       the cache, since the source is removed once the library is built)
#   bash scripts/windows-notices.sh assemble OUT_DIR NOTICES_DIR...
#       the folder of the zip: vidkeep's LICENSE, each package's texts (NOTICES_DIR as made by
#       from-source), nlohmann/json's and MinGW's, our Qt patches, and SOURCES.txt saying where
#       the exact sources are
#
# build-windows.sh sources this file for the two functions.
set -euo pipefail

notices_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

notices_say() { echo "windows-notices: $*" >&2; }

# Copies $3's file $1 (relative) to $4/$2, failing when the package has no such file.
notices_copy() {
  local from=$3/$1 to=$4/$2
  if [ ! -f "$from" ]; then
    notices_say "$from is missing"
    return 1
  fi
  mkdir -p "$(dirname "$to")"
  cp "$from" "$to"
}

# The licence files a source package holds at its top (LICENSE*, COPYING*, NOTICE*, and the SPDX
# texts of a LICENSES/ folder but for the LicenseRef-* ones, which are not licences it is under)
# and Debian's copyright file of it; for qtbase also the licence files named by each qt_attribution.json below
# src/ (the third-party code built into Qt: zlib, PCRE2, HarfBuzz, libpng, …), in 3rdparty/<Id>/.
notices_from_source() {
  local pkg=$1 version=$2 src=$3 out=$4 file found=0
  rm -rf "$out"
  mkdir -p "$out"
  for file in "$src"/LICENSE* "$src"/COPYING* "$src"/NOTICE*; do
    [ -f "$file" ] || continue
    cp "$file" "$out/"
    found=1
  done
  for file in "$src"/LICENSES/*; do
    [ -f "$file" ] || continue
    [[ $(basename "$file") == LicenseRef-* ]] && continue
    mkdir -p "$out/LICENSES"
    cp "$file" "$out/LICENSES/"
    found=1
  done
  if [ "$found" = 0 ]; then
    notices_say "$pkg $version: no LICENSE, COPYING or NOTICE file in $src"
    return 1
  fi
  notices_copy debian/copyright debian-copyright "$src" "$out"
  if [ "$pkg" = qt6-base ]; then
    # Each attribution names its licence file(s) relative to its own folder.
    find "$src/src" -name qt_attribution.json -print0 | sort -z |
      while IFS= read -r -d '' json; do
        perl -MJSON::PP -e '
          local $/; my $data = JSON::PP->new->loose->relaxed->decode(<STDIN>);
          for my $entry (ref $data eq "ARRAY" ? @$data : ($data)) {
            my @files = grep { defined } ($entry->{LicenseFile}, @{ $entry->{LicenseFiles} // [] });
            print "$entry->{Id}\t$_\n" for @files;
          }' <"$json" |
          while IFS=$'\t' read -r id license; do
            notices_copy "$license" "3rdparty/$id/$(basename "$license")" "$(dirname "$json")" "$out"
          done
      done
  fi
  echo "$pkg $version" >"$out/SOURCE"
}

# The Debian source package and version of installed binary package $1, as "name version".
notices_source_of() { dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"; }

notices_assemble() {
  local out=$1 dir pkg version
  shift
  rm -rf "$out"
  mkdir -p "$out"
  cp "$notices_root/LICENSE" "$out/vidkeep-LICENSE.txt"
  for dir in "$@"; do
    read -r pkg version <"$dir/SOURCE"
    mkdir -p "$out/$pkg"
    find "$dir" -mindepth 1 -maxdepth 1 ! -name SOURCE -exec cp -r {} "$out/$pkg/" \;
  done
  if [ -d "$out/qt6-base" ] && [ -d "$notices_root/packaging/windows/patches/qt6-base" ]; then
    mkdir -p "$out/qt6-base/patches"
    cp "$notices_root/packaging/windows/patches/qt6-base"/*.patch "$out/qt6-base/patches/"
  fi
  # Headers only, compiled into both programs.
  notices_copy nlohmann-json3-dev/copyright nlohmann-json/debian-copyright /usr/share/doc "$out"
  # Qt's Chinese translations, translations/qtbase_zh_*.qm, as Debian's package has them.
  notices_copy qt6-translations-l10n/copyright qt6-translations/debian-copyright /usr/share/doc "$out"
  # libstdc++-6.dll and libgcc_s_seh-1.dll (GCC's runtime library exception, in Debian's copyright
  # file of GCC for MinGW, over the GPL-3 it refers to) and libwinpthread-1.dll (mingw-w64's
  # copyright file, the winpthreads part).
  notices_copy gcc-mingw-w64-base/copyright mingw-w64-runtime/gcc-debian-copyright /usr/share/doc "$out"
  notices_copy GPL-3 mingw-w64-runtime/GPL-3 /usr/share/common-licenses "$out"
  notices_copy mingw-w64-common/copyright mingw-w64-runtime/mingw-w64-debian-copyright /usr/share/doc "$out"
  notices_sources "$@" >"$out/SOURCES.txt"
  notices_say "made $out ($(find "$out" -type f | wc -l) files)"
}

# Where the exact sources of what the zip holds are to be had.
notices_sources() {
  local dir pkg version
  echo "vidkeep for Windows: where the sources of what it contains are"
  echo
  echo "vidkeep itself: its source repository (MIT licence, vidkeep-LICENSE.txt)."
  echo
  echo "Built from Debian 12 (bookworm) source packages, to be had with"
  echo "\"apt-get source PACKAGE=VERSION\" or from https://snapshot.debian.org/package/PACKAGE/VERSION/:"
  for dir in "$@"; do
    read -r pkg version <"$dir/SOURCE"
    echo "  $pkg $version"
  done
  read -r pkg version < <(notices_source_of nlohmann-json3-dev)
  echo "  $pkg $version (nlohmann/json, headers compiled into both programs)"
  read -r pkg version < <(notices_source_of qt6-translations-l10n)
  echo "  $pkg $version (translations/qtbase_zh_CN.qm and qtbase_zh_TW.qm, as Debian ships them)"
  read -r pkg version < <(notices_source_of gcc-mingw-w64-x86-64-posix-runtime)
  echo "  $pkg $version (libstdc++-6.dll, libgcc_s_seh-1.dll), built from" \
    "$(dpkg-query -W -f='${Built-Using}' gcc-mingw-w64-x86-64-posix-runtime | tr -d '(=)' | tr -s ' ')"
  read -r pkg version < <(notices_source_of mingw-w64-x86-64-dev)
  echo "  $pkg $version (libwinpthread-1.dll)"
  if [ -d "$notices_root/packaging/windows/patches/qt6-base" ]; then
    echo
    echo "Qt (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the plugins) is qt6-base above with the"
    echo "patches in qt6-base/patches/ applied, as kept in vidkeep's repository under"
    echo "packaging/windows/patches/qt6-base/; scripts/build-windows.sh there builds it. Qt is under"
    echo "the LGPL-3.0 (qt6-base/LICENSES/LGPL-3.0-only.txt): you may replace these DLLs with your own build of it."
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    from-source)
      [ $# -eq 5 ] || { echo "usage: $0 from-source PACKAGE VERSION SOURCE_DIR OUT_DIR" >&2; exit 2; }
      notices_from_source "$2" "$3" "$4" "$5"
      ;;
    assemble)
      [ $# -ge 2 ] || { echo "usage: $0 assemble OUT_DIR NOTICES_DIR..." >&2; exit 2; }
      shift
      notices_assemble "$@"
      ;;
    *)
      echo "usage: $0 from-source PACKAGE VERSION SOURCE_DIR OUT_DIR | assemble OUT_DIR NOTICES_DIR..." >&2
      exit 2
      ;;
  esac
fi
