# shellcheck shell=bash disable=SC2154  # the variables are build-windows.sh's
# Building vidkeep itself for Windows with the libraries of the cache (see build-windows.sh):
# sourced by it, after build_libraries. build_vidkeep builds vidkeep-cli.exe, and vidkeep.exe
# when "$what" is all, into "$out", and sets version to vidkeep's.

build_vidkeep() {
  version=$(sed -n 's/^project(vidkeep VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  prefixes="$openssl_prefix;$curl_prefix;$json_prefix"
  gui=OFF
  qt_host=()
  if [ "$what" = all ]; then
    prefixes="$prefixes;$qt_prefix"
    gui=ON
    qt_host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  fi
  start=$SECONDS
  # The Windows build has no tests: they and the stand-in are for POSIX systems; the test command
  # runs vidkeep-cli.exe under Wine instead (tests/windows/).
  # Warnings are errors, as in the Linux build's check: the compiler is Debian 12's, always the same.
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVIDKEEP_BUILD_TESTS=OFF -DVIDKEEP_BENCH=OFF -DVIDKEEP_BUILD_GUI=$gui \
    -DCMAKE_FIND_ROOT_PATH="$prefixes" -DCMAKE_PREFIX_PATH="$prefixes" \
    "${qt_host[@]}" -DOPENSSL_ROOT_DIR="$openssl_prefix" -DOPENSSL_INCLUDE_DIR="$openssl_prefix/include" \
    -DOPENSSL_USE_STATIC_LIBS=ON \
    -DLIB_EAY="$openssl_prefix/lib/libcrypto.a" -DSSL_EAY="$openssl_prefix/lib/libssl.a" >&2
  targets=(vidkeep-cli)
  if [ "$gui" = ON ]; then targets+=(vidkeep); fi
  cmake --build "$out" -j "$jobs" --target "${targets[@]}" >&2
  say "vidkeep ${targets[*]}: $((SECONDS - start)) s"
}
