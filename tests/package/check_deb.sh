#!/usr/bin/env bash
# Builds the .deb from a finished build folder with CPack and checks it: its name and control
# fields, its declared dependencies, exactly which files it holds, the menu entry
# (desktop-file-validate) and the AppStream metainfo (appstreamcli, offline), the icon sizes, and
# that the packed command-line program runs. Needs no network.
#   usage: check_deb.sh BUILD_DIR VERSION PROGRAM...   (the programs the package must hold)
set -euo pipefail

build=$1
version=$2
shift 2
programs=("$@")
id=io.github.vidkeep.Vidkeep

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "check_deb: $tool is missing (scripts/setup.sh installs it)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts and tells the result
    local what=$1
    shift
    if "$@" >"$work/check.out" 2>&1; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
        sed 's/^/    /' "$work/check.out"
    fi
}

# The package, made in a folder of its own so that nothing in the build folder is touched.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "check_deb: cpack failed" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb="$work/out/vidkeep_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
    ls -l "$work/out"
    echo "check_deb: $deb was not made" >&2
    exit 1
fi

same() {  # same EXPECTED ACTUAL
    [ "$1" = "$2" ] || { printf 'expected: %s\nactual:   %s\n' "$1" "$2"; return 1; }
}
field() { dpkg-deb --field "$deb" "$1"; }

check "package name" same vidkeep "$(field Package)"
check "version" same "$version" "$(field Version)"
check "architecture" same "$arch" "$(field Architecture)"
check "section" same video "$(field Section)"

# The names in a relation field, one a line: "a (>= 1), b | c" gives a, b and c.
names_in() { tr ',|' '\n\n' <<<"$1" | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sed '/^$/d'; }
declares() {  # declares FIELD NAME
    names_in "$(field "$1")" | grep -qxF "$2" || { echo "$1: $(field "$1")"; return 1; }
}
# Linked by the programs, found by dpkg-shlibdeps; loaded at run time, declared by hand.
for name in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libc6 libstdc++6 ca-certificates qt6-translations-l10n; do
    check "depends on $name" declares Depends "$name"
done
# Nothing that only the tests use is linked into what is shipped.
no_test_libraries() {
    ! names_in "$(field Depends)" | grep -E -e '-dev$' -e '^libgtest' -e '^libssl' -e '^libqt6test'
}
check "no test library among the dependencies" no_test_libraries
check "recommends a Chinese font and xdg-utils" \
    same "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils" "$(field Recommends)"

# Exactly these files, owned by root.
{
    for program in "${programs[@]}"; do
        echo "./usr/bin/$program"
    done
    echo "./usr/share/applications/$id.desktop"
    echo "./usr/share/metainfo/$id.metainfo.xml"
    echo "./usr/share/icons/hicolor/scalable/apps/$id.svg"
    for size in 48 128 256; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    echo "./usr/share/doc/vidkeep/copyright"
} | sort >"$work/expected"
dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
check "holds exactly the programs, menu entry, metainfo, icons and copyright file" diff "$work/expected" "$work/files"
owned_by_root() { ! awk '$2 != "root/root"' "$work/contents" | grep .; }
check "every entry belongs to root" owned_by_root

root="$work/root"
dpkg-deb --extract "$deb" "$root"
for program in "${programs[@]}"; do
    check "$program is executable by everyone" \
        same "-rwxr-xr-x" "$(awk -v f="./usr/bin/$program" '$6 == f { print $1 }' "$work/contents")"
done
if [ -x "$root/usr/bin/vidkeep-cli" ]; then
    check "the packed vidkeep-cli tells its version" \
        bash -c "'$root/usr/bin/vidkeep-cli' --version | grep -qF '$version'"
fi

# The menu entry: valid with not even a warning, naming a packed program and icon. (Hints are
# left out: the three main categories asked for make one.)
desktop="$root/usr/share/applications/$id.desktop"
validate_desktop() {
    desktop-file-validate --no-hints "$desktop" >"$work/desktop.out" 2>&1 || { cat "$work/desktop.out"; return 1; }
    ! grep . "$work/desktop.out"
}
check "desktop-file-validate" validate_desktop
key() { awk -v key="$1" 'index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$desktop"; }
check "the menu entry starts the packed window" test -x "$root/usr/bin/$(key Exec | cut -d' ' -f1)"
check "the menu entry's icon is the packed one" same "$id" "$(key Icon)"
for name in 'Name' 'Name[zh_CN]' 'Comment' 'Comment[zh_CN]'; do
    check "the menu entry has $name" test -n "$(key "$name")"
done
check "menu categories" same "AudioVideo;Video;Network;" "$(key Categories)"

# The metainfo: valid offline with nothing worse than pedantic notes, and tied to this package.
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
validate_metainfo() {
    appstreamcli validate --no-net "$metainfo" >"$work/metainfo.out" 2>&1 || { cat "$work/metainfo.out"; return 1; }
    ! grep -E '^[EWI]:' "$work/metainfo.out"
}
check "appstreamcli validate --no-net" validate_metainfo
tag() { sed -n -E "s|.*<$1( [^>]*)?>([^<]*)</$1>.*|\\2|p" "$metainfo"; }  # the text of each <$1>
check "metainfo id" same "$id" "$(tag id)"
check "metainfo launches the menu entry" same "$id.desktop" "$(tag launchable)"
check "metainfo's newest release is this version" \
    same "$version" "$(sed -n -E 's|.*<release version="([^"]*)".*|\1|p' "$metainfo" | head -n 1)"
for binary in $(tag binary); do
    check "metainfo's binary $binary is packed" test -x "$root/usr/bin/$binary"
done

# The copyright file, in Debian's machine-readable form (copyright-format 1.0): a header paragraph,
# then one paragraph for all files under the Expat (MIT) licence whose text is the repository's
# LICENSE, each line after the first indented by one space and a blank line written " .".
copyright="$root/usr/share/doc/vidkeep/copyright"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
check "copyright file readable by everyone" \
    same "-rw-r--r--" "$(awk '$6 == "./usr/share/doc/vidkeep/copyright" { print $1 }' "$work/contents")"
check "copyright header names the format" \
    same "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
paragraph() {  # paragraph N: the Nth paragraph (from 1) of the copyright file
    awk -v n="$1" 'BEGIN { RS = "" } NR == n' "$copyright"
}
check "copyright header names vidkeep" grep -qx 'Upstream-Name: vidkeep' <(paragraph 1)
check "copyright file has two paragraphs" same 2 "$(awk 'BEGIN { RS = "" } END { print NR }' "$copyright")"
check "copyright covers every file" grep -qx 'Files: \*' <(paragraph 2)
check "copyright names the holder of LICENSE" \
    same "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$(grep '^Copyright:' <(paragraph 2))"
check "copyright's licence is Expat" grep -qx 'License: Expat' <(paragraph 2)
# Every line after "License:" is a continuation line; undone, they are LICENSE below its copyright.
license_text() { sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//'; }
license_in_source() { sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '1{/^$/d}'; }
continuation_lines() { ! sed -n '/^License: /,$p' "$copyright" | tail -n +2 | grep -v '^ '; }
check "copyright's licence lines are continuation lines" continuation_lines
check "copyright's licence text is LICENSE's" diff <(license_in_source) <(license_text)

# The icons: the PNG header's width and height are those of the folder they sit in.
png_size() {  # width x height from the IHDR chunk, bytes 16 to 23
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*2^24 + $2*2^16 + $3*2^8 + $4, $5*2^24 + $6*2^16 + $7*2^8 + $8 }'
}
for size in 48 128 256; do
    check "${size}x${size} icon size" same "${size}x${size}" \
        "$(png_size "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")"
done
check "scalable icon is an SVG" grep -q '<svg ' "$root/usr/share/icons/hicolor/scalable/apps/$id.svg"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
