# Sourced by scripts that run the window against the stand-in for the service.
# Needs $build (the build folder) and $work (a temporary folder the caller removes).
#   start_standin [ARGS]  starts vidkeep-standin on a free port of 127.0.0.1, with ARGS, and
#                   exports the settings it prints (VIDKEEP_*_HOST, CURL_CA_BUNDLE); returns 1
#                   if it did not start
#   stop_standin    stops it again (safe to call when it never started)
# Sourcing it also arranges that the stand-in is stopped and $work removed when the script ends.

standin=""

start_standin() {
    "$build/vidkeep-standin" --port 0 "$@" >"$work/standin.txt" 2>"$work/standin.log" &
    standin=$!
    # It prints its environment once it listens; the CA line comes last.
    for _ in $(seq 300); do
        grep -q '^export CURL_CA_BUNDLE=' "$work/standin.txt" && break
        kill -0 "$standin" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^export CURL_CA_BUNDLE=' "$work/standin.txt"; then
        echo "vidkeep-standin did not start" >&2
        cat "$work/standin.log" >&2
        return 1
    fi
    eval "$(grep '^export ' "$work/standin.txt")"
}

stop_standin() {
    if [ -n "$standin" ]; then
        kill "$standin" 2>/dev/null || true
        wait "$standin" 2>/dev/null || true
        standin=""
    fi
}

clean_up() {
    stop_standin
    rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
