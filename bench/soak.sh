#!/usr/bin/env bash
# The soak: vidkeep-cli's three runs and the window's three tabs, again and again for a set time,
# against the stand-in with faults drawn at random for each request; then a report.
#   bench/soak.sh [--minutes N] [--seed N] [--faults RATE] [--build DIR] [--no-build] [--report FILE]
# --minutes: how long runs are started, 1 to 120 (default 10); --seed: the stand-in's and the
# window driver's draws (default 1); --faults: the share of answers that go wrong (default 0.05);
# --report: also write the summary there. Not part of the tests.
#
# Data: a user with 40 videos, a collection of 25 episodes and one video, each of known random
# bytes (20 KiB to 600 KiB) named by a token in its description (soakU07, soakC12, soakS01), so
# every saved file can be compared with what was served.
#
# Runs: in one loop, vidkeep-cli single, user and collection, each with "--jobs 4 --retries 2" and
# with the defaults, every other run into a fresh base folder and the others into the same one
# (replacing its files). Beside it the window (bench/soak_window.cpp, one long-lived process)
# presses 开始下载 on its three tabs at once, and 结束下载 at random moments on the user and
# collection tabs, round after round, with VIDKEEP_JOBS=2 VIDKEEP_RETRIES=2. Clients give up on a
# stall after 3 s (VIDKEEP_STALL_TIMEOUT); the stand-in's stalls last 8 s unless the client
# hangs up first.
#
# Checked after each run: every saved file equals the bytes served (else "corrupt"); a run that
# succeeded left every file of its kind (else "lost"); no ".part" is left. A command-line run
# ending with a status other than 0 or 1 (a logged failure) is a crash, one cut by its 5-minute
# time-out a hang. The RSS and open descriptors of the stand-in and the window driver are sampled
# every 5 s; flat means the mean of the last tenth of the samples within 10% of the first tenth's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
minutes=10
seed=1
rate=0.05
no_build=0
report_file=""

usage() {
    echo "usage: bench/soak.sh [--minutes N] [--seed N] [--faults RATE] [--build DIR] [--no-build] [--report FILE]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        --minutes) [ $# -ge 2 ] || usage; minutes=$2; shift 2 ;;
        --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
        --faults) [ $# -ge 2 ] || usage; rate=$2; shift 2 ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
        --report) [ $# -ge 2 ] || usage; report_file=$2; shift 2 ;;
        --no-build) no_build=1; shift ;;
        *) usage ;;
    esac
done
if ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ] || [ "$minutes" -gt 120 ]; then
    echo "soak: --minutes takes a whole number from 1 to 120, not \"$minutes\"" >&2
    exit 2
fi
[[ $seed =~ ^[0-9]+$ ]] || { echo "soak: --seed takes a whole number, not \"$seed\"" >&2; exit 2; }

if [ "$no_build" -eq 0 ]; then
    cmake --build "$build" -j2 --target vidkeep-cli vidkeep-standin vidkeep-soak-window >/dev/null
fi
cli=$build/vidkeep-cli
window_program=$build/bench/vidkeep-soak-window
stall_timeout=3
stand_in_stall=8
run_limit=300

work=$(mktemp -d "${TMPDIR:-/tmp}/vidkeep-soak.XXXXXX")
source "$root/scripts/standin.sh"
window_pid=""
loop_pid=""
sampler_pid=""
clean_up() {
    for pid in "$loop_pid" "$sampler_pid" "$window_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    stop_standin
    wait 2>/dev/null || true
    rm -rf "$work"
}

# --- The data set ---
expected=$work/data/clips
mkdir -p "$expected"
RANDOM=$seed
clip() {  # clip TOKEN: random bytes of 20 KiB to 600 KiB, the token first
    local size=$(((RANDOM * 32768 + RANDOM) % (580 * 1024) + 20 * 1024))
    { printf '%s\n' "$1"; head -c "$size" /dev/urandom; } >"$expected/$1.mp4"
}
user_videos=40
episodes=25
{
    clip soakS01
    printf '{"videos": [{"share": {"code": "soakV1", "before": "soak video"}, "aweme_id": "7190000000000000001",'
    printf ' "uri": "v0soak01", "desc": "soakS01 山间", "clip": "clips/soakS01.mp4"}],\n'
    printf ' "users": [{"share": {"code": "soakU1", "before": "soak user"}, "sec_uid": "MS4wLjABAAAAsoak-user",'
    printf ' "user_info": {"nickname": "soak用户", "signature": "", "follower_count": 1, "total_favorited": 2,'
    printf ' "aweme_count": %d}, "posts": [\n' "$user_videos"
    for n in $(seq -w 1 "$user_videos"); do
        clip "soakU$n"
        year=$((2019 + (10#$n - 1) / 12))
        month=$(((10#$n - 1) % 12 + 1))
        printf '  {"date": "%d-%02d-15", "desc": "soakU%s 第%s条", "clip": "clips/soakU%s.mp4"}%s\n' \
            "$year" "$month" "$n" "$n" "$n" "$([ "$n" = "$user_videos" ] || echo ,)"
    done
    printf ' ]}],\n "mixes": [{"share": {"code": "soakC1", "before": "soak collection"}, "mid": "7190000000000000099",'
    printf ' "mix_info": {"mix_name": "soak合集", "author": {"nickname": "soak作者"},'
    printf ' "statis": {"updated_to_episode": %d}}, "episodes": [\n' "$episodes"
    for n in $(seq -w 1 "$episodes"); do
        clip "soakC$n"
        printf '  {"desc": "soakC%s 片段", "clip": "clips/soakC%s.mp4"}%s\n' "$n" "$n" \
            "$([ "$n" = "$episodes" ] || echo ,)"
    done
    printf ' ]}]}\n'
} >"$work/data/soak.json"

# --- The stand-in with faults ---
start_standin --data "$work/data/soak.json" --faults "$rate" --seed "$seed" --stall-seconds "$stand_in_stall" || exit 1
standin_pid=$standin
export VIDKEEP_STALL_TIMEOUT=$stall_timeout
message() { sed -n "s/^# $1: //p" "$work/standin.txt"; }
declare -A messages=([single]="$(message single)" [user]="$(message user)" [collection]="$(message collection)")
declare -A token=([single]=soakS [user]=soakU [collection]=soakC)
declare -A count=([single]=1 [user]=$user_videos [collection]=$episodes)

start=$(date +%s)
deadline=$((start + minutes * 60))
results=$work/results  # one line per run: key=value pairs
findings=$work/findings
: >"$results"
: >"$findings"

# check FOLDER KIND OUTCOME REFUSED: compares what is saved below FOLDER with what was served;
# prints "files=N corrupt=N part=N lost=N". Lost: a file of its kind missing after a run that
# succeeded, beyond the REFUSED videos it gave up with a logged line.
check() {
    local folder=$1 kind=$2 outcome=$3 refused=$4 files=0 corrupt=0 part=0 lost=0 file name t present
    while IFS= read -r -d '' file; do
        files=$((files + 1))
        name=$(basename "$file")
        t=$(grep -o 'soak[SUC][0-9][0-9]' <<<"$name" | head -n 1 || true)
        if [ -z "$t" ] || ! cmp -s "$file" "$expected/$t.mp4"; then
            corrupt=$((corrupt + 1))
            echo "corrupt: $file" >>"$findings"
        fi
    done < <(find "$folder" -type f -name '*.mp4' -print0 2>/dev/null)
    part=$(find "$folder" -name '*.part' 2>/dev/null | wc -l)
    [ "$part" -eq 0 ] || find "$folder" -name '*.part' | sed 's/^/part left: /' >>"$findings"
    if [ "$outcome" = ok ]; then
        present=$(find "$folder" -type f -name "*${token[$kind]}[0-9][0-9]*.mp4" 2>/dev/null |
            grep -o "${token[$kind]}[0-9][0-9]" | sort -u | wc -l)
        if [ $((present + refused)) -lt "${count[$kind]}" ]; then
            lost=$((count[$kind] - refused - present))
            echo "lost: $kind run into $folder saved $present of ${count[$kind]}" >>"$findings"
        fi
    fi
    echo "files=$files corrupt=$corrupt part=$part lost=$lost"
}

# --- The window, in the background ---
window_base=$work/window
mkdir -p "$window_base"
mkfifo "$work/window.in"
VIDKEEP_BASE_DIR=$window_base VIDKEEP_JOBS=2 VIDKEEP_RETRIES=2 QT_QPA_PLATFORM=offscreen \
    "$window_program" --seed "$seed" "${messages[single]}" "${messages[user]}" "${messages[collection]}" \
    <"$work/window.in" >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
exec 7>"$work/window.in"

window_loop() {
    local round=0 line kind outcome checked
    while [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$window_pid" 2>/dev/null; do
        round=$((round + 1))
        echo go >&7
        until grep -q "^round $round " "$work/window.out"; do
            kill -0 "$window_pid" 2>/dev/null || return 0
            sleep 0.5
        done
        line=$(grep "^round $round " "$work/window.out")
        [[ $line == *hang* ]] && { echo "run=window kind=all outcome=hang" >>"$results"; return 0; }
        retries=$(sed 's/.*retries=\([0-9]*\).*/\1/' <<<"$line")
        for kind in single user collection; do
            outcome=$(sed "s/.* $kind=\([a-z]*\).*/\1/" <<<"$line")
            refused=$(sed "s/.* refused_$kind=\([0-9]*\).*/\1/" <<<"$line")
            checked=$(check "$window_base" "$kind" "$outcome" "$refused")
            echo "run=window kind=$kind outcome=$outcome retries=$retries refused=$refused $checked" >>"$results"
            retries=0
        done
        # Every other round starts from an empty folder; the others replace the files.
        [ $((round % 2)) -eq 0 ] && rm -rf "${window_base:?}"/*
    done
}
window_loop &
loop_pid=$!

# --- Sampling the long-lived processes ---
sampler() {
    local name pid
    while [ "$(date +%s)" -lt "$deadline" ]; do
        for name in standin window; do
            [ $name = standin ] && pid=$standin_pid || pid=$window_pid
            [ -r "/proc/$pid/status" ] || continue
            echo "$name $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status") $(ls "/proc/$pid/fd" 2>/dev/null | wc -l)"
        done >>"$work/samples"
        sleep 5
    done
}
sampler &
sampler_pid=$!

# --- The command line, in the foreground ---
echo "soak: $minutes minutes, faults $rate, seed $seed; work folder $work"
cli_run=0
while [ "$(date +%s)" -lt "$deadline" ]; do
    for kind in single user collection; do
        for options in "--jobs 4 --retries 2" ""; do
            [ "$(date +%s)" -lt "$deadline" ] || break 2
            cli_run=$((cli_run + 1))
            if [ $((cli_run % 2)) -eq 0 ]; then base=$work/cli-fresh; else base=$work/cli-reused; fi
            mkdir -p "$base"
            status=0
            # shellcheck disable=SC2086 # the options are words
            VIDKEEP_BASE_DIR=$base timeout --kill-after=10 "$run_limit" \
                "$cli" "$kind" "${messages[$kind]}" $options >"$work/cli.log" 2>&1 || status=$?
            case $status in
                0) outcome=ok ;;
                1) outcome=failed ;;
                124 | 137) outcome=hang ;;
                *) outcome=crash ;;
            esac
            if [ "$outcome" = hang ] || [ "$outcome" = crash ]; then
                { echo "$outcome: vidkeep-cli $kind $options (status $status):"; tail -n 5 "$work/cli.log"; } >>"$findings"
            fi
            retries=$(grep -c '秒后重试' "$work/cli.log" || true)
            refused=$(grep -c '下载失败：视频\[.*没有保存$' "$work/cli.log" || true)
            label=cli-default
            [ -n "$options" ] && label=cli-jobs4
            echo "run=$label kind=$kind outcome=$outcome retries=$retries refused=$refused $(check "$base" "$kind" "$outcome" "$refused")" >>"$results"
            [ "$base" = "$work/cli-fresh" ] && rm -rf "$base"
        done
    done
done

echo "soak: time is up; waiting for the window's round to end"
wait "$loop_pid" || true
loop_pid=""
echo quit >&7
exec 7>&-
window_status=0
for _ in $(seq 600); do kill -0 "$window_pid" 2>/dev/null || break; sleep 1; done
wait "$window_pid" || window_status=$?
window_pid=""
[ "$window_status" -eq 0 ] || echo "crash: the window driver ended with status $window_status" >>"$findings"
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
standin_alive=1
kill -0 "$standin_pid" 2>/dev/null || standin_alive=0
kill "$standin_pid" 2>/dev/null || true
standin_status=0
wait "$standin_pid" || standin_status=$?
standin=""
[ "$standin_alive" -eq 1 ] && [ "$standin_status" -eq 0 ] ||
    echo "crash: the stand-in ended early or with status $standin_status" >>"$findings"
end=$(date +%s)
sed -n 's/^vidkeep-soak-window: /window run not ok (stopped or failed, not a finding by itself): /p' "$work/window.err" >>"$findings"

# --- The report ---
sum() { awk -v key="$1" -v filter="$2" '$0 ~ filter { for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) s += kv[2] } } END { print s + 0 }' "$results"; }
runs_of() { grep -c "$1" "$results" || true; }
faults=$(sed -n 's/^# faults: //p' "$work/standin.txt")
corrupt=$(sum corrupt .)
parts=$(sum part .)
lost=$(sum lost .)
crashes=$(grep -c '^crash' "$findings" || true)
hangs=$(grep -c 'outcome=hang' "$results" || true)
verdict() { if [ "$1" -eq 0 ]; then echo met; else echo "NOT MET"; fi; }
trend() {  # trend NAME COLUMN: "peak P, first tenth F, last tenth L: flat|GROWING"
    awk -v name="$1" -v col="$2" '$1 == name { v[n++] = $col; if ($col > peak) peak = $col }
        END { if (n == 0) { print "no samples"; exit }
              k = int(n / 10); if (k < 1) k = 1
              for (i = 0; i < k; ++i) { f += v[i]; l += v[n - 1 - i] }
              f /= k; l /= k
              printf "peak %d, first tenth %.0f, last tenth %.0f (%d samples): %s\n", peak, f, l, n, (l <= f * 1.10 ? "flat" : "GROWING") }' \
        "$work/samples"
}
rss_standin=$(trend standin 2)
rss_window=$(trend window 2)
fd_standin=$(trend standin 3)
fd_window=$(trend window 3)
flat=0
for t in "$rss_standin" "$rss_window" "$fd_standin" "$fd_window"; do [[ $t == *": flat" ]] || flat=1; done

summary=$(
    echo "Soak of $(date -u +%Y-%m-%d) ($(uname -m), $(nproc) cores, $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')):" \
        "$(((end - start) / 60)) min $(((end - start) % 60)) s, faults $rate, seed $seed"
    echo
    echo "| runs | ok | failed (logged) | stopped |"
    echo "|---|---|---|---|"
    for label in cli-jobs4 cli-default window; do
        for kind in single user collection; do
            echo "| $label $kind | $(runs_of "run=$label kind=$kind outcome=ok") | $(runs_of "run=$label kind=$kind outcome=failed") | $(runs_of "run=$label kind=$kind outcome=stopped") |"
        done
    done
    echo
    echo "- faults met (stand-in): $faults"
    echo "- retries made (\"秒后重试\" lines): $(sum retries .)"
    echo "- videos given up with a logged line while the run went on: $(sum refused .)"
    echo "- files saved and compared: $(sum files .)"
    echo "- files corrupted: $corrupt; lost: $lost: $(verdict $((corrupt + lost)))"
    echo "- \`.part\` left after a run: $parts: $(verdict "$parts")"
    echo "- crashes: $crashes; hangs: $hangs; odd endings: $(runs_of 'outcome=odd'): $(verdict $((crashes + hangs)))"
    echo "- RSS in KiB, stand-in: $rss_standin"
    echo "- RSS in KiB, window: $rss_window"
    echo "- descriptors, stand-in: $fd_standin"
    echo "- descriptors, window: $fd_window"
    echo "- RSS and descriptors flat: $(verdict "$flat")"
)
echo
echo "$summary"
if [ -s "$findings" ]; then
    echo
    echo "Findings:"
    head -n 50 "$findings"
fi
[ -z "$report_file" ] || echo "$summary" >"$report_file"
[ $((corrupt + lost + parts + crashes + hangs + flat)) -eq 0 ]
