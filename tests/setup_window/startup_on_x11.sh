#!/usr/bin/env bash
# The start-up test on a real X server, where the splash reaches the screen through the
# window system's expose rather than at once:
#   startup_on_x11.sh plain TEST_BINARY     an X server with no window manager
#   startup_on_x11.sh slow-map TEST_BINARY  a window manager that maps each window 600 ms late
# Sends nothing over any network.
set -euo pipefail
mode=$1
binary=$2
for tool in Xvfb xdpyinfo /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/install-deps test)"; exit 77; }
done
if [ "$mode" = slow-map ] && ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "SKIPPED: python3-xlib is not installed (scripts/install-deps test)"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
here=$(dirname "$0")
source "$here/../support/ready.sh"
source "$here/../support/timed.sh"

start_x_server "$work" 1600x1000x24
if [ "$mode" = slow-map ]; then
    # Debian's own Python, which has python3-xlib.
    /usr/bin/python3 "$here/../support/slow_map_wm.py" 600 60 >"$work/wm.log" 2>&1 &
    pids+=($!)
    until_ready 30 $! "the window manager" grep -qs ready "$work/wm.log"
fi
start_lateness_watcher "$work"

monotonic() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }
# The splash's two seconds are timed inside the test, from its first expose to the main
# window's show; a run the machine starved is repeated.
startup_run() {
    local status=0
    TIMED_FROM=$(monotonic)
    QT_QPA_PLATFORM=xcb "$binary" --gtest_filter='Startup.ShowsTheSplash*' >"$work/test.log" 2>&1 || status=$?
    TIMED_TO=$(monotonic)
    cat "$work/test.log"
    [ "$status" -eq 0 ] && return 0
    # Only the bound on the splash's length is timing; any other failure is the program's.
    if grep -q 'splash_lasted' "$work/test.log" &&
        [ "$(grep -c 'Failure$' "$work/test.log")" -eq "$(grep -c 'splash_lasted' "$work/test.log")" ]; then
        TIMED_MISS="the main window's show $(sed -n 's/.*(splash_lasted).*actual: \([0-9]*\) vs.*/\1/p' "$work/test.log" | head -n 1) ms after the splash's first expose (bound 2000 to 2150 ms)"
    else
        fail "the start-up test failed (run $1)"
    fi
}
timed_runs 0.15 startup_run
