# shellcheck shell=bash disable=SC2154  # the variables are build-windows.sh's
# The zip and the installer of the Windows release (see build-windows.sh): sourced by it, after
# build_vidkeep. package_windows stages both programs, the DLLs they need, the README and the
# licence texts, and makes dist/vidkeep-<version>-windows-x64.zip and …-setup.exe.

package_windows() {
  # The DLLs a Windows program or DLL names that are neither Windows' own nor already staged come
  # from Qt's folders or MinGW's runtime, with the DLLs they name in turn; one found nowhere fails
  # the build.
  mingw_runtime_dirs=(/usr/lib/gcc/$host/12-posix /usr/$host/lib)
  stage=$out/stage/vidkeep-$version-windows-x64
  rm -rf "$out/stage"
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
  cp "$out/vidkeep.exe" "$out/vidkeep-cli.exe" "$stage/"
  # Qt's own texts in Chinese: the qttranslations module is not built into the cache, and its .qm
  # files are the same on every platform, so Debian's (qt6-translations-l10n) are taken.
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_zh_TW.qm "$stage/translations/"
  cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  sed "s/@VERSION@/$version/" "$root/packaging/windows/README.txt" | sed 's/$/\r/' >"$stage/README.txt"
  ensure_notices openssl "$openssl_version" "$openssl_prefix"
  ensure_notices curl "$curl_version" "$curl_prefix"
  ensure_notices qt6-base "$qt_version" "$qt_prefix"
  notices_assemble "$stage/licenses" "$openssl_prefix/notices" "$curl_prefix/notices" "$qt_prefix/notices"
  cp "$root/packaging/windows/vidkeep.ico" "$out/stage/"

  imports() { $host-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
  find_dll() {
    local dir
    for dir in "$qt_prefix/bin" "${mingw_runtime_dirs[@]}"; do
      if [ -e "$dir/$1" ]; then
        echo "$dir/$1"
        return 0
      fi
    done
    return 1
  }
  # Windows' own: MinGW has an import library for it.
  windows_dll() {
    local name=${1,,}
    [[ $name == api-ms-win-* ]] || [ -e "/usr/$host/lib/lib${name%.dll}.a" ]
  }
  pending=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
  while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    while IFS= read -r dll; do
      [ -e "$stage/$dll" ] && continue
      if found=$(find_dll "$dll"); then
        cp "$found" "$stage/$dll"
        pending+=("$stage/$dll")
      elif ! windows_dll "$dll"; then
        say "$(basename "$file") needs $dll, found neither in Qt, MinGW nor Windows"
        exit 1
      fi
    done < <(imports "$file")
  done
  find "$stage" -name '*.exe' -o -name '*.dll' | xargs $host-strip --strip-unneeded

  mkdir -p "$root/dist"
  zip_file=$root/dist/vidkeep-$version-windows-x64.zip
  rm -f "$zip_file"
  (cd "$out/stage" && zip -q -r -X "$zip_file" "vidkeep-$version-windows-x64")
  say "made $zip_file ($(du -k "$zip_file" | cut -f1) KiB)"

  # The installer installs exactly the zip's files and its uninstaller removes exactly those.
  {
    (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n') | while IFS= read -r dir; do
      echo "CreateDirectory \"\$INSTDIR\\${dir//\//\\}\""
    done
    (cd "$stage" && find . -type f -printf '%P\n' | sort) | while IFS= read -r f; do
      echo "File \"/oname=${f//\//\\}\" \"$stage/$f\""
    done
  } >"$out/stage/files.nsh"
  {
    (cd "$stage" && find . -type f -printf '%P\n' | sort) | while IFS= read -r f; do
      echo "Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | sort -r) | while IFS= read -r dir; do
      echo "RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
  } >"$out/stage/remove.nsh"
  setup_file=$root/dist/vidkeep-$version-windows-x64-setup.exe
  makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup_file" \
    -DFILES="$out/stage/files.nsh" -DREMOVE="$out/stage/remove.nsh" "$root/packaging/windows/installer.nsi" >&2
  say "made $setup_file ($(du -k "$setup_file" | cut -f1) KiB)"
}
