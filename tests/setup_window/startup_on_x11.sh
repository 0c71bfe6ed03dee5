#!/usr/bin/env bash
# The start-up test on a real X server, where the splash reaches the screen through the
# window system's expose rather than at once:
#   startup_on_x11.sh plain TEST_BINARY     an X server with no window manager
#   startup_on_x11.sh slow-map TEST_BINARY  a window manager that maps each window 600 ms late
# Sends nothing over any network.
set -euo pipefail
mode=$1
binary=$2
for tool in Xvfb /usr/bin/python3; do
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

# The X server picks a free display and writes its number.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

if [ "$mode" = slow-map ]; then
    # Debian's own Python, which has python3-xlib.
    /usr/bin/python3 "$(dirname "$0")/../support/slow_map_wm.py" 600 60 >"$work/wm.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep ready "$work/wm.log" >/dev/null && break; sleep 0.05; done
    grep ready "$work/wm.log" >/dev/null || { echo "FAIL: the window manager did not start"; cat "$work/wm.log"; exit 1; }
fi

QT_QPA_PLATFORM=xcb "$binary" --gtest_filter='Startup.ShowsTheSplash*'
