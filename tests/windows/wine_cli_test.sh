#!/usr/bin/env bash
# vidkeep-cli.exe, the Windows command line, run under Wine against vidkeep-standin on 127.0.0.1:
#   - the demo's three runs: the same log lines as the Linux command line (CRLF ends), the same
#     exit statuses, and files byte for byte the clips the stand-in served;
#   - names Windows refuses or takes for something else (< > : " | ? * and device names) as video
#     and run-folder names: their full-width forms and the "_" land on the Wine drive; a name of
#     dots and blanks, which Windows trims to nothing, takes the fallback name;
#   - two programs saving the same video into one folder at once: the second waits for the
#     first's .part, both end well, one whole file;
#   - two programs saving one account whose lists differ by one video of the same caption, eight
#     jobs each: each video one file; the folder's index removed during a run: made anew with one
#     line, and the next run over re-encoded clips saves no second copy;
#   - without CURL_CA_BUNDLE (the Windows store as trusted roots) the stand-in's certificate is
#     refused;
#   - the default base folder C:/video of the Wine prefix when VIDKEEP_BASE_DIR is unset;
#   - --jobs 4; the month window of a user run in the zone TZ gives (Windows' own TZ form);
#   - update over a user and a collection folder saved before: the new post and episode only, the
#     same lines and files as Linux, the account's record hidden, nothing fetched the second time;
#   - --retries 1 with first addresses that refuse (the second asked at once) and --connections 4
#     on a video of 21 MiB that answers ranges: the pieces written in place, the file whole;
#   - --from, --to and --to now (VIDKEEP_NOW for "now"): the months of local midnights in the zone
#     of TZ, as on Linux; bad ranges are usage errors;
#   - a batch file of CRLF lines with a failing message in the middle, and --base-dir;
#   - Ctrl-C once and twice while a video is under way (Wine turns SIGINT into the console's
#     CTRL_C_EVENT): the same lines, statuses and files as the Linux command line, no .part;
#   - a 300-character Chinese description into an empty base folder; a path over 260 characters;
#     a third program keeping a ".part" or the saved copy open (tests/windows/hold_open.c):
#     waited for a while;
#   - the end of the session (wineboot --end-session: WM_QUERYENDSESSION, WM_ENDSESSION, on an
#     Xvfb, as Wine makes windows only with a display) while a video is under way: the program
#     ends at once and its .part file is removed.
# Needs the Linux build (vidkeep-standin, vidkeep-cli) in $VIDKEEP_BUILD_DIR (default build/) and
# vidkeep-cli.exe in $VIDKEEP_WINDOWS_BUILD_DIR (default build-windows/: scripts/build-windows.sh
# --cli). The Wine prefix is kept in ${VIDKEEP_WINDOWS_CACHE:-~/.cache/vidkeep-windows}/wine-prefix.
# Prints one line per check and at the end "N passed, N failed"; exits 1 when a check failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
exe=${VIDKEEP_WINDOWS_BUILD_DIR:-$root/build-windows}/vidkeep-cli.exe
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
# shellcheck source=tests/windows/wine_prefix.sh
source "$root/tests/windows/wine_prefix.sh"
wine_prefix
unset DISPLAY WAYLAND_DISPLAY CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
video_drive=$WINEPREFIX/drive_c/video
rm -rf "$video_drive"

# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"
same() { diff <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }
ends_crlf() { ! grep -qv $'\r$' "$1"; }

# The hidden index vidkeep keeps in each folder of videos, and the record of the account it
# holds: not videos, left out of listings.
index=.vidkeep-index
record=.vidkeep-library
# The files below folder $1 but the indexes, as "name<TAB>sha256" lines, sorted.
listing() { (cd "$1" && find . -type f -not -name "$index" -not -name "$record" -printf '%P\0' | sort -z | xargs -0r sha256sum | awk '{print substr($0, index($0, $2)) "\t" $1}'); }
# Each file below $1 is one of the demo's clips, and no .part is left.
only_clips() {
  local file sums
  sums=$(sha256sum "$clips"/*.mp4 | cut -d' ' -f1)
  while IFS= read -r -d '' file; do
    grep -qx "$(sha256sum "$file" | cut -d' ' -f1)" <<<"$sums" || { echo "not a clip: $file"; return 1; }
  done < <(find "$1" -type f -not -name "$index" -not -name "$record" -print0)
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

# serve DATA: the stand-in serving the data set DATA; its CA in $ca, for the runs to pass on.
serve() {
  start_standin --data "$1"
  ca=$CURL_CA_BUNDLE
  unset CURL_CA_BUNDLE
}

serve "$root/demo/data/demo.json"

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
    # Several at once log as one job does: the same lines in the same order.
    check "$mode --jobs $jobs: the log lines of Linux" same "$wlines" "$llines"
    check "$mode --jobs $jobs: CRLF line ends" ends_crlf "$work/out.txt"
    check "$mode --jobs $jobs: the files of Linux, byte for byte" same "$(listing "$wbase")" "$(listing "$lbase")"
    check "$mode --jobs $jobs: each file a clip the stand-in served, no .part" only_clips "$wbase"
  done
done

# --- Certificates ------------------------------------------------------------------------------
# Without CURL_CA_BUNDLE the trusted roots are Windows' store, which knows nothing of the
# stand-in's CA: the certificate is refused, never let through.
cbase=$work/no-ca
mkdir -p "$cbase"
status=0
VIDKEEP_BASE_DIR="Z:$cbase" wine "$exe" single "$(message single)" >"$work/out.txt" 2>/dev/null || status=$?
check "no CURL_CA_BUNDLE: the stand-in's certificate refused, exit status 1, no file" same \
  "$(tr -d '\r' <"$work/out.txt" | sed 's/127.0.0.1:[0-9]*/HOST/') $status $(find "$cbase" -type f | wc -l)" \
  "下载失败：服务器 HOST 的证书未通过验证，连接已拒绝（证书不是受信任的机构签发的，curl 60），请检查电脑的日期和时间；在单位或学校的网络里，安全连接也可能被拦截 1 0"

# --- The default base folder -------------------------------------------------------------------
# The base folder must exist, as on Linux (the window's open-folder buttons create it).
windows single "$(message single)" ""
check "single without VIDKEEP_BASE_DIR, no C:/video: the failure line, exit status 1" same \
  "$(tr -d '\r' <"$work/out.txt") $status" "下载失败：保存文件夹 \"C:/video\" 不存在，请先创建它，或用 VIDKEEP_BASE_DIR 另选保存位置 1"
mkdir -p "$video_drive"
windows single "$(message single)" ""
check "single without VIDKEEP_BASE_DIR: exit status 0" same "$status" 0
check "single without VIDKEEP_BASE_DIR: saved in C:/video of the prefix" \
  is_clip "$video_drive/建议恋爱找印度的谈 他们画的饼会飞# 毕业还得了.mp4" mandelbrot.mp4
rm -rf "$video_drive"

stop_standin

# --- Names Windows refuses, device names, the month window --------------------------------------
serve "$root/tests/windows/names.json"
nbase=$work/names
mkdir -p "$nbase"
windows single "$(message single 1)" "$nbase"
check "refused characters: exit status 0" same "$status" 0
windows single "$(message single 2)" "$nbase"
check "device name CON: exit status 0" same "$status" 0
windows single "$(message single 3)" "$nbase"
check "a name of dots and blanks, which Windows makes nothing of: exit status 0" same "$status" 0
windows_tz=LIN-14 windows user "$(message user)" "$nbase"
check "device name AUX as run folder: exit status 0" same "$status" 0
windows collection "$(message collection)" "$nbase"
check "refused characters in the run folder: exit status 0" same "$status" 0
check "names: the full-width forms and the \"_\" on the Wine drive" same "$(cd "$nbase" && find . -type f -not -name "$index" -not -name "$record" | sort)" \
  "$(printf '%s\n' ./_AUX/_nul.txt.mp4 ./_AUX/跨年夜.mp4 ./_AUX/问号星号＊.mp4 ./_CON.mp4 \
    ./名字＜＞：＂｜？＊都有.mp4 ./无名称视频v0200fg10000cwin0dots00003.mp4 ./作者＜甲＞-第一季｜上/第1集-开场：引子.mp4 \
    ./作者＜甲＞-第一季｜上/第2集-结尾.mp4 | sort)"
check "names: each file a clip, no .part" only_clips "$nbase"
# Noon UTC on 31 December 2017 is already 2018 at UTC+14, and still 2017 at UTC.
mbase=$work/month
mkdir -p "$mbase"
windows_tz=GMT0 windows user "$(message user)" "$mbase"
check "month window: a post of 31 December 2017 is 2017 with TZ=GMT0" \
  bash -c "[ ! -e '$mbase/_AUX/跨年夜.mp4' ] && [ -e '$mbase/_AUX/nul.txt.mp4' -o -e '$mbase/_AUX/_nul.txt.mp4' ]"
stop_standin

# --- Runs into folders that hold videos already ------------------------------------------------
# A user whose first two posts have names that differ only in the case of a non-ASCII letter
# (one file on NTFS), and a third post.
saved=$work/saved
mkdir -p "$saved/clips"
cp "$clips/life.mp4" "$clips/testsrc.mp4" "$clips/gradients.mp4" "$saved/clips/"
cat >"$saved/saved.json" <<'EOF'
{"users": [{"share": {"code": "2vWinSv"}, "sec_uid": "MS4wLjABAAAAwin-saved-user-00001",
  "user_info": {"nickname": "存过", "signature": "", "follower_count": 1, "total_favorited": 1,
                "aweme_count": 3},
  "posts": [{"date": "2019-01-10", "desc": "Été", "clip": "clips/life.mp4"},
            {"date": "2019-02-10", "desc": "été", "clip": "clips/testsrc.mp4"},
            {"date": "2019-03-10", "desc": "别的", "clip": "clips/gradients.mp4"}]}]}
EOF
serve "$saved/saved.json"
sum() { sha256sum "$1" | cut -d' ' -f1; }
expected_saved=$(printf '%s\t%s\n' "存过/Été.mp4" "$(sum "$clips/life.mp4")" "存过/été(2).mp4" \
  "$(sum "$clips/testsrc.mp4")" "存过/别的.mp4" "$(sum "$clips/gradients.mp4")" | sort)
sbase=$work/saved-runs
mkdir -p "$sbase"
windows user "$(message user)" "$sbase" --jobs 4
check "Été and été: exit status 0" same "$status" 0
check "Été and été: two files, the second numbered, each its own clip" same "$(listing "$sbase" | sort)" \
  "$expected_saved"
# Again over the files it saved: each video replaces its own file (MoveFileExW's replace path),
# none is doubled, and the log names them as the first run did.
first_log=$(tr -d '\r' <"$work/out.txt" | sort)
windows user "$(message user)" "$sbase"
check "second run over existing files: exit status 0" same "$status" 0
check "second run over existing files: the names of the first" same "$(tr -d '\r' <"$work/out.txt" | sort)" \
  "$first_log"
check "second run over existing files: the same files, no .part" same "$(listing "$sbase" | sort)" \
  "$expected_saved"
index_attributes() { wine cmd /c attrib "Z:$sbase/存过/$index" 2>/dev/null | tr -d '\r' | cut -c1-10; }
check "the index is hidden" bash -c "[[ '$(index_attributes)' == *H* ]]"
# The archive, written with Windows' append and flush, read back by the next run.
abase=$work/archive-runs
mkdir -p "$abase"
windows user "$(message user)" "$abase" --jobs 4 --archive "Z:$work/archive.txt"
check "--archive: exit status 0" same "$status" 0
check "--archive: one whole line a video" same "$(tr -d '\r' <"$work/archive.txt" | sed 's/[0-9]*$/ID/')" \
  "$(printf 'douyin ID\n%.0s' 1 2 3)"
windows user "$(message user)" "$abase" --archive "Z:$work/archive.txt"
check "--archive: a second run skips every video, naming the file that holds it" same \
  "$(tr -d '\r' <"$work/out.txt" | grep '跳过')" "$(printf '%s\n' 已下载过，跳过：Été '已下载过，跳过：été(2)' 已下载过，跳过：别的)"
stop_standin

# --- The library: update over the folders that a user and a collection run saved ---------------
# Saved in January 2027 from one data set; updated in March from a second that adds a post and
# an episode (the stand-in started again with it), then updated again with nothing new. The same
# lines and files as the Linux command line.
lib=$work/library
mkdir -p "$lib/clips"
cp "$clips/life.mp4" "$clips/testsrc.mp4" "$clips/gradients.mp4" "$lib/clips/"
library_data() {  # $1: 1 with the new post and episode, 0 without
  local post='' episode=''
  if [ "$1" = 1 ]; then
    post=', {"date": "2027-02-10", "desc": "新的", "clip": "clips/testsrc.mp4", "aweme_id": "7300000000000000002"}'
    episode=', {"desc": "二", "clip": "clips/life.mp4", "aweme_id": "7300000000000000004"}'
  fi
  cat <<EOF
{"users": [{"share": {"code": "2vWinLu"}, "sec_uid": "MS4wLjABAAAAwin-library-user-0001",
  "user_info": {"nickname": "库里的人", "signature": "", "follower_count": 1, "total_favorited": 1,
                "aweme_count": 2},
  "posts": [{"date": "2026-11-10", "desc": "旧的", "clip": "clips/life.mp4", "aweme_id": "7300000000000000001"}$post]}],
 "mixes": [{"share": {"code": "2vWinLm"}, "mid": "7112233445566770001",
  "mix_info": {"mix_name": "库", "author": {"nickname": "作者"}, "statis": {"updated_to_episode": $((1 + $1))}},
  "episodes": [{"desc": "一", "clip": "clips/gradients.mp4", "aweme_id": "7300000000000000003"}$episode]}]}
EOF
}
library_data 0 >"$lib/before.json"
library_data 1 >"$lib/after.json"
wlib=$work/win-library
llib=$work/linux-library
mkdir -p "$wlib" "$llib"
serve "$lib/before.json"
for mode in user collection; do
  VIDKEEP_NOW=1800000000 windows "$mode" "$(message "$mode")" "$wlib" --to now
  VIDKEEP_NOW=1800000000 linux "$mode" "$(message "$mode")" "$llib" --to now
done
check "library: the first runs end well" same "$status $linux_status" "0 0"
stop_standin
serve "$lib/after.json"
# update_both: vidkeep-cli update on Windows and on Linux, in March; lines in $wlines and $llines.
update_both() {
  status=0
  VIDKEEP_NOW=1805000000 VIDKEEP_BASE_DIR="Z:$wlib" TZ=CST-8 CURL_CA_BUNDLE="Z:$ca" \
    wine "$exe" update >"$work/out.txt" 2>"$work/err.txt" || status=$?
  linux_status=0
  VIDKEEP_NOW=1805000000 VIDKEEP_BASE_DIR=$llib TZ=Asia/Shanghai CURL_CA_BUNDLE=$ca \
    "$build/vidkeep-cli" update >"$work/linux.txt" 2>/dev/null || linux_status=$?
  wlines=$(tr -d '\r' <"$work/out.txt" | sed "s|Z:$wlib|BASE|g")
  llines=$(sed "s|$llib|BASE|g" "$work/linux.txt")
}
update_both
check "update: exit status 0, as on Linux" same "$status $linux_status" "0 0"
check "update: the log lines of Linux" same "$wlines" "$llines"
check "update: the new post and the new episode, the others skipped" same \
  "$(grep -E '^(开始下载|已下载过|更新结束)' <<<"$wlines")" \
  "$(printf '%s\n' '已下载过，跳过：第1集-一' '开始下载 第2集-二' '开始下载第1个视频：新的' \
    '更新结束：更新了2个账号，新下载2个视频，失败0个')"
check "update: the files of Linux, byte for byte" same "$(listing "$wlib")" "$(listing "$llib")"
check "update: each file a clip, no .part" only_clips "$wlib"
record_attributes() { wine cmd /c attrib "Z:$wlib/库里的人/$record" 2>/dev/null | tr -d '\r' | cut -c1-10; }
check "update: the account's record is hidden" bash -c "[[ '$(record_attributes)' == *H* ]]"
update_both
check "update again, nothing new: no video, the last line says so" same \
  "$(grep -c '^开始下载' <<<"$wlines") $(tail -n1 <<<"$wlines")" "0 更新结束：更新了2个账号，新下载0个视频，失败0个"
stop_standin

# --- A long description, a path over 260 characters, a file another program keeps open ----------
# A Chinese description of 300 characters (the name is cut to fit 255 bytes with ".mp4.part"),
# saved into an empty base folder, and into a folder whose path makes the file's over 260
# characters (MAX_PATH: the program's paths are in their long form, \\?\, so this holds whether
# the system allows long paths or not).
long=$work/long
mkdir -p "$long/clips"
cp "$clips/life.mp4" "$long/clips/"
/usr/bin/python3 - "$long/long.json" <<'PY'
import json, sys
desc = ("这是一段很长的中文描述，" * 30)[:300]
json.dump({"videos": [{"share": {"code": "2vWinLo"}, "aweme_id": "7101234567890127777",
                       "uri": "v0200fg10000cwin0long00001", "desc": desc, "clip": "clips/life.mp4"}],
           "users": [{"share": {"code": "2vWinLu"}, "sec_uid": "MS4wLjABAAAAwin-long-user-00001",
                      "user_info": {"nickname": "长", "signature": "", "follower_count": 1,
                                    "total_favorited": 1, "aweme_count": 1},
                      "posts": [{"date": "2019-01-10", "desc": desc, "clip": "clips/life.mp4"}]}]},
          open(sys.argv[1], "w"), ensure_ascii=False)
PY
serve "$long/long.json"
long_name=$(/usr/bin/python3 -c 'import sys; d=("这是一段很长的中文描述，" * 30); print(d[:82] + ".mp4")')
lbase=$work/long-empty
mkdir -p "$lbase"
windows single "$(message single)" "$lbase"
check "300-character description, empty base folder: exit status 0" same "$status" 0
check "300-character description, empty base folder: the clip under the cut name, no .part" \
  same "$(listing "$lbase")" "$long_name	$(sha256sum "$clips/life.mp4" | cut -d' ' -f1)"
deep=$work/$(printf 'd%.0s' $(seq 60))/$(printf 'e%.0s' $(seq 60))/$(printf 'f%.0s' $(seq 60))
mkdir -p "$deep"
windows single "$(message single)" "$deep"
check "a path of $(( ${#deep} + 3 + ${#long_name} )) characters: single, exit status 0" same "$status" 0
windows user "$(message user)" "$deep"
check "a path over 260 characters: user, exit status 0" same "$status" 0
check "a path over 260 characters: both files, each the clip, no .part" same "$(listing "$deep" | sort)" \
  "$(printf '%s\t%s\n' "$long_name" "$(sha256sum "$clips/life.mp4" | cut -d' ' -f1)" \
    "长/$long_name" "$(sha256sum "$clips/life.mp4" | cut -d' ' -f1)" | sort)"

# A third program (as an antivirus or an indexer would) keeps a ".part" of the video's name open,
# reading and sharing: not a writer of ours. The run says that it waits, and either goes on once
# the program lets go or, past the bound (10 s), fails that video with a line naming the file;
# the other program's file stays as it was.
hold_open=$work/hold_open.exe
x86_64-w64-mingw32-gcc-posix -municode -O1 -o "$hold_open" "$root/tests/windows/hold_open.c"
hbase=$work/held-open
for seconds in 3 30; do
  rm -rf "$hbase"
  mkdir -p "$hbase"
  printf 'left by a program that was killed' >"$hbase/$long_name.part"
  wine "$hold_open" "Z:$hbase/$long_name.part" "$seconds" >"$work/hold.txt" 2>/dev/null &
  holder=$!
  for _ in $(seq 300); do grep -q held "$work/hold.txt" && break; sleep 0.1; done
  windows single "$(message single)" "$hbase"
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  check "a file held open for ${seconds} s: the waiting line" grep -q '^等待其他程序：' "$work/out.txt"
  if [ "$seconds" = 3 ]; then
    check "a file held open for 3 s: saved once it is let go, exit status 0" same \
      "$status $(listing "$hbase")" "0 $long_name	$(sha256sum "$clips/life.mp4" | cut -d' ' -f1)"
  else
    check "a file held open past the bound: the video fails with a line naming it, exit status 1" same \
      "$status $(tr -d '\r' <"$work/out.txt" | grep -c '^下载失败：无法创建文件 .*被另一个程序（杀毒软件、索引程序？）打开，10 秒后仍未放开$')" "1 1"
    check "a file held open past the bound: the other program's file stays" same \
      "$(cat "$hbase/$long_name.part")" "left by a program that was killed"
  fi
done
# A player keeps the saved copy open, sharing reading only, while the next run saves that video
# again, re-encoded upstream (the same bytes would take the file standing, with nothing renamed):
# the copy cannot be replaced while it is open, so the run waits, goes on once it is let go, or
# past the bound fails the video with a line naming it, the copy kept.
stop_standin
cp "$clips/testsrc.mp4" "$long/clips/"
sed 's|clips/life.mp4|clips/testsrc.mp4|g' "$long/long.json" >"$long/encoded.json"
for seconds in 3 30; do
  rm -rf "$hbase"
  mkdir -p "$hbase"
  serve "$long/long.json"
  windows single "$(message single)" "$hbase"
  stop_standin
  serve "$long/encoded.json"
  wine "$hold_open" "Z:$hbase/$long_name" "$seconds" read >"$work/hold.txt" 2>/dev/null &
  holder=$!
  for _ in $(seq 300); do grep -q held "$work/hold.txt" && break; sleep 0.1; done
  windows single "$(message single)" "$hbase"
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  stop_standin
  check "the saved copy held open for ${seconds} s: the waiting line" grep -q '^等待其他程序：' "$work/out.txt"
  if [ "$seconds" = 3 ]; then
    check "the saved copy held open for 3 s: replaced once it is let go, exit status 0" same "$status" 0
    check "the saved copy held open for 3 s: the new copy, no .part" same "$(listing "$hbase")" \
      "$long_name	$(sha256sum "$clips/testsrc.mp4" | cut -d' ' -f1)"
  else
    check "the saved copy held open past the bound: the video fails with a line naming it, exit status 1" same \
      "$status $(tr -d '\r' <"$work/out.txt" | grep -c '^下载失败：无法把 .* 改名为 .*：文件被另一个程序打开，10 秒后仍未放开$')" "1 1"
    check "the saved copy held open past the bound: the copy kept, no .part" same "$(listing "$hbase")" \
      "$long_name	$(sha256sum "$clips/life.mp4" | cut -d' ' -f1)"
  fi
done

# --- Another address after a refusal, a video in pieces -----------------------------------------
# The first address of each post answers 503 or 403: with --retries 1 the second is asked at once.
# The big one (the clip 160 times over, 21 MiB, with an ETag) comes over four connections, each
# piece written in place into its .part: positioned writes on Windows.
serve "$root/tests/windows/transfer.json"
tbase=$work/transfer
lbase=$work/transfer-linux
mkdir -p "$tbase" "$lbase"
for _ in $(seq 160); do cat "$clips/mandelbrot.mp4"; done >"$work/big.mp4"
before=$(wc -l <"$work/standin.log")
windows user "$(message user)" "$tbase" --retries 1 --connections 4
check "mirrors and pieces: exit status 0" same "$status" 0
check "mirrors: each refused first address left for the second at once" \
  same "$(grep -c '改用第2个地址重试（第1次，共1次）' "$work/out.txt")" 2
check "pieces: the big video asked for in ranges past its first byte" \
  bash -c "tail -n +$((before + 1)) '$work/standin.log' | grep -q '^# range: bytes=[1-9]'"
check "pieces: the big video whole, byte for byte" cmp "$tbase/分段/大视频.mp4" "$work/big.mp4"
check "mirrors: the small video whole, byte for byte" is_clip "$tbase/分段/小视频.mp4" life.mp4
check "mirrors and pieces: no .part" no_part_files "$tbase"
linux user "$(message user)" "$lbase" --retries 1 --connections 4
check "mirrors and pieces: the files of Linux, byte for byte" same "$(listing "$tbase")" "$(listing "$lbase")"
stop_standin

# --- One account, two programs, and an index removed --------------------------------------------
# Twenty posts of one caption, each a clip of its own, listed by two users of one nickname: the
# second lists a new post of that caption first. Posts given ids of their own, so that the two
# lists share their videos.
shared=$work/shared
mkdir -p "$shared/clips"
posts() {  # posts FIRST LAST [SEED]: the posts of ids 73000000000000001FIRST…LAST, one clip each
  local i sep=""
  for i in $(seq "$1" "$2"); do
    [ -f "$shared/clips/${3:-}$i.mp4" ] || head -c $((3000000 + i)) /dev/urandom >"$shared/clips/${3:-}$i.mp4"
    printf '%s{"date": "2019-03-10", "aweme_id": "73000000000000001%02d", "desc": "同名", "clip": "clips/%s%s.mp4"}' \
      "$sep" "$i" "${3:-}" "$i"
    sep=", "
  done
}
account() {  # account CODE SEC_UID POSTS
  printf '{"share": {"code": "%s"}, "sec_uid": "%s", "user_info": {"nickname": "同一个人", "signature": "",
    "follower_count": 1, "total_favorited": 1, "aweme_count": 21}, "posts": [%s]}' "$1" "$2" "$3"
}
printf '{"users": [%s, %s]}\n' "$(account 2vWinS1 MS4wLjABAAAAwin-shift-user-000001 "$(posts 1 20)")" \
  "$(account 2vWinS2 MS4wLjABAAAAwin-shift-user-000002 "$(posts 0 20)")" >"$shared/two.json"
serve "$shared/two.json"
two=$work/two-lists
mkdir -p "$two"
env VIDKEEP_BASE_DIR="Z:$two" CURL_CA_BUNDLE="Z:$ca" wine "$exe" user "$(message user 1)" --jobs 8 \
  >"$work/two-1.txt" 2>&1 &
two_first=$!
env VIDKEEP_BASE_DIR="Z:$two" CURL_CA_BUNDLE="Z:$ca" wine "$exe" user "$(message user 2)" --jobs 8 \
  >"$work/two-2.txt" 2>&1 &
two_second=$!
two_status=0
wait "$two_first" || two_status=$?
wait "$two_second" || two_status=$?
clip_sums() { sha256sum "$shared"/clips/"$1"*.mp4 | cut -d' ' -f1 | sort; }
saved_sums() { find "$1" -type f -name '*.mp4' -print0 | xargs -0r sha256sum | cut -d' ' -f1 | sort; }
check "two programs, lists shifted by one video: both end well" same "$two_status" 0
check "two programs, lists shifted by one video: each video one file" same "$(saved_sums "$two")" "$(clip_sums "")"
check "two programs, lists shifted by one video: no .part" no_part_files "$two"
stop_standin

# The index removed while a run saves (the clips through the slow relay below, so that the run is
# under way): made anew with one line, so that the next run, whose clips are all re-encoded,
# replaces each video's own file and saves no second copy.
printf '{"users": [%s]}\n' "$(account 2vWinS1 MS4wLjABAAAAwin-shift-user-000001 "$(posts 1 8)")" >"$shared/one.json"
printf '{"users": [%s]}\n' "$(account 2vWinS1 MS4wLjABAAAAwin-shift-user-000001 "$(posts 1 8 r)")" \
  >"$shared/encoded.json"
serve "$shared/one.json"
/usr/bin/python3 "$root/bench/delay_proxy.py" --target "$VIDKEEP_PLAY_HOST" --delay-ms 0 --rate-mb 10 \
  >"$work/relay.txt" 2>/dev/null &
relay=$!
for _ in $(seq 100); do grep -q '^listening ' "$work/relay.txt" && break; sleep 0.1; done
removed=$work/index-removed
mkdir -p "$removed"
env VIDKEEP_PLAY_HOST="127.0.0.1:$(sed -n 's/^listening //p' "$work/relay.txt")" VIDKEEP_BASE_DIR="Z:$removed" \
  CURL_CA_BUNDLE="Z:$ca" wine "$exe" user "$(message user)" >"$work/removed.txt" 2>&1 &
run=$!
for _ in $(seq 1200); do [ -n "$(find "$removed" -name '同名(2).mp4')" ] && break; sleep 0.05; done
rm -f "$removed/同一个人/$index"
removed_status=0
wait "$run" || removed_status=$?
kill "$relay" 2>/dev/null || true
wait "$relay" 2>/dev/null || true
check "index removed mid-run: exit status 0" same "$removed_status" 0
check "index removed mid-run: one line saying it was made anew" same "$(grep -c '不见了' "$work/removed.txt")" 1
check "index removed mid-run: the index stands again" test -f "$removed/同一个人/$index"
stop_standin
serve "$shared/encoded.json"
windows user "$(message user)" "$removed"
check "index removed mid-run, the clips re-encoded: exit status 0" same "$status" 0
check "index removed mid-run, the clips re-encoded: each video's own file replaced, no second copy" \
  same "$(saved_sums "$removed")" "$(clip_sums r)"
stop_standin
rm -rf "$shared"

# --- Months of a user run and batch files ------------------------------------------------------
# Posts at noon UTC on the last day of a year and in the middle of the next January: at UTC+14
# (TZ=LIN-14) the last day's post is already the next year's, at UTC (TZ=GMT0) it is not. The
# month windows are local midnights, as the C runtime's TZ makes them.
months=$work/months
mkdir -p "$months/clips"
cp "$clips/life.mp4" "$clips/testsrc.mp4" "$months/clips/"
cat >"$months/months.json" <<'EOF'
{"users": [{"share": {"code": "2vWinMo"}, "sec_uid": "MS4wLjABAAAAwin-months-user-0001",
  "user_info": {"nickname": "月份", "signature": "", "follower_count": 1, "total_favorited": 1,
                "aweme_count": 4},
  "posts": [{"date": "2022-12-31", "desc": "二二年末", "clip": "clips/life.mp4"},
            {"date": "2023-01-15", "desc": "二三年一月", "clip": "clips/testsrc.mp4"},
            {"date": "2026-12-31", "desc": "二六年末", "clip": "clips/life.mp4"},
            {"date": "2027-01-15", "desc": "二七年一月", "clip": "clips/testsrc.mp4"}]},
 {"share": {"code": "2vWinM2"}, "sec_uid": "MS4wLjABAAAAwin-months-user-0002",
  "user_info": {"nickname": "第二位", "signature": "", "follower_count": 2, "total_favorited": 2,
                "aweme_count": 1},
  "posts": [{"date": "2023-03-15", "desc": "三月", "clip": "clips/life.mp4"}]}]}
EOF
serve "$months/months.json"
# started_lines: the videos $work/out.txt says it started, on one line.
started_lines() { tr -d '\r' <"$work/out.txt" | sed -n 's/^开始下载第[0-9]*个视频：//p' | paste -sd' '; }
# month_case NAME WINDOWS_TZ LINUX_TZ EXPECTED ARGS...: a user run in that zone, "now" being the
# last day of 2026 at noon UTC: its lines those of Linux in the same zone, the videos started
# EXPECTED.
end_2026=1798718400  # 2026-12-31 12:00 UTC: still December at UTC, January 2027 at UTC+14
month_case() {
  local name=$1 wtz=$2 ltz=$3 expected=$4
  shift 4
  local mdir=$work/months-$name
  mkdir -p "$mdir/w" "$mdir/l"
  VIDKEEP_NOW=$end_2026 windows_tz=$wtz windows user "$(message user 1)" "$mdir/w" "$@"
  VIDKEEP_NOW=$end_2026 linux_tz=$ltz linux user "$(message user 1)" "$mdir/l" "$@"
  check "months, $name: exit status 0 as on Linux" same "$status $linux_status" "0 0"
  check "months, $name: the log lines of Linux" same "$(tr -d '\r' <"$work/out.txt")" "$(cat "$work/linux.txt")"
  check "months, $name: the videos of local midnights" same "$(started_lines)" "$expected"
}
month_case "2023-01 to 2026-12 at UTC+14" LIN-14 Etc/GMT-14 "二二年末 二三年一月" --from 2023-01 --to 2026-12
month_case "2023-01 to 2026-12 at UTC" GMT0 UTC "二三年一月 二六年末" --from 2023-01 --to 2026-12
month_case "2026-12 to now at UTC+14" LIN-14 Etc/GMT-14 "二六年末 二七年一月" --from 2026-12 --to now
check "months, 2026-12 to now at UTC+14: this month is January 2027" \
  grep -qx "按时间范围查询：2026-12 至 2027-01，共2个月" <(tr -d '\r' <"$work/out.txt")
month_case "2026-12 to now at UTC" GMT0 UTC "二六年末" --from 2026-12 --to now
check "months, 2026-12 to now at UTC: this month is December 2026" \
  grep -qx "按时间范围查询：2026-12 至 2026-12，共1个月" <(tr -d '\r' <"$work/out.txt")
month_case "unset: 2018-01 to 2022-11" GMT0 UTC ""
for bad in --from=2023-13 --from=2023-1 --to=2023/01; do
  windows user "$(message user 1)" "$months" "$bad"
  check "months $bad: a usage error, exit status 2, nothing on stdout" same "$status $(wc -c <"$work/out.txt")" "2 0"
done
windows user "$(message user 1)" "$months" --from 2024-03 --to 2023-01
check "months, a --to before the --from: exit status 2, said on stderr" \
  bash -c "[ $status = 2 ] && grep -q 'is before --from 2024-03' '$work/err.txt'"

# A batch file written on Windows: CRLF lines, a comment, a blank line and a line without a link
# in the middle, which fails alone; --base-dir in place of VIDKEEP_BASE_DIR.
printf '%s\r\n' "# 要更新的账号" "$(message user 1)" "" "没有链接的一行" "$(message user 2)" >"$work/batch.txt"
bdir=$work/batch-runs
mkdir -p "$bdir/w" "$bdir/l"
status=0
TZ=CST-8 CURL_CA_BUNDLE="Z:$ca" wine "$exe" user --batch-file "Z:$work/batch.txt" --base-dir "Z:$bdir/w" \
  --from 2023-01 --to 2023-12 >"$work/out.txt" 2>"$work/err.txt" || status=$?
linux_status=0
TZ=Asia/Shanghai CURL_CA_BUNDLE=$ca "$build/vidkeep-cli" user --batch-file "$work/batch.txt" --base-dir "$bdir/l" \
  --from 2023-01 --to 2023-12 >"$work/linux.txt" 2>/dev/null || linux_status=$?
wbatch=$(tr -d '\r' <"$work/out.txt")
check "batch file of CRLF lines: exit status 1 (one failed) as on Linux" same "$status $linux_status" "1 1"
check "batch file of CRLF lines: the log lines of Linux" same "$wbatch" "$(cat "$work/linux.txt")"
check "batch file of CRLF lines: two runs and the failure between them" same \
  "$(grep -c '^用户昵称:' <<<"$wbatch") $(grep -c '^下载失败：' <<<"$wbatch")" "2 1"
check "batch file of CRLF lines: stderr names the failed line" same "$(tr -d '\r' <"$work/err.txt")" \
  "vidkeep-cli: 1 of 3 share messages failed: Z:$work/batch.txt line 4"
check "batch file of CRLF lines: the files of Linux, below --base-dir" \
  same "$(listing "$bdir/w")" "$(listing "$bdir/l")"
check "batch file of CRLF lines: CRLF line ends" ends_crlf "$work/out.txt"
stop_standin

# --- Ctrl-C and the end of the session, while a big video is under way -------------------------
# A clip big enough to be still under way when the test acts (all zeros: the stand-in serves any
# bytes): a single video and a user with three posts of it.
big=$work/big
mkdir -p "$big/clips"
head -c 100000000 /dev/zero >"$big/clips/big.mp4"
cat >"$big/big.json" <<'EOF'
{"videos": [{"share": {"code": "2vWinBg"}, "aweme_id": "7101234567890129999",
  "uri": "v0200fg10000cwin0big000001", "desc": "大", "clip": "clips/big.mp4"}],
 "users": [{"share": {"code": "2vWinBu"}, "sec_uid": "MS4wLjABAAAAwin-big-user-000001",
  "user_info": {"nickname": "大用户", "signature": "", "follower_count": 1, "total_favorited": 1,
                "aweme_count": 3},
  "posts": [{"date": "2019-01-10", "desc": "一", "clip": "clips/big.mp4"},
            {"date": "2019-02-10", "desc": "二", "clip": "clips/big.mp4"},
            {"date": "2019-03-10", "desc": "三", "clip": "clips/big.mp4"}]}]}
EOF
serve "$big/big.json"
is_big() { cmp "$1" "$big/clips/big.mp4"; }
# The big clip through a relay of 10 MB/s (bench/delay_proxy.py), for the checks that act while it
# is under way however fast this machine is.
/usr/bin/python3 "$root/bench/delay_proxy.py" --target "$VIDKEEP_PLAY_HOST" --delay-ms 0 --rate-mb 10 \
  >"$work/relay.txt" 2>/dev/null &
relay=$!
for _ in $(seq 100); do grep -q '^listening ' "$work/relay.txt" && break; sleep 0.1; done
slow_play_host="127.0.0.1:$(sed -n 's/^listening //p' "$work/relay.txt")"

# Two programs saving the same video into one folder at once (the window and the command line,
# say): the second finds the first's .part held and waits for it, rather than taking it.
tbase=$work/two-programs
mkdir -p "$tbase"
VIDKEEP_PLAY_HOST=$slow_play_host VIDKEEP_BASE_DIR="Z:$tbase" CURL_CA_BUNDLE="Z:$ca" \
  wine "$exe" single "$(message single)" >"$work/first.txt" 2>&1 &
first=$!
for _ in $(seq 1200); do [ -n "$(find "$tbase" -name '*.part')" ] && break; sleep 0.05; done
check "two programs: the first's .part while its video is under way" test -n "$(find "$tbase" -name '*.part')"
second_status=0
VIDKEEP_BASE_DIR="Z:$tbase" CURL_CA_BUNDLE="Z:$ca" wine "$exe" single "$(message single)" \
  >"$work/second.txt" 2>&1 || second_status=$?
first_status=0
wait "$first" || first_status=$?
check "two programs: both end well" same "$first_status $second_status" "0 0"
check "two programs: one file, the whole video, no .part" \
  same "$(cd "$tbase" && find . -type f ! -name "$index" | sort)" "./大.mp4"
check "two programs: the file is the clip" is_big "$tbase/大.mp4"

# press_ctrl_c PRESSES BASE PROGRAM...: the user run, with SIGINT while the first video is under
# way (Wine turns it into the console's CTRL_C_EVENT); each press once the previous one was seen.
press_ctrl_c() {
  local presses=$1 base=$2 pid press
  shift 2
  mkdir -p "$base"
  : >"$work/out.txt"
  : >"$work/err.txt"
  "$@" user "$(message user)" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  for _ in $(seq 1200); do [ -n "$(find "$base" -name '*.part')" ] && break; sleep 0.05; done
  for press in $(seq "$presses"); do
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 600); do [ "$(grep -c 'Ctrl-C' "$work/err.txt")" -ge "$press" ] && break; sleep 0.05; done
  done
  status=0
  wait "$pid" || status=$?
  tr -d '\r' <"$work/out.txt" >"$work/out-$presses.txt"
  tr -d '\r' <"$work/err.txt" >"$work/err-$presses.txt"
}
# The wine process is the Windows program's own (wine execs into it), so the signal reaches it.
for presses in 1 2; do
  press_ctrl_c "$presses" "$work/linux-ctrl-c-$presses" \
    env VIDKEEP_BASE_DIR="$work/linux-ctrl-c-$presses" CURL_CA_BUNDLE="$ca" "$build/vidkeep-cli"
  linux_status=$status
  cp "$work/out-$presses.txt" "$work/linux-out.txt"
  cp "$work/err-$presses.txt" "$work/linux-err.txt"
  press_ctrl_c "$presses" "$work/ctrl-c-$presses" \
    env VIDKEEP_BASE_DIR="Z:$work/ctrl-c-$presses" CURL_CA_BUNDLE="Z:$ca" wine "$exe"
  check "Ctrl-C x $presses: stdout as on Linux" diff "$work/out-$presses.txt" "$work/linux-out.txt"
  check "Ctrl-C x $presses: stderr as on Linux" diff "$work/err-$presses.txt" "$work/linux-err.txt"
  check "Ctrl-C x $presses: exit status $linux_status as on Linux" same "$status" "$linux_status"
  check "Ctrl-C x $presses: the files of Linux, no .part" \
    same "$(listing "$work/ctrl-c-$presses")" "$(listing "$work/linux-ctrl-c-$presses")"
done
check "Ctrl-C once: stopped after the first video, which is whole" \
  same "$(listing "$work/ctrl-c-1")" "大用户/一.mp4	$(sha256sum "$big/clips/big.mp4" | cut -d' ' -f1)"
check "Ctrl-C twice: ended at once, no file" same "$(listing "$work/ctrl-c-2")" ""

# wineboot --end-session sends WM_QUERYENDSESSION and WM_ENDSESSION to the programs' windows.
# Wine creates windows only with a display, so this part runs on an Xvfb of its own.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -n "$(tr -dc '0-9' <"$work/display")" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
# The Wine server of the runs before has a desktop without a display, and a program started
# while it runs would have its windows there, where no message of the session's end comes.
wineserver -w
ebase=$work/end-session
mkdir -p "$ebase"
VIDKEEP_PLAY_HOST=$slow_play_host VIDKEEP_BASE_DIR="Z:$ebase" \
  CURL_CA_BUNDLE="Z:$ca" wine "$exe" single "$(message single)" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 1200); do [ -n "$(find "$ebase" -name '*.part')" ] && break; sleep 0.05; done
check "session end: a .part file while the video is under way" test -n "$(find "$ebase" -name '*.part')"
wine wineboot --end-session >/dev/null 2>&1 || true
status=0
wait "$pid" || status=$?
# Ended by the program itself, with STATUS_CONTROL_C_EXIT (0xC000013A) as a closed console would.
check "session end: ended at once, exit status 0x3A (STATUS_CONTROL_C_EXIT)" same "$status" 58
check "session end: no file and no .part left" same "$(find "$ebase" -type f)" ""
kill "$xvfb" "$relay" 2>/dev/null || true
wait "$xvfb" "$relay" 2>/dev/null || true
unset DISPLAY
stop_standin
rm -rf "$big"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
