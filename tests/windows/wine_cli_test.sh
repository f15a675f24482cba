#!/usr/bin/env bash
# vidkeep-cli.exe, the Windows command line, run under Wine against vidkeep-standin on 127.0.0.1:
#   - the demo's three runs: the same log lines as the Linux command line (CRLF ends), the same
#     exit statuses, and files byte for byte the clips the stand-in served;
#   - names Windows refuses or takes for something else (< > : " | ? * and device names) as video
#     and run-folder names: their full-width forms and the "_" land on the Wine drive;
#   - the default base folder C:/video of the Wine prefix when VIDKEEP_BASE_DIR is unset;
#   - --jobs 4; the month window of a user run in the zone TZ gives (Windows' own TZ form);
#   - Ctrl-C (Wine turns SIGINT into the console's CTRL_C_EVENT): once, the run stops after the
#     video under way; twice, it ends at once; neither leaves a .part file;
#   - the end of the session (wineboot --end-session: WM_QUERYENDSESSION, WM_ENDSESSION) while a
#     video is under way: its .part file is removed.
# Needs the Linux build (vidkeep-standin, vidkeep-cli) in $VIDKEEP_BUILD_DIR (default build/) and
# vidkeep-cli.exe in $VIDKEEP_WINDOWS_BUILD_DIR (default build-windows/: scripts/build-windows.sh
# --cli). The Wine prefix is kept in ${VIDKEEP_WINDOWS_CACHE:-~/.cache/vidkeep-windows}/wine-prefix.
# Prints one line per check and at the end "N passed, N failed"; exits 1 when a check failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
exe=${VIDKEEP_WINDOWS_BUILD_DIR:-$root/build-windows}/vidkeep-cli.exe
cache=${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows}
clips=$root/demo/data/clips
for needed in "$build/vidkeep-standin" "$build/vidkeep-cli" "$exe"; do
  if [ ! -x "$needed" ] && [ ! -f "$needed" ]; then
    echo "wine_cli_test: $needed is missing" >&2
    exit 1
  fi
done
if ! command -v wine >/dev/null; then
  echo "wine_cli_test: wine is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
# shellcheck source=scripts/standin.sh
source "$root/scripts/standin.sh"

# Wine, headless and quiet, in a prefix of its own that reports Windows 10. This machine's
# certificate settings would reach the Windows program: each run gets the stand-in's CA alone.
export WINEPREFIX=$cache/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
if [ ! -e "$WINEPREFIX/.vidkeep-win10" ]; then
  mkdir -p "$cache"
  wine wineboot --init >/dev/null 2>&1
  wine winecfg -v win10 >/dev/null 2>&1
  touch "$WINEPREFIX/.vidkeep-win10"
fi
video_drive=$WINEPREFIX/drive_c/video
rm -rf "$video_drive"

passed=0
failed=0
check() {  # NAME COMMAND...: one check
  local name=$1
  shift
  if "$@" >"$work/check.txt" 2>&1; then
    passed=$((passed + 1))
    echo "ok     $name"
  else
    failed=$((failed + 1))
    echo "FAILED $name"
    sed 's/^/       /' "$work/check.txt" | head -n 40
  fi
}
same() { diff <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }
ends_crlf() { ! grep -qv $'\r$' "$1"; }

# The files below folder $1, as "name<TAB>sha256" lines, sorted.
listing() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0r sha256sum | awk '{print substr($0, index($0, $2)) "\t" $1}'); }
# Each file below $1 is one of the demo's clips, and no .part is left.
only_clips() {
  local file sums
  sums=$(sha256sum "$clips"/*.mp4 | cut -d' ' -f1)
  while IFS= read -r -d '' file; do
    grep -qx "$(sha256sum "$file" | cut -d' ' -f1)" <<<"$sums" || { echo "not a clip: $file"; return 1; }
  done < <(find "$1" -type f -print0)
}
no_part_files() { [ -z "$(find "$1" -name '*.part')" ] || { find "$1" -name '*.part'; return 1; }; }
is_clip() { cmp "$1" "$clips/$2"; }

# The share message of MODE from the stand-in's listing (the Nth, default the first).
message() { sed -n "s/^# $1: //p" "$work/standin.txt" | sed -n "${2:-1}p"; }

# windows MODE MESSAGE BASE [ARGS]: runs vidkeep-cli.exe into BASE (a Linux folder, given as its
# Z: path; "" leaves VIDKEEP_BASE_DIR unset); stdout in $work/out.txt, status in $status.
windows() {
  local mode=$1 msg=$2 base=$3
  shift 3
  local base_env=(-u VIDKEEP_BASE_DIR)
  if [ -n "$base" ]; then base_env=(VIDKEEP_BASE_DIR="Z:$base"); fi
  status=0
  env "${base_env[@]}" TZ="${windows_tz:-CST-8}" CURL_CA_BUNDLE="Z:$ca" \
    wine "$exe" "$mode" "$msg" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
# linux MODE MESSAGE BASE [ARGS]: the same with the Linux command line; stdout in $work/linux.txt.
linux() {
  local mode=$1 msg=$2 base=$3
  shift 3
  linux_status=0
  VIDKEEP_BASE_DIR=$base TZ="${linux_tz:-Asia/Shanghai}" CURL_CA_BUNDLE=$ca \
    "$build/vidkeep-cli" "$mode" "$msg" "$@" >"$work/linux.txt" 2>/dev/null || linux_status=$?
}

start_standin --data "$root/demo/data/demo.json"
ca=$CURL_CA_BUNDLE
unset CURL_CA_BUNDLE

# --- The demo's three runs, as the Linux command line makes them --------------------------------
for mode in single user collection; do
  for jobs in 1 4; do
    if [ "$mode" = single ] && [ "$jobs" = 4 ]; then continue; fi
    wbase=$work/win-$mode-$jobs
    lbase=$work/linux-$mode-$jobs
    mkdir -p "$wbase" "$lbase"
    windows "$mode" "$(message "$mode")" "$wbase" --jobs "$jobs"
    linux "$mode" "$(message "$mode")" "$lbase" --jobs "$jobs"
    check "$mode --jobs $jobs: exit status $linux_status as on Linux" same "$status" "$linux_status"
    wlines=$(tr -d '\r' <"$work/out.txt" | sed "s|Z:$wbase|BASE|g")
    llines=$(sed "s|$lbase|BASE|g" "$work/linux.txt")
    if [ "$jobs" = 1 ]; then
      check "$mode: the log lines of Linux" same "$wlines" "$llines"
    else  # several at once: the same lines, in an order of their own
      check "$mode --jobs 4: the log lines of Linux" same "$(sort <<<"$wlines")" "$(sort <<<"$llines")"
    fi
    check "$mode --jobs $jobs: CRLF line ends" ends_crlf "$work/out.txt"
    check "$mode --jobs $jobs: the files of Linux, byte for byte" same "$(listing "$wbase")" "$(listing "$lbase")"
    check "$mode --jobs $jobs: each file a clip the stand-in served, no .part" only_clips "$wbase"
  done
done

# --- The default base folder -------------------------------------------------------------------
windows single "$(message single)" ""
check "single without VIDKEEP_BASE_DIR: exit status 0" same "$status" 0
check "single without VIDKEEP_BASE_DIR: saved in C:/video of the prefix" \
  is_clip "$video_drive/建议恋爱找印度的谈 他们画的饼会飞# 毕业还得了.mp4" mandelbrot.mp4
rm -rf "$video_drive"

# --- Ctrl-C ------------------------------------------------------------------------------------
# press_ctrl_c PRESSES BASE: a user run of the demo, whose first video is under way when SIGINT
# comes; each press once the previous one was seen (stderr).
press_ctrl_c() {
  local presses=$1 base=$2 pid press
  mkdir -p "$base"
  : >"$work/err.txt"
  VIDKEEP_BASE_DIR="Z:$base" TZ=CST-8 CURL_CA_BUNDLE="Z:$ca" \
    wine "$exe" user "$(message user)" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  for _ in $(seq 600); do grep -q '开始下载第1个视频' "$work/out.txt" && break; sleep 0.05; done
  for press in $(seq "$presses"); do
    kill -INT "$pid"
    for _ in $(seq 600); do [ "$(grep -c 'Ctrl-C' "$work/err.txt")" -ge "$press" ] && break; sleep 0.05; done
  done
  status=0
  wait "$pid" || status=$?
}
press_ctrl_c 1 "$work/ctrl-c-1"
check "Ctrl-C once: the notice on stderr" grep -q 'stopping after the video under way' "$work/err.txt"
check "Ctrl-C once: the stop lines, then the count" \
  bash -c "tr -d '\r' <'$work/out.txt' | tail -n 3 | head -n 2 | grep -c '^停止下载视频!$' | grep -qx 2"
check "Ctrl-C once: exit status 0" same "$status" 0
stopped_early() { [ "$(find "$1" -type f | wc -l)" -lt 8 ] && only_clips "$1"; }
check "Ctrl-C once: fewer than 8 files, each a clip, no .part" stopped_early "$work/ctrl-c-1"
press_ctrl_c 2 "$work/ctrl-c-2"
check "Ctrl-C twice: ending now, 下载失败：下载已中断" bash -c "
  grep -q 'ending now' '$work/err.txt' && tr -d '\r' <'$work/out.txt' | grep -qx '下载失败：下载已中断'"
check "Ctrl-C twice: exit status 1" same "$status" 1
check "Ctrl-C twice: no .part file" no_part_files "$work/ctrl-c-2"

stop_standin

# --- Names Windows refuses, device names, the month window --------------------------------------
start_standin --data "$root/tests/windows/names.json"
ca=$CURL_CA_BUNDLE
unset CURL_CA_BUNDLE
nbase=$work/names
mkdir -p "$nbase"
windows single "$(message single 1)" "$nbase"
check "refused characters: exit status 0" same "$status" 0
windows single "$(message single 2)" "$nbase"
check "device name CON: exit status 0" same "$status" 0
windows_tz=LIN-14 windows user "$(message user)" "$nbase"
check "device name AUX as run folder: exit status 0" same "$status" 0
windows collection "$(message collection)" "$nbase"
check "refused characters in the run folder: exit status 0" same "$status" 0
check "names: the full-width forms and the \"_\" on the Wine drive" same "$(cd "$nbase" && find . -type f | sort)" \
  "$(printf '%s\n' ./_AUX/_nul.txt.mp4 ./_AUX/跨年夜.mp4 ./_AUX/问号星号＊.mp4 ./_CON.mp4 \
    ./名字＜＞：＂｜？＊都有.mp4 ./作者＜甲＞-第一季｜上/第1集-开场：引子.mp4 \
    ./作者＜甲＞-第一季｜上/第2集-结尾.mp4 | sort)"
check "names: each file a clip, no .part" only_clips "$nbase"
# Noon UTC on 31 December 2017 is already 2018 at UTC+14, and still 2017 at UTC.
mbase=$work/month
mkdir -p "$mbase"
windows_tz=GMT0 windows user "$(message user)" "$mbase"
check "month window: a post of 31 December 2017 is 2017 with TZ=GMT0" \
  bash -c "[ ! -e '$mbase/_AUX/跨年夜.mp4' ] && [ -e '$mbase/_AUX/nul.txt.mp4' -o -e '$mbase/_AUX/_nul.txt.mp4' ]"
stop_standin

# --- The end of the session while a video is under way ------------------------------------------
# A clip big enough to be under way when wineboot ends the session.
big=$work/big
mkdir -p "$big/clips"
head -c 400000000 /dev/zero >"$big/clips/big.mp4"
cat >"$big/big.json" <<'EOF'
{"videos": [{"share": {"code": "2vWinBg"}, "aweme_id": "7101234567890129999",
  "uri": "v0200fg10000cwin0big000001", "desc": "大", "clip": "clips/big.mp4"}]}
EOF
start_standin --data "$big/big.json"
ca=$CURL_CA_BUNDLE
unset CURL_CA_BUNDLE
ebase=$work/end-session
mkdir -p "$ebase"
VIDKEEP_BASE_DIR="Z:$ebase" CURL_CA_BUNDLE="Z:$ca" wine "$exe" single "$(message single)" \
  >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 600); do [ -n "$(find "$ebase" -name '*.part')" ] && break; sleep 0.05; done
check "session end: a .part file while the video is under way" bash -c "[ -n \"\$(find '$ebase' -name '*.part')\" ]"
wine wineboot --end-session >/dev/null 2>&1 || true
status=0
wait "$pid" || status=$?
check "session end: the program ended without finishing the video" bash -c "[ ! -e '$ebase/大.mp4' ]"
check "session end: no .part file left" no_part_files "$ebase"
stop_standin
rm -rf "$big"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
