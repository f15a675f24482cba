# shellcheck shell=bash disable=SC2154  # the variables are build-windows.sh's
# The libraries vidkeep links for Windows, built from Debian's source packages into the cache
# (see build-windows.sh): sourced by it, which sets root, cache, jobs, host, toolchain, what, say
# and sudo first. install_debian_packages brings what the build needs; build_libraries builds
# what "$what" needs that the cache lacks and sets json_prefix, openssl_prefix, curl_prefix and
# qt_prefix (and the versions); ensure_notices keeps a library's licence texts beside it.

apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q >&2
    apt_updated=1
  fi
}

install_debian_packages() {
  # --- Debian packages -------------------------------------------------------------------------
  packages=(g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build perl nlohmann-json3-dev)
  if [ "$what" != cli ]; then
    packages+=(qt6-base-dev qt6-base-dev-tools nsis zip)
  fi
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi

  # --- Source packages -------------------------------------------------------------------------
  # apt-get source needs a deb-src entry; Debian 12 has none by default.
  deb_src_file=/etc/apt/sources.list.d/vidkeep-deb-src.sources
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    say "adding $deb_src_file (Debian 12 source packages, for apt-get source)"
    $sudo tee "$deb_src_file" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt_updated=0
    apt_update
  fi
}

# Unpacks version $2 of source package $1 (Debian's patches applied by dpkg-source) into a fresh
# scratch folder, applies packaging/windows/patches/$1/*.patch and sets $src to the source folder.
unpack() {
  local scratch=$cache/src/$1
  rm -rf "$scratch"
  mkdir -p "$scratch"
  if ! (cd "$scratch" && apt-get source -q "$1=$2" >&2); then
    return 1
  fi
  src=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n1)
  if [ -d "$root/packaging/windows/patches/$1" ]; then
    for patch in "$root/packaging/windows/patches/$1"/*.patch; do
      say "$1: applying ${patch#"$root"/}"
      patch -d "$src" -p1 --forward <"$patch" >&2
    done
  fi
}

complete() { [ -e "$1/.complete" ]; }

# The licence texts of source package $1, version $2, kept in $3/notices by its build; a cache
# folder built before they were kept gets them from the source package, unpacked for that alone.
ensure_notices() {
  local pkg=$1 version=$2 prefix=$3 scratch
  [ -f "$prefix/notices/SOURCE" ] && return 0
  say "$pkg $version: taking its licence texts from its source package"
  mkdir -p "$cache/src"
  scratch=$(mktemp -d "$cache/src/notices-$pkg.XXXXXX")
  (cd "$scratch" && apt-get source -q "$pkg=$version" >&2)
  notices_from_source "$pkg" "$version" "$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n1)" \
    "$prefix/notices"
  rm -rf "$scratch"
}

# One build of a package at a time: a second run (a --cli beside a --qt) waits for the first and
# then finds its folder complete. Held until release or the script's end.
hold() {
  exec 9>"$cache/.$1.lock"
  flock 9
}
release() { exec 9>&-; }

# Picks the newest Debian version of source package $1 whose cache folder $2<version>$3 is
# complete (then $src is empty) or whose source downloads (then $src is its unpacked folder),
# and sets $version. A mirror may list a version whose files it does not (yet) serve: such a
# version is noted in $cache/.unobtainable and not asked for again (remove the file to retry).
choose() {
  local pkg=$1 before=$2 after=$3 v versions
  mapfile -t versions < <(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu)
  if [ ${#versions[@]} -eq 0 ]; then
    apt_update
    mapfile -t versions < <(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rVu)
  fi
  for v in "${versions[@]}"; do
    version=${v#*:}
    src=""
    if complete "$before$version$after"; then
      return 0
    fi
    if grep -qxF "$pkg=$v" "$cache/.unobtainable" 2>/dev/null; then
      continue
    fi
    if unpack "$pkg" "$v"; then
      return 0
    fi
    say "$pkg $v: its source does not download, trying an older one (not again: $cache/.unobtainable)"
    echo "$pkg=$v" >>"$cache/.unobtainable"
  done
  say "$pkg: no source package to be had (versions: ${versions[*]:-none})"
  exit 1
}


timed() {
  local start=$SECONDS
  "$@"
  say "$1: $((SECONDS - start)) s"
}

build_openssl() {
  say "OpenSSL $openssl_version: static, for Windows"
  (
    cd "$src"
    # Configure takes CC as the tool after the cross prefix; the posix thread model is
    # vidkeep's own, and OpenSSL's C code links with either.
    ./Configure mingw64 --cross-compile-prefix=$host- CC=gcc-posix \
      no-shared no-tests --prefix="$openssl_prefix" --libdir=lib >&2
    # The folders where the library looks for openssl.cnf, engines and providers are compiled
    # in: Windows folders that only an administrator may write (as in OpenSSL's own Windows
    # builds), never a path of this machine. Configure would put them under the prefix.
    make -j"$jobs" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL" \
      ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" \
      MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules" >&2
    make install_dev >&2
  )
  notices_from_source openssl "$openssl_version" "$src" "$openssl_prefix/notices"
  touch "$openssl_prefix/.complete"
  rm -rf "$cache/src/openssl"
}

build_curl() {
  say "libcurl $curl_version: static, HTTP(S) only, OpenSSL $openssl_version, for Windows"
  # FindOpenSSL looks for MinGW's libraries under their MSVC names unless told.
  cmake -S "$src" -B "$src/build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$curl_prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DOPENSSL_ROOT_DIR="$openssl_prefix" -DOPENSSL_INCLUDE_DIR="$openssl_prefix/include" \
    -DLIB_EAY="$openssl_prefix/lib/libcrypto.a" -DSSL_EAY="$openssl_prefix/lib/libssl.a" \
    -DCMAKE_FIND_ROOT_PATH="$openssl_prefix" >&2
  cmake --build "$src/build-windows" -j "$jobs" >&2
  cmake --install "$src/build-windows" >&2
  notices_from_source curl "$curl_version" "$src" "$curl_prefix/notices"
  touch "$curl_prefix/.complete"
  rm -rf "$cache/src/curl"
}

# nlohmann/json is headers only: Debian's own, in a prefix of their own so that /usr/include
# (Linux's system headers) never comes onto the Windows include path.
make_json_prefix() {
  rm -rf "$json_prefix"
  mkdir -p "$json_prefix/include" "$json_prefix/share/cmake"
  cp -r /usr/include/nlohmann "$json_prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$json_prefix/share/cmake/"
  touch "$json_prefix/.complete"
}

build_qt() {
  say "qtbase $qt_version: shared Core, Gui, Widgets and the Windows plugins, for Windows"
  # The host tools (moc, rcc, uic, …) are Debian's own Qt of the same version.
  # Debian's source lacks src/3rdparty/wintab, which tablet events need. Left out, to build less
  # (vidkeep uses none of it): the Direct2D paint engine and its platform plugin (the patch
  # direct2d-off.patch goes with it; text is drawn by GDI's font engine), FreeType (Windows has its
  # own font engines), JPEG and GIF, Markdown and ODF text, qmake and the Android tools. OpenGL
  # is off too, which the Windows plugin needs opengl-off.patch for.
  cmake -S "$src" -B "$src/build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix" -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_openssl=no \
    -DFEATURE_direct2d=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF \
    -DFEATURE_qmake=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF >&2
  cmake --build "$src/build-windows" -j "$jobs" >&2
  cmake --install "$src/build-windows" >&2
  notices_from_source qt6-base "$qt_version" "$src" "$qt_prefix/notices"
  touch "$qt_prefix/.complete"
  rm -rf "$cache/src/qt6-base"
}

build_libraries() {
  mkdir -p "$cache"
  if [ "$what" != qt ]; then
    json_prefix=$cache/nlohmann-json-$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    complete "$json_prefix" || make_json_prefix
    hold openssl
    choose openssl "$cache/openssl-" ""
    openssl_version=$version
    openssl_prefix=$cache/openssl-$openssl_version
    [ -z "$src" ] || timed build_openssl
    release
    hold curl
    choose curl "$cache/curl-" "-openssl-$openssl_version"
    curl_version=$version
    curl_prefix=$cache/curl-$curl_version-openssl-$openssl_version
    [ -z "$src" ] || timed build_curl
    release
  fi
  if [ "$what" != cli ]; then
    hold qt6-base
    choose qt6-base "$cache/qtbase-" ""
    qt_version=$version
    qt_prefix=$cache/qtbase-$qt_version
    [ -z "$src" ] || timed build_qt
    release
  fi
}
