#!/usr/bin/env bash
# Measures vidkeep against curl over HTTPS on 127.0.0.1 and prints the eight figures of the
# README's "Performance" section with their targets.
#
# Everything is served by a private nginx instance (HTTP/1.1, TLS 1.3, keep-alive on) that this
# script starts in a temporary folder with a throwaway certificate and stops at its end: the
# short links, the web API's answers (static JSON files chosen by the query) and the bodies. The
# stand-in of the tests stays out of the measured path. Figures 6 and 7 reach the same nginx
# through bench/delay_proxy.py, a TCP relay that adds a one-way delay and a rate cap per
# connection (TLS passes through it untouched), as a distant server would. Figure 8 reaches it
# through another relay of the same script, which resets the big video's connection once.
#
#   bash bench/run.sh [--rounds N] [--latency-rounds N] [--piece-rounds N] [--delay MS] [--rate MB]
#                     [--cut-rate MB] [--only LIST] [--build DIR] [--no-build] [--smoke] [--keep] [--serve]
#
#   --rounds N   alternating rounds per figure 1 to 5 (default 11)
#   --latency-rounds N  rounds of figures 6 and 7, the four commands of each taking turns (default 5)
#   --piece-rounds N  rounds of figures 9 to 11, behind the same relay (default 1: a round of
#                figure 9 takes about three minutes, most of it curl over one connection)
#   --delay MS   one-way delay of the relay for figures 6, 7 and 9 to 11 (default 25: 50 ms round trips)
#   --rate MB    its cap per connection and direction, in MB/s of 10^6 bytes (default 4; 0: none)
#   --cut-rate MB  figure 8's cap on the big video's link, MB/s (default 100; 0: none)
#   --only LIST  only these figures, e.g. 1,3 or 6,7 (default 1,2,3,4,5,6,7,8,9,10,11)
#   --build DIR  build folder (default $VIDKEEP_BUILD_DIR or build/); configured with
#                VIDKEEP_BENCH=ON and built unless --no-build
#   --smoke      one round on small bodies: checks that the bench works, measures nothing
#   --keep       leave the temporary folder (nginx's access log shows connection reuse)
#   --serve      only serve: print the environment and share messages, then wait for Ctrl-C
set -euo pipefail
export LC_ALL=C.UTF-8 LC_NUMERIC=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
rounds=11
latency_rounds=5
piece_rounds=1
delay_ms=25
rate_mb=4
cut_rate_mb=100
only=,1,2,3,4,5,6,7,8,9,10,11,
do_build=1
smoke=0
keep=0
serve=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --latency-rounds) latency_rounds=$2; shift 2 ;;
    --piece-rounds) piece_rounds=$2; shift 2 ;;
    --delay) delay_ms=$2; shift 2 ;;
    --rate) rate_mb=$2; shift 2 ;;
    --cut-rate) cut_rate_mb=$2; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --smoke) smoke=1; shift ;;
    --keep) keep=1; shift ;;
    --serve) serve=1; shift ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
want() { [[ $only == *",$1,"* ]]; }
[ "$smoke" = 1 ] && rounds=1 latency_rounds=1 piece_rounds=1
case $rounds in ''|*[!0-9]*|0) echo "bench: --rounds needs a whole number above 0" >&2; exit 2 ;; esac
case $latency_rounds in ''|*[!0-9]*|0) echo "bench: --latency-rounds needs a whole number above 0" >&2; exit 2 ;; esac
case $piece_rounds in ''|*[!0-9]*|0) echo "bench: --piece-rounds needs a whole number above 0" >&2; exit 2 ;; esac
for value in "$delay_ms" "$rate_mb" "$cut_rate_mb"; do
  [[ $value =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "bench: --delay, --rate and --cut-rate need a number (0 or more)" >&2; exit 2; }
done
# Figures 9 to 11: one big video over several connections, and user runs meeting slow or refusing
# first addresses; all behind the delay relay.
pieces=0; { want 9 || want 10 || want 11; } && pieces=1
latency=0; { want 6 || want 7 || [ "$pieces" = 1 ]; } && latency=1
cutting=0; want 8 && cutting=1

# Body sizes and counts of the five figures; the smoke form keeps the shape with small bodies.
big_mib=1024; small_mib=2; user_count=500; mix_mib=100; mix_count=25
# Figures 6 and 7: a user whose videos are spread over the month windows, and a collection.
lat_kib=2048; lat_user_count=200; lat_mix_count=30
# Figure 9's video, and figures 10 and 11's user runs (videos of small_mib).
huge_mib=256; node_count=100
if [ "$smoke" = 1 ]; then
  big_mib=8; user_count=20; mix_mib=4; mix_count=12
  lat_kib=64; lat_user_count=6; lat_mix_count=12
  huge_mib=24; node_count=10
fi

if [ "$do_build" = 1 ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DVIDKEEP_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vidkeep-cli vidkeep-ui-bench
fi
cli=$build/vidkeep-cli
ui_bench=$build/bench/vidkeep-ui-bench
programs=("$cli"); want 5 && programs+=("$ui_bench")
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "bench: $program is missing (build with -DVIDKEEP_BENCH=ON)" >&2; exit 1; }
done
tools=(nginx curl openssl /usr/bin/time)
{ [ "$latency" = 1 ] || [ "$cutting" = 1 ]; } && tools+=(/usr/bin/python3)  # the delay proxy
# aria2c, the anchor of figure 9 (and beside figure 1): without it those lines are skipped.
aria2=0
if command -v aria2c >/dev/null; then aria2=1; elif want 9; then
  echo "bench: aria2c is missing (scripts/setup.sh installs it): its figures are skipped" >&2
fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2
    [ "$smoke" = 1 ] && exit 77  # the smoke test counts as skipped
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vidkeep-bench.XXXXXX")
nginx_pid=""
proxy_pid=""
cut_pid=""
node_pids=()
cleanup() {
  local pid
  for pid in "$proxy_pid" "$cut_pid" "${node_pids[@]}"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "bench: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers may run as another user: they must read what is served.
chmod 755 "$work"
mkdir -p "$work"/{www/bodies,www/api,nginx,out}

# How busy the machine is apart from this bench: the load average before it starts, and while it
# runs the CPU time of the user-space processes outside it (with the children they have waited
# for). Kernel threads are left out: writing back the bench's own files keeps them busy too.
load_start=$(cut -d' ' -f1 /proc/loadavg)
hz=$(getconf CLK_TCK)
others_busy() {  # in clock ticks
  local f line rest pid ppid sum=0 up
  local -A parent=() ticks=()
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue  # a process may end meanwhile
    pid=${line%% *}
    rest=${line##*) }  # after the command name, which may hold blanks
    read -r -a fields <<<"$rest"
    (( fields[6] & 0x200000 )) && continue  # PF_KTHREAD
    parent[$pid]=${fields[1]}
    ticks[$pid]=$((fields[11] + fields[12] + fields[13] + fields[14]))
  done
  for pid in "${!ticks[@]}"; do
    up=$pid
    while [ -n "$up" ] && [ "$up" != 1 ] && [ "$up" != 0 ] && [ "$up" != $$ ]; do up=${parent[$up]:-}; done
    [ "$up" = $$ ] || sum=$((sum + ticks[$pid]))
  done
  echo "$sum"
}

# --- Certificate: a throwaway self-signed one for 127.0.0.1, trusted through CURL_CA_BUNDLE.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=vidkeep-bench -addext subjectAltName=IP:127.0.0.1 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,digitalSignature \
  -keyout "$work/nginx/key.pem" -out "$work/ca.pem" 2>/dev/null

# --- Bodies: one file per size, served under every name that needs it.
make_body() { head -c "$(($2 * 1024))" /dev/urandom >"$work/www/bodies/$1"; }  # name KiB
# Only those the figures asked for use (the window's figure uses three); --serve serves them all.
needs() {  # figure... → whether any of them (or the window's, or --serve) is asked for
  local n
  if [ "$serve" = 1 ] || want 5; then return 0; fi
  for n in "$@"; do if want "$n"; then return 0; fi; done
  return 1
}
if needs 1 8; then make_body big.bin $((big_mib * 1024)); fi
if needs 2 3 10 11; then make_body small.bin $((small_mib * 1024)); fi
if needs 9; then make_body huge.bin $((huge_mib * 1024)); fi
if needs 4; then make_body mix.bin $((mix_mib * 1024)); fi
if [ "$latency" = 1 ]; then make_body latency.bin "$lat_kib"; fi
chmod -R a+rX "$work/www"

# --- nginx on a free port.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
start_nginx() {
  local port=$1 host=127.0.0.1:$1
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
    types { application/json json; video/mp4 mp4; }
    default_type application/octet-stream;
    log_format bench '\$connection \$connection_requests \$status \$body_bytes_sent "\$request_uri" \$msec \$request_time \$http_range';
    access_log $work/nginx/access.log bench;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    keepalive_timeout 120s;
    keepalive_requests 100000;
    output_buffers 2 256k;

    # The answers are chosen by the query, as the service's are.
    map \$arg_item_ids \$item_file {
        7300000000000000001 item-big.json;
        7300000000000000002 item-small.json;
        7300000000000000003 item-huge.json;
        default none;
    }
    map \$arg_video_id \$play_body {
        vbig big.mp4;
        vsmall small.mp4;
        vhuge huge.mp4;
        default none;
    }

    server {
        listen 127.0.0.1:$port ssl;
        server_name 127.0.0.1;
        ssl_certificate $work/ca.pem;
        ssl_certificate_key $work/nginx/key.pem;
        ssl_protocols TLSv1.3;
        root $work/www;

        # Short links: single video (following style), user and collection (location style).
        location = /sbig/ { return 302 https://$host/share/video/7300000000000000001/; }
        location = /ssmall/ { return 302 https://$host/share/video/7300000000000000002/; }
        location = /suser/ { return 302 https://$host/share/user/?sec_uid=$bench_sec_uid&u=1; }
        location = /smix/ { return 302 https://$host/share/mix/detail/$bench_mix_id/?schema_type=24; }
        # Those of figures 6 and 7, reached through the delay proxy: the address asked for.
        location = /slatuser/ { return 302 https://\$http_host/share/user/?sec_uid=$lat_sec_uid&u=1; }
        location = /slatmix/ { return 302 https://\$http_host/share/mix/detail/$lat_mix_id/?schema_type=24; }
        # Figures 9 to 11, also through the relay.
        location = /shuge/ { return 302 https://\$http_host/share/video/7300000000000000003/; }
        location ~ ^/snodes-([a-z]+)/\$ { return 302 https://\$http_host/share/user/?sec_uid=MS4wLjABAAAAnodes\$1&u=1; }
        location /share/ { default_type text/html; return 200 "<!DOCTYPE html><title>share</title>"; }

        location = /web/api/v2/aweme/iteminfo/ { try_files /api/\$item_file =404; }
        location = /web/api/v2/user/info/ { try_files /api/user-\$arg_sec_uid.json =404; }
        location = /web/api/v2/aweme/post/ {
            try_files /api/posts-\$arg_sec_uid-\$arg_min_cursor.json /api/posts-none.json;
        }
        location = /web/api/mix/detail/ { try_files /api/mix-\$arg_mix_id.json =404; }
        location = /web/api/mix/item/list/ {
            try_files /api/episodes-\$arg_mix_id-\$arg_cursor.json /api/episodes-none.json;
        }
        # To the address asked for: figure 8 asks through its relay.
        location = /aweme/v1/play/ { return 302 https://\$http_host/media/\$play_body; }

        location = /media/big.mp4 { try_files /bodies/big.bin =404; }
        location = /media/small.mp4 { try_files /bodies/small.bin =404; }
        location /media/u/ { try_files /bodies/small.bin =404; }
        location /media/c/ { try_files /bodies/mix.bin =404; }
        location /media/l/ { try_files /bodies/latency.bin =404; }
        location /media/m/ { try_files /bodies/latency.bin =404; }
        location = /media/huge.mp4 { try_files /bodies/huge.bin =404; }
        location /media/n/ { try_files /bodies/small.bin =404; }
    }
}
EOF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if curl -sf --cacert "$work/ca.pem" -o /dev/null "https://$host/share/"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}

# The user run asks for 59 month windows; all of figure 3's posts lie in the first (January
# 2018, UTC), figure 6's are spread over them.
export TZ=UTC
first_window=1514764800000
bench_sec_uid=MS4wLjABAAAAbench; bench_mix_id=7300000000000000100
lat_sec_uid=MS4wLjABAAAAlatency; lat_mix_id=7300000000000000200
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  port_free "$candidate" || continue
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "bench: nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
host=127.0.0.1:$port

# --- The delay proxy in front of it, for figures 6 and 7: its own free port, the same address
# 127.0.0.1, so the certificate still matches.
proxy_host=""
if [ "$latency" = 1 ]; then
  /usr/bin/python3 "$root/bench/delay_proxy.py" --target "$host" --delay-ms "$delay_ms" --rate-mb "$rate_mb" \
    --log "$work/proxy.log" >"$work/proxy.out" 2>"$work/proxy.err" &
  proxy_pid=$!
  for _ in $(seq 200); do
    proxy_port=$(awk '$1 == "listening" { print $2 }' "$work/proxy.out")
    if [ -n "$proxy_port" ]; then proxy_host=127.0.0.1:$proxy_port; break; fi
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$proxy_host" ] || { echo "bench: the delay proxy did not start:" >&2; cat "$work/proxy.err" >&2; exit 1; }
fi

# --- Figures 10 and 11's other nodes, each a process of bench/delay_proxy.py at the relay's
# distance: one that trickles at 50 KB/s, and two that refuse every request (403, 503), each
# behind a relay of its own with the delay.
start_node() {  # name, its arguments... → node_host, the node's 127.0.0.1:PORT
  local name=$1 pid node_port; shift
  node_host=""
  /usr/bin/python3 "$root/bench/delay_proxy.py" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  node_pids+=("$pid")
  for _ in $(seq 200); do
    node_port=$(awk '$1 == "listening" { print $2 }' "$work/$name.out")
    if [ -n "$node_port" ]; then node_host=127.0.0.1:$node_port; return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: the node $name did not start:" >&2; cat "$work/$name.err" >&2; exit 1
}
trickle_host=""; far403_host=""; far503_host=""
if want 10 || want 11; then
  start_node trickle --target "$host" --delay-ms "$delay_ms" --rate-mb 0.05; trickle_host=$node_host
  for status in 403 503; do
    start_node "refuse$status" --status "$status" --cert "$work/ca.pem" --key "$work/nginx/key.pem"
    start_node "far$status" --target "$node_host" --delay-ms "$delay_ms" --rate-mb "$rate_mb"
    printf -v "far${status}_host" %s "$node_host"
  done
fi

# --- Figure 8's relay: no delay, its rate cap, and one reset of the big video at 90 %, armed by
# creating $work/arm before a run.
cut_host=""
if [ "$cutting" = 1 ]; then
  /usr/bin/python3 "$root/bench/delay_proxy.py" --target "$host" --delay-ms 0 --rate-mb "$cut_rate_mb" \
    --reset-after $((big_mib * 1024 * 1024 / 10 * 9)) --arm-file "$work/arm" >"$work/cut.out" 2>"$work/cut.err" &
  cut_pid=$!
  for _ in $(seq 200); do
    cut_port=$(awk '$1 == "listening" { print $2 }' "$work/cut.out")
    if [ -n "$cut_port" ]; then cut_host=127.0.0.1:$cut_port; break; fi
    kill -0 "$cut_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$cut_host" ] || { echo "bench: the cutting relay did not start:" >&2; cat "$work/cut.err" >&2; exit 1; }
fi

# --- The web API's answers.
api=$work/www/api
item_json() {  # desc uri
  printf '{"status_code":0,"item_list":[{"desc":"%s","video":{"play_addr":{"uri":"%s"}}}]}' "$1" "$2"
}
list_json() {  # prefix first last desc-format [host] → aweme_list with a play address per element
  local prefix=$1 first=$2 last=$3 format=$4 at=${5:-$host} i sep=""
  printf '{"status_code":0,"aweme_list":['
  for ((i = first; i <= last; i++)); do
    printf '%s{"desc":"'"$format"'","video":{"play_addr":{"url_list":["https://%s/media/%s/%04d.mp4"]}}}' \
      "$sep" "$i" "$at" "$prefix" "$i"
    sep=,
  done
  printf ']}'
}
item_json "bench big video" vbig >"$api/item-big.json"
item_json "bench small video" vsmall >"$api/item-small.json"
item_json "bench huge video" vhuge >"$api/item-huge.json"
user_json() {  # sec_uid nickname count
  printf '{"user_info":{"nickname":"%s","signature":"bench","follower_count":1,"total_favorited":2,"aweme_count":%d}}' \
    "$2" "$3" >"$api/user-$1.json"
}
mix_json() {  # mix_id author count prefix [host]: the collection and its pages of 10 episodes
  local offset last
  printf '{"mix_info":{"statis":{"updated_to_episode":%d},"author":{"nickname":"%s"},"mix_name":"bench-mix"}}' \
    "$3" "$2" >"$api/mix-$1.json"
  for ((offset = 0; offset < $3; offset += 10)); do
    last=$((offset + 10 < $3 ? offset + 10 : $3))
    list_json "$4" "$((offset + 1))" "$last" "episode %04d" "${5:-$host}" >"$api/episodes-$1-$offset.json"
  done
}
user_json "$bench_sec_uid" bench-user "$user_count"
list_json u 1 "$user_count" "bench post %04d" >"$api/posts-$bench_sec_uid-$first_window.json"
printf '{"status_code":0,"aweme_list":[]}' >"$api/posts-none.json"
mix_json "$bench_mix_id" bench-author "$mix_count" c
printf '{"status_code":0,"aweme_list":[]}' >"$api/episodes-none.json"
# Figure 6's user: its videos spread over the 59 month windows (UTC) from 2 to 6 a window,
# every seventh window and those after the last video empty; figure 7's collection.
lat_windows=0
if [ "$latency" = 1 ]; then
  user_json "$lat_sec_uid" latency-user "$lat_user_count"
  next=1
  for ((w = 0; w < 59 && next <= lat_user_count; w++)); do
    ((w % 7 == 3)) && continue
    last=$((next + w % 5 + 1)); ((last > lat_user_count)) && last=$lat_user_count
    ((w == 58)) && last=$lat_user_count  # nothing left over
    list_json l "$next" "$last" "latency post %04d" "$proxy_host" \
      >"$api/posts-$lat_sec_uid-$(date -u -d "2018-01-01 +$w months" +%s)000.json"
    next=$((last + 1)); lat_windows=$((lat_windows + 1))
  done
  mix_json "$lat_mix_id" latency-author "$lat_mix_count" m "$proxy_host"
fi
# Figures 10 and 11: three users of node_count videos in the first window, each video listed at two
# addresses; the second is always the relay, the first the relay too (fast), the trickling node
# for every fifth video (slow), or a refusing node for every third, 403 and 503 in turn (refused).
nodes_json() {  # kind
  local i first sep=""
  printf '{"status_code":0,"aweme_list":['
  for ((i = 1; i <= node_count; i++)); do
    first=$proxy_host
    if [ "$1" = slow ] && ((i % 5 == 0)); then first=$trickle_host; fi
    if [ "$1" = refused ] && ((i % 3 == 0)); then
      first=$far403_host; ((i % 6 == 0)) && first=$far503_host
    fi
    printf '%s{"desc":"node post %04d","video":{"play_addr":{"url_list":["https://%s/media/n/%s-%04d.mp4","https://%s/media/n/%s-%04d.mp4"]}}}' \
      "$sep" "$i" "$first" "$1" "$i" "$proxy_host" "$1" "$i"
    sep=,
  done
  printf ']}'
}
if want 10 || want 11; then
  for kind in fast slow refused; do
    user_json "MS4wLjABAAAAnodes$kind" "nodes-$kind" "$node_count"
    nodes_json "$kind" >"$api/posts-MS4wLjABAAAAnodes$kind-$first_window.json"
  done
fi
chmod -R a+rX "$work/www"

export VIDKEEP_API_HOST=$host VIDKEEP_PLAY_HOST=$host VIDKEEP_SHARE_HOST=$host CURL_CA_BUNDLE=$work/ca.pem
message() { echo "bench share message https://$host/$1/ end"; }
latency_message() { echo "bench share message https://$proxy_host/$1/ end"; }
playback() { echo "https://$host/aweme/v1/play/?video_id=$1&ratio=1080p&line=0"; }

if [ "$serve" = 1 ]; then
  echo "export TZ=UTC VIDKEEP_API_HOST=$host VIDKEEP_PLAY_HOST=$host VIDKEEP_SHARE_HOST=$host CURL_CA_BUNDLE=$work/ca.pem"
  for code in sbig ssmall suser smix; do echo "$code: $(message "$code")"; done
  echo "playback: $(playback vbig) $(playback vsmall)"
  if [ -n "$proxy_host" ]; then
    echo "behind the delay proxy ($delay_ms ms one way, $rate_mb MB/s), with its host in the three settings:"
    for code in slatuser slatmix; do echo "$code: $(latency_message "$code")"; done
  fi
  echo "access log: $work/nginx/access.log; Ctrl-C ends"
  wait "$nginx_pid"
  exit 0
fi

# --- Measuring: wall time by the shell's clock, peak memory by /usr/bin/time, each command's
# files checked and removed outside the timed span.
# Every run writes below out, and vidkeep is started directly, as curl is (not through env).
out=$work/out
export VIDKEEP_BASE_DIR=$out
results=$work/results
mkdir -p "$results"
access_lines() { wc -l <"$work/nginx/access.log"; }

timed() {  # name, command... → appends "seconds peak-KiB" to $results/name
  local name=$1; shift
  local before after
  rm -rf "$out"; mkdir -p "$out"
  before=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/stdout" 2>"$work/stderr"; then
    echo "bench: $name failed:" >&2; cat "$work/stdout" "$work/stderr" >&2; exit 1
  fi
  after=$EPOCHREALTIME
  echo "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.6f", b - a }') $(tail -n1 "$work/rss")" >>"$results/$name"
}

expect_files() {  # count bytes-each: what the last command must have left in $out
  local found sizes
  found=$(find "$out" -type f -name '*.mp4' | wc -l)
  sizes=$(find "$out" -type f -name '*.mp4' -printf '%s\n' | sort -u)
  if [ "$found" != "$1" ] || [ "$sizes" != "$2" ] || grep -q '下载失败' "$work/stdout"; then
    echo "bench: expected $1 files of $2 bytes, found $found of sizes $sizes" >&2
    cat "$work/stdout" >&2; exit 1
  fi
}

curl_many() {  # prefix count [host] → one curl process for the same addresses, one connection
  local prefix=$1 count=$2 at=${3:-$host} i
  : >"$work/curl.cfg"
  for ((i = 1; i <= count; i++)); do
    printf 'url = "https://%s/media/%s/%04d.mp4"\noutput = "%s/%04d.mp4"\n' "$at" "$prefix" "$i" "$out" "$i" \
      >>"$work/curl.cfg"
  done
}

# How many connections the requests of the last command used, from nginx's access log.
connections_since() { tail -n "+$(($1 + 1))" "$work/nginx/access.log" | awk '{ c[$1] = 1; n++ } END { printf "%d requests over %d connection(s)", n, length(c) }'; }

big=$((big_mib * 1024 * 1024)); small=$((small_mib * 1024 * 1024)); mix=$((mix_mib * 1024 * 1024))
echo "bench: nginx on $host, $rounds round(s), load $load_start at start" >&2
steal() { awk '/^cpu / { print $9 }' /proc/stat; }  # what the host took from this VM, in ticks
others_start=$(others_busy); steal_start=$(steal); clock_start=$EPOCHREALTIME

declare -A reuse
for ((r = 1; r <= rounds; r++)); do
  echo "bench: round $r of $rounds" >&2
  # (1) and (2): one video, vidkeep first in odd rounds and curl first in even ones.
  for size in big small; do
    bytes=$big; [ "$size" = small ] && bytes=$small
    { [ "$size" = big ] && want 1; } || { [ "$size" = small ] && want 2; } || continue
    for turn in 1 2; do
      if (( (r + turn) % 2 == 0 )); then
        mark=$(access_lines)
        timed "single-$size-vidkeep" "$cli" single "$(message "s$size")"
        expect_files 1 "$bytes"
        reuse[single-$size]=$(connections_since "$mark")
      else
        timed "single-$size-curl" curl -sS -L --cacert "$work/ca.pem" -o "$out/curl.mp4" "$(playback "v$size")"
        expect_files 1 "$bytes"
      fi
    done
    # The floor for the big body: curl keeping no file at all, so only the server, TLS and the
    # network stack take time. It runs after the other two in every round.
    if [ "$size" = big ]; then
      timed single-big-floor curl -sS -L --cacert "$work/ca.pem" -o /dev/null "$(playback vbig)"
      # The durable anchor: curl, then its file and folder flushed to the device (sync FILE
      # calls fsync on each), which is what vidkeep promises and plain curl does not.
      timed single-big-durable bash -c 'curl -sS -L --cacert "$1" -o "$2/curl.mp4" "$3" && sync "$2/curl.mp4" "$2"' \
        _ "$work/ca.pem" "$out" "$(playback vbig)"
      expect_files 1 "$bytes"
      # Beside it, printed only: the same over four connections, and aria2c -x4 -s4 on the
      # playback address (on loopback the CPU is what limits them all).
      timed single-big-pieces "$cli" single --connections 4 "$(message sbig)"
      expect_files 1 "$bytes"
      if [ "$aria2" = 1 ]; then
        timed single-big-aria2 aria2c -q -x4 -s4 --ca-certificate="$work/ca.pem" --file-allocation=none \
          --allow-overwrite=true --auto-file-renaming=false -d "$out" -o aria2.mp4 "$(playback vbig)"
        expect_files 1 "$bytes"
      fi
    fi
  done
  # (3) the user run against one curl process fetching the same addresses.
  curl_many u "$user_count"
  want 3 && for turn in 1 2; do
    if (( (r + turn) % 2 == 0 )); then
      mark=$(access_lines)
      timed user-vidkeep "$cli" user "$(message suser)"
      expect_files "$user_count" "$small"
      reuse[user-vidkeep]=$(connections_since "$mark")
    else
      mark=$(access_lines)
      timed user-curl curl -sS -L --cacert "$work/ca.pem" -K "$work/curl.cfg"
      expect_files "$user_count" "$small"
      reuse[user-curl]=$(connections_since "$mark")
    fi
  done
  # (8) the big video through the cutting relay, uncut and cut once at 90 %, with one retry;
  # the bytes nginx sent for it, from its access log.
  want 8 && for turn in 1 2; do
    kind=uncut; (( (r + turn) % 2 == 0 )) && kind=cut
    rm -f "$work/arm"; [ "$kind" = cut ] && : >"$work/arm"
    mark=$(access_lines)
    VIDKEEP_PLAY_HOST=$cut_host timed "cut-$kind" "$cli" single --retries 1 "$(message sbig)"
    expect_files 1 "$big"
    cmp -s "$work/www/bodies/big.bin" "$(find "$out" -type f -name '*.mp4')" ||
      { echo "bench: figure 8's $kind video differs from the one served" >&2; exit 1; }
    if [ "$kind" = cut ] && { [ -e "$work/arm" ] || ! grep -q '处继续' "$work/stdout"; }; then
      echo "bench: figure 8's cut run was not cut and resumed:" >&2; cat "$work/stdout" >&2; exit 1
    fi
    tail -n "+$((mark + 1))" "$work/nginx/access.log" |
      awk '$5 == "\"/media/big.mp4\"" { n += $4 } END { print n + 0 }' >>"$results/cut-bytes-$kind"
  done
  # (4) the collection run: memory, with curl's time for the same addresses beside it.
  curl_many c "$mix_count"
  want 4 && for turn in 1 2; do
    if (( (r + turn) % 2 == 0 )); then
      timed mix-vidkeep "$cli" collection "$(message smix)"
      expect_files "$mix_count" "$mix"
    else
      timed mix-curl curl -sS -L --cacert "$work/ca.pem" -K "$work/curl.cfg"
      expect_files "$mix_count" "$mix"
    fi
  done
done
rm -rf "$out"

# (6) and (7): the user and collection runs behind the delay proxy, each against curl fetching
# the same addresses one after another and eight at a time. The four commands take turns going
# first. vidkeep-cli reaches nginx through the proxy for everything (the three host settings).
declare -A latency_reuse
jobs_flag=1
latency_run() {  # kind which: one timed command of figure 6 (user) or 7 (mix)
  local kind=$1 which=$2 mode=user code=slatuser prefix=l count=$lat_user_count mark
  if [ "$kind" = mix ]; then mode=collection code=slatmix prefix=m count=$lat_mix_count; fi
  curl_many "$prefix" "$count" "$proxy_host"
  mark=$(access_lines)
  case $which in
    vidkeep-1) timed "latency-$kind-$which" "$cli" "$mode" "$(latency_message "$code")" ;;
    vidkeep-8) timed "latency-$kind-$which" "$cli" "$mode" --jobs 8 "$(latency_message "$code")" ;;
    curl-1) timed "latency-$kind-$which" curl -sS --cacert "$work/ca.pem" -K "$work/curl.cfg" ;;
    curl-8) timed "latency-$kind-$which" curl -sS -Z --parallel-max 8 --cacert "$work/ca.pem" -K "$work/curl.cfg" ;;
  esac
  expect_files "$count" $((lat_kib * 1024))
  latency_reuse[$kind-$which]=$(connections_since "$mark")
}
if [ "$latency" = 1 ]; then
  export VIDKEEP_API_HOST=$proxy_host VIDKEEP_PLAY_HOST=$proxy_host VIDKEEP_SHARE_HOST=$proxy_host
  # The proxy must delay: a request on a new connection takes three round trips (TCP, TLS 1.3,
  # the request itself).
  proxy_check=$(curl -sS --cacert "$work/ca.pem" -o /dev/null -w '%{time_total}' "https://$proxy_host/share/" |
    awk '{ printf "%.1f", $1 * 1000 }')
  if awk -v t="$proxy_check" -v d="$delay_ms" 'BEGIN { exit !(t < 5 * d) }'; then
    echo "bench: one request through the delay proxy took $proxy_check ms, under 2.5 round trips of $delay_ms ms each way" >&2
    exit 1
  fi
  # --jobs may be missing (an older vidkeep-cli refuses it as a usage error): then its figures are skipped.
  if ! "$cli" user --jobs 8 --help >/dev/null 2>&1; then
    jobs_flag=0
    echo "bench: vidkeep-cli has no --jobs: its figures are skipped" >&2
  fi
  latency_order=(vidkeep-1 vidkeep-8 curl-1 curl-8)
  for ((r = 1; r <= latency_rounds; r++)); do
    echo "bench: behind the delay proxy, round $r of $latency_rounds" >&2
    for kind in user mix; do
      { [ "$kind" = user ] && want 6; } || { [ "$kind" = mix ] && want 7; } || continue
      for ((k = 0; k < 4; k++)); do
        which=${latency_order[(r - 1 + k) % 4]}
        [ "$which" = vidkeep-8 ] && [ "$jobs_flag" = 0 ] && continue
        latency_run "$kind" "$which"
      done
    done
  done
  rm -rf "$out"
  export VIDKEEP_API_HOST=$host VIDKEEP_PLAY_HOST=$host VIDKEEP_SHARE_HOST=$host
fi

# (9) to (11) behind the same relay. 9: one video of huge_mib over 4 and 8 connections, against
# curl over one and aria2c over as many, on the same playback address; the bytes nginx sent for it
# from its access log. 10 and 11: the user runs of the three node lists.
huge=$((huge_mib * 1024 * 1024))
huge_bytes_since() { tail -n "+$(($1 + 1))" "$work/nginx/access.log" | awk '$5 == "\"/media/huge.mp4\"" { n += $4 } END { print n + 0 }'; }
# What the relay gave the clients over the connections it accepted since then (an epoch time):
# what they received. A connection of an earlier command may end, and be logged, later.
received_since() { sleep 0.5; awk -v t="$1" '$2 >= t { n += $1 } END { print n + 0 }' "$work/proxy.log" 2>/dev/null || echo 0; }
pieces_run() {  # which
  local mark relay_mark
  mark=$(access_lines); relay_mark=$EPOCHREALTIME
  case $1 in
    vidkeep-4|vidkeep-8)
      timed "pieces-$1" "$cli" single --connections "${1#vidkeep-}" "$(latency_message shuge)" ;;
    aria2-4|aria2-8)
      timed "pieces-$1" aria2c -q -x"${1#aria2-}" -s"${1#aria2-}" --ca-certificate="$work/ca.pem" \
        --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d "$out" -o aria2.mp4 \
        "https://$proxy_host/aweme/v1/play/?video_id=vhuge&ratio=1080p&line=0" ;;
    curl) timed pieces-curl curl -sS -L --cacert "$work/ca.pem" -o "$out/curl.mp4" \
            "https://$proxy_host/aweme/v1/play/?video_id=vhuge&ratio=1080p&line=0" ;;
  esac
  expect_files 1 "$huge"
  cmp -s "$work/www/bodies/huge.bin" "$(find "$out" -type f -name '*.mp4')" ||
    { echo "bench: figure 9's video of $1 differs from the one served" >&2; exit 1; }
  received_since "$relay_mark" >>"$results/pieces-bytes-$1"
  huge_bytes_since "$mark" >>"$results/pieces-sent-$1"
}
nodes_run() {  # kind: a user run of its node list, --jobs 8 --retries 2
  timed "nodes-$1" "$cli" user --jobs 8 --retries 2 "$(latency_message "snodes-$1")"
  expect_files "$node_count" "$small"
  grep -c '秒后\|改用' "$work/stdout" >>"$results/nodes-lines-$1" || true
}
stuck_curl=""
if [ "$pieces" = 1 ]; then
  export VIDKEEP_API_HOST=$proxy_host VIDKEEP_PLAY_HOST=$proxy_host VIDKEEP_SHARE_HOST=$proxy_host
  piece_order=(vidkeep-4 aria2-4 curl vidkeep-8 aria2-8)
  node_order=(fast slow refused)
  for ((r = 1; r <= piece_rounds; r++)); do
    echo "bench: figures 9 to 11 behind the relay, round $r of $piece_rounds" >&2
    if want 9; then
      for ((k = 0; k < ${#piece_order[@]}; k++)); do
        which=${piece_order[(r - 1 + k) % ${#piece_order[@]}]}
        [[ $which == aria2-* ]] && [ "$aria2" = 0 ] && continue
        pieces_run "$which"
      done
    fi
    if want 10 || want 11; then
      for ((k = 0; k < 3; k++)); do
        kind=${node_order[(r - 1 + k) % 3]}
        { [ "$kind" = slow ] && ! want 10; } || { [ "$kind" = refused ] && ! want 11; } || nodes_run "$kind"
      done
    fi
  done
  # curl -Z on the slow list's first addresses, once, given at most a minute: it waits for the
  # trickling node.
  if want 10 && [ "$smoke" = 0 ]; then
    : >"$work/curl.cfg"
    for ((i = 1; i <= node_count; i++)); do
      at=$proxy_host; ((i % 5 == 0)) && at=$trickle_host
      printf 'url = "https://%s/media/n/slow-%04d.mp4"\noutput = "%s/%04d.mp4"\n' "$at" "$i" "$out" "$i" >>"$work/curl.cfg"
    done
    rm -rf "$out"; mkdir -p "$out"
    before=$EPOCHREALTIME
    if timeout 60 curl -sS -Z --parallel-max 8 --cacert "$work/ca.pem" -K "$work/curl.cfg" >/dev/null 2>&1; then
      stuck_curl=$(awk -v a="$before" -v b="$EPOCHREALTIME" 'BEGIN { printf "done in %.1f s", b - a }')
    else
      stuck_curl="still fetching after 60 s ($(find "$out" -type f | wc -l) files begun), stopped"
    fi
  fi
  rm -rf "$out"
  export VIDKEEP_API_HOST=$host VIDKEEP_PLAY_HOST=$host VIDKEEP_SHARE_HOST=$host
fi

# (5) the window, offscreen: appending at 1 000, 10 000 and 100 000 lines, and the longest gap of
# the event loop while the three tabs download at once (the user tab's log holding 100 000
# lines already).
if want 5; then
  echo "bench: the window" >&2
  mkdir -p "$out"
  QT_QPA_PLATFORM=offscreen "$ui_bench" --rounds "$rounds" \
    "$(message sbig)" "$(message suser)" "$(message smix)" >"$results/ui" 2>"$work/ui.err" ||
    { echo "bench: the window bench failed:" >&2; cat "$results/ui" "$work/ui.err" >&2; exit 1; }
  rm -rf "$out"
fi
per_second() { awk -v t="$1" -v a="$clock_start" -v b="$EPOCHREALTIME" -v hz="$hz" 'BEGIN { x = t / hz / (b - a); printf "%.2f", x < 0 ? 0 : x }'; }
others=$(per_second $(($(others_busy) - others_start)))
stolen=$(per_second $(($(steal) - steal_start)))

# --- Figures.
median() {  # file column
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { sort -g -k "$2,$2" "$1" | tail -n1 | awk -v c="$2" '{ print $c }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "met" : "NOT MET" }'; }
ui_value() { awk -v k="$1" '$1 == k { print $2 }' "$results/ui"; }

minimum() { sort -g -k "$2,$2" "$1" | head -n1 | awk -v c="$2" '{ print $c }'; }
spread() { printf '%s (%s to %s)' "$(ms "$(median "$1" 1)")" "$(ms "$(minimum "$1" 1)")" "$(ms "$(maximum "$1" 1)")"; }
rss_limit=$((16 * 1024))

figure_wall() {  # number title name target
  local v c r
  v=$(median "$results/$3-vidkeep" 1); c=$(median "$results/$3-curl" 1); r=$(ratio "$v" "$c")
  printf '(%s) %s\n    vidkeep %s, curl %s\n    %s x curl (target <= %s x): %s\n' "$1" "$2" \
    "$(spread "$results/$3-vidkeep")" "$(spread "$results/$3-curl")" "$r" "$4" "$(verdict "$r" "$4")"
}
figure_rss() {  # name
  local high
  high=$(maximum "$results/$1-vidkeep" 2)
  printf '    peak memory: vidkeep %s (highest %s: target <= 16 MiB, %s), curl %s\n' \
    "$(mib "$(median "$results/$1-vidkeep" 2)")" "$(mib "$high")" "$(verdict "$high" "$rss_limit")" \
    "$(mib "$(median "$results/$1-curl" 2)")"
}

echo
echo "vidkeep performance, medians of $rounds round(s); TLS 1.3 over loopback to nginx (HTTP/1.1, keep-alive)"
echo "load average $load_start at start; while it ran, other processes kept $others cores busy on average$(
  awk -v a="$load_start" -v b="$others" 'BEGIN { if (a >= 1.5 || b >= 0.25) print " (busy: figures less reliable)" }'),"
echo "and the host took $stolen of the VM's cores (steal time)"
[ "$smoke" = 1 ] && echo "smoke form: small bodies, one round; the figures mean nothing"
echo
if want 1; then
  figure_wall 1 "single video of $big_mib MiB: vidkeep-cli single vs curl -L -o" single-big 1.0
  durable=$(median "$results/single-big-durable" 1)
  r=$(ratio "$(median "$results/single-big-vidkeep" 1)" "$durable")
  printf '    curl, then fsync of its file and folder: %s; vidkeep %s x that (target <= 0.8 x): %s\n' \
    "$(spread "$results/single-big-durable")" "$r" "$(verdict "$r" 0.8)"
  figure_rss single-big
  echo "    vidkeep's connections: ${reuse[single-big]}"
  floor=$(median "$results/single-big-floor" 1)
  printf '    curl keeping no file (-o /dev/null): %s, %s x curl: the floor the server and TLS leave here\n' \
    "$(spread "$results/single-big-floor")" "$(ratio "$floor" "$(median "$results/single-big-curl" 1)")"
fi
if want 1; then
  printf '    for comparison: vidkeep-cli single --connections 4 %s (%s x curl)' "$(spread "$results/single-big-pieces")" \
    "$(ratio "$(median "$results/single-big-pieces" 1)" "$(median "$results/single-big-curl" 1)")"
  if [ "$aria2" = 1 ]; then
    printf '; aria2c -x4 -s4 %s (%s x curl)' "$(spread "$results/single-big-aria2")" \
      "$(ratio "$(median "$results/single-big-aria2" 1)" "$(median "$results/single-big-curl" 1)")"
  fi
  printf '\n'
fi
if want 2; then
  figure_wall 2 "single video of $small_mib MiB" single-small 1.2
  figure_rss single-small
fi
if want 3; then
  figure_wall 3 "user run, $user_count videos of $small_mib MiB, vs one curl process for the same addresses" user 1.1
  figure_rss user
  echo "    connections: vidkeep ${reuse[user-vidkeep]}, curl ${reuse[user-curl]}"
fi
if want 4; then
  echo "(4) collection run, $mix_count videos of $mix_mib MiB"
  figure_rss mix
  echo "    wall: vidkeep $(spread "$results/mix-vidkeep"), curl $(spread "$results/mix-curl")"
fi
rss_max=0
for f in "$results"/*-vidkeep; do
  [ -e "$f" ] || continue  # --only 5 times no vidkeep-cli run
  m=$(maximum "$f" 2); [ "$m" -gt "$rss_max" ] && rss_max=$m
done
if [ "$rss_max" -gt 0 ]; then
  printf 'peak memory of vidkeep-cli over all its runs: %s (target <= 16 MiB, flat in body size): %s\n' \
    "$(mib "$rss_max")" "$(verdict "$rss_max" "$rss_limit")"
fi
if want 5; then
  a1=$(ui_value append-1000); a100=$(ui_value append-100000)
  echo "(5) the window: one log line appended and shown, at 1 000 lines $a1 us, 10 000 lines $(ui_value append-10000) us, 100 000 lines $a100 us"
  echo "    100 000 vs 1 000 lines: $(ratio "$a100" "$a1") x (target: flat, <= 2 x): $(verdict "$(ratio "$a100" "$a1")" 2)"
  echo "    longest event-loop stall, three tabs downloading at once: $(ui_value stall-max) ms, median of the rounds' longest $(ui_value stall-median) ms (target <= 50 ms): $(verdict "$(ui_value stall-max)" 50)"
  if [ -n "$(ui_value stall-idle)" ]; then echo "    (with nothing running: $(ui_value stall-idle) ms)"; fi
fi

if want 8; then
  cut_text="capped at $cut_rate_mb MB/s"
  awk -v c="$cut_rate_mb" 'BEGIN { exit !(c == 0) }' && cut_text="without a rate cap"
  echo "(8) one video of $big_mib MiB through a relay $cut_text, its connection reset once at 90 %,"
  echo "    vidkeep-cli single --retries 1 (the retry waits 1 s), against the same download uncut"
  uncut=$(median "$results/cut-uncut" 1); cut=$(median "$results/cut-cut" 1)
  cut_bytes=$(median "$results/cut-bytes-cut" 1)
  printf '    uncut: %s, bytes sent %s (%s x the file)\n' "$(spread "$results/cut-uncut")" \
    "$(median "$results/cut-bytes-uncut" 1)" "$(ratio "$(median "$results/cut-bytes-uncut" 1)" "$big")"
  printf '    cut:   %s, bytes sent %s (%s x the file)\n' "$(spread "$results/cut-cut")" "$cut_bytes" \
    "$(ratio "$cut_bytes" "$big")"
  printf '    bytes: %s x the file (target <= 1.1 x): %s\n' "$(ratio "$cut_bytes" "$big")" \
    "$(verdict "$(ratio "$cut_bytes" "$big")" 1.1)"
  printf '    time: %s x uncut (target <= 1.2 x): %s\n' "$(ratio "$cut" "$uncut")" "$(verdict "$(ratio "$cut" "$uncut")" 1.2)"
fi

# (6) and (7).
figure_latency() {  # number kind title
  local f=$results/latency-$2 v1 v8 c1 c8 high r
  echo "($1) $3"
  v1=$(median "$f-vidkeep-1" 1); c1=$(median "$f-curl-1" 1); c8=$(median "$f-curl-8" 1)
  printf '    vidkeep-cli, 1 job:             %s, peak memory %s\n' "$(spread "$f-vidkeep-1")" "$(mib "$(maximum "$f-vidkeep-1" 2)")"
  if [ "$jobs_flag" = 1 ]; then
    v8=$(median "$f-vidkeep-8" 1); high=$(maximum "$f-vidkeep-8" 2)
    printf '    vidkeep-cli --jobs 8:           %s, peak memory %s\n' "$(spread "$f-vidkeep-8")" "$(mib "$high")"
  else
    echo "    vidkeep-cli --jobs 8:           skipped (vidkeep-cli has no --jobs)"
  fi
  printf '    curl -K, one after another:     %s\n' "$(spread "$f-curl-1")"
  printf '    curl -Z --parallel-max 8:       %s\n' "$(spread "$f-curl-8")"
  printf '    1 job: %s x curl one after another (for comparison)\n' "$(ratio "$v1" "$c1")"
  if [ "$jobs_flag" = 1 ]; then
    r=$(ratio "$v8" "$c8")
    printf '    --jobs 8: %s x curl -Z --parallel-max 8 (target <= 1.1 x): %s\n' "$r" "$(verdict "$r" 1.1)"
    r=$(ratio "$v8" "$v1")
    printf '    --jobs 8: %s x its own 1-job run (target <= 0.2 x): %s\n' "$r" "$(verdict "$r" 0.2)"
    printf '    --jobs 8: highest peak memory %s (target <= 24 MiB): %s\n' "$(mib "$high")" \
      "$(verdict "$high" $((24 * 1024)))"
  fi
  printf '    connections (last round): vidkeep 1 job %s; ' "${latency_reuse[$2-vidkeep-1]}"
  if [ "$jobs_flag" = 1 ]; then printf -- '--jobs 8 %s; ' "${latency_reuse[$2-vidkeep-8]}"; fi
  printf 'curl %s; curl -Z %s\n' "${latency_reuse[$2-curl-1]}" "${latency_reuse[$2-curl-8]}"
}
if [ "$latency" = 1 ]; then
  cap_text="rate cap $rate_mb MB/s per connection and direction"
  awk -v c="$rate_mb" 'BEGIN { exit !(c == 0) }' && cap_text="no rate cap"
  echo
  echo "Figures 6 and 7: through bench/delay_proxy.py, $delay_ms ms one way ($(awk -v d="$delay_ms" 'BEGIN { print 2 * d }') ms round trips),"
  echo "$cap_text; medians of $latency_rounds round(s), the four commands taking turns;"
  echo "a request on a new connection took $proxy_check ms through it (three round trips and the TLS handshake's work)"
  [ "$jobs_flag" = 1 ] || echo "vidkeep-cli has no --jobs: the figures of --jobs 8 are skipped"
  if want 6; then
    figure_latency 6 user "user run, $lat_user_count videos of $lat_kib KiB in $lat_windows of 59 month windows, 59 posts queries"
  fi
  if want 7; then
    figure_latency 7 mix "collection run, $lat_mix_count episodes of $lat_kib KiB, $(((lat_mix_count + 9) / 10)) episodes queries"
  fi
fi

# (9) to (11).
if [ "$pieces" = 1 ]; then
  echo
  echo "Figures 9 to 11: through bench/delay_proxy.py, $delay_ms ms one way, $cap_text; medians of $piece_rounds round(s)"
fi
if want 9; then
  echo "(9) one video of $huge_mib MiB, vidkeep-cli single --connections N vs curl -L and aria2c -xN -sN on the playback address"
  c=$(median "$results/pieces-curl" 1)
  printf '    curl, one connection:  %s, peak memory %s\n' "$(spread "$results/pieces-curl")" "$(mib "$(maximum "$results/pieces-curl" 2)")"
  for n in 4 8; do
    v=$(median "$results/pieces-vidkeep-$n" 1); high=$(maximum "$results/pieces-vidkeep-$n" 2)
    b=$(ratio "$(maximum "$results/pieces-bytes-vidkeep-$n" 1)" "$huge")
    printf '    vidkeep, %d connections: %s, peak memory %s, bytes received %s x the file (nginx sent %s x)\n' "$n" \
      "$(spread "$results/pieces-vidkeep-$n")" "$(mib "$high")" "$b" \
      "$(ratio "$(maximum "$results/pieces-sent-vidkeep-$n" 1)" "$huge")"
    printf '      %s x curl (target <= 0.3 x): %s\n' "$(ratio "$v" "$c")" "$(verdict "$(ratio "$v" "$c")" 0.3)"
    if [ "$aria2" = 1 ]; then
      a=$(median "$results/pieces-aria2-$n" 1)
      printf '      aria2c -x%d -s%d: %s, peak memory %s, bytes received %s x the file (nginx sent %s x)\n' "$n" "$n" \
        "$(spread "$results/pieces-aria2-$n")" "$(mib "$(maximum "$results/pieces-aria2-$n" 2)")" \
        "$(ratio "$(maximum "$results/pieces-bytes-aria2-$n" 1)" "$huge")" \
        "$(ratio "$(maximum "$results/pieces-sent-aria2-$n" 1)" "$huge")"
      printf '      %s x aria2c (target <= 1.0 x): %s\n' "$(ratio "$v" "$a")" "$(verdict "$(ratio "$v" "$a")" 1.0)"
    fi
    printf '      bytes (target <= 1.02 x): %s; peak memory (target <= 24 MiB): %s\n' "$(verdict "$b" 1.02)" \
      "$(verdict "$high" $((24 * 1024)))"
  done
fi
if want 10 || want 11; then
  f=$(median "$results/nodes-fast" 1)
  printf '(10, 11) user runs of %d videos of %d MiB, --jobs 8 --retries 2, each listed at two addresses\n' "$node_count" "$small_mib"
  printf '    every first address fast: %s\n' "$(spread "$results/nodes-fast")"
fi
if want 10; then
  s10=$(median "$results/nodes-slow" 1)
  printf '(10) every fifth first address a node at 50 KB/s: %s, %s retry or switch lines\n' "$(spread "$results/nodes-slow")" \
    "$(maximum "$results/nodes-lines-slow" 1)"
  printf '    %s x the fast run (target <= 1.3 x): %s\n' "$(ratio "$s10" "$f")" "$(verdict "$(ratio "$s10" "$f")" 1.3)"
  [ -n "$stuck_curl" ] && echo "    curl -Z --parallel-max 8 on the first addresses: $stuck_curl"
fi
if want 11; then
  s11=$(median "$results/nodes-refused" 1)
  printf '(11) every third first address answering 403 or 503: %s, every video saved, %s switch lines\n' \
    "$(spread "$results/nodes-refused")" "$(maximum "$results/nodes-lines-refused" 1)"
  printf '    %s x the fast run (target <= 1.1 x): %s\n' "$(ratio "$s11" "$f")" "$(verdict "$(ratio "$s11" "$f")" 1.1)"
fi
