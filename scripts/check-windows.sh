#!/usr/bin/env bash
# Compiles every source of the core (service/, storage/, modes/) and of the command line (cli/) for
# Windows with the MinGW-w64 cross compiler, objects only, so that the Windows files are compiled
# on every test run, not first on a Windows desktop. Nothing is linked: there is no Windows libcurl
# here, so the library headers come from the Linux packages. Only curl's and nlohmann's own folders
# are put on the include path (as links in a folder of their own), never /usr/include itself, whose
# Linux system headers would stand in for MinGW's.
# Objects go to build-mingw/ (or $VIDKEEP_MINGW_BUILD_DIR; build-windows/ is the MSVC preset's).
# Every source is tried, $(nproc) at a time; an error or warning in any fails the check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VIDKEEP_MINGW_BUILD_DIR:-$root/build-mingw}
parallel=$(nproc)
compiler=x86_64-w64-mingw32-g++-posix

if ! command -v "$compiler" >/dev/null; then
  echo "check-windows: $compiler not found (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

mkdir -p "$out/include" "$out/objects"
for library in /usr/include/x86_64-linux-gnu/curl /usr/include/curl /usr/include/nlohmann; do
  if [ -d "$library" ]; then
    ln -sfn "$library" "$out/include/$(basename "$library")"
  fi
done

# As the MSVC build has them: Windows 10 API, wide-character Windows functions.
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
  -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE -DVIDKEEP_VERSION=\"0.0.0\"
  -I"$root" -isystem "$out/include")

# The POSIX systems' own files (*_posix.cpp) are not Windows': their *_windows.cpp are.
mapfile -t sources < <(cd "$root" && ls service/*.cpp storage/*.cpp modes/*.cpp cli/*.cpp | grep -v '_posix\.cpp$')
rm -f "$out"/objects/*.o "$out/failed"
compile() {
  if ! "$compiler" "${flags[@]}" -c "$root/$1" -o "$out/objects/${1//\//_}.o"; then
    echo "check-windows: $1 does not compile for Windows" >&2
    echo "$1" >>"$out/failed"
  fi
}
for source in "${sources[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  compile "$source" &
done
wait
if [ -e "$out/failed" ]; then
  echo "check-windows: $(wc -l <"$out/failed") of ${#sources[@]} sources fail" >&2
  exit 1
fi
echo "check-windows: all ${#sources[@]} sources of service/, storage/, modes/ and cli/ compile for Windows"
