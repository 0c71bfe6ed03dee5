#!/usr/bin/env bash
# zinth-setup with no display to show its window on: one line on stderr that says so and why,
# and status 1 (Qt alone aborts, status 134, with a paragraph about reinstalling).
# Usage: no_display.sh ZINTH_SETUP
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT

# No session at all; and a display named that no X server holds.
check() {  # EXPECTED-LINE ENV...
    local expected=$1; shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" ASAN_OPTIONS=detect_leaks=0 \
        timeout 30 "$prog" >/dev/null 2>"$err"
    local status=$?
    [ "$status" -eq 1 ] || fail "$* status $status, not 1; stderr: $(cat "$err")"
    [ "$(wc -l <"$err")" -eq 1 ] || fail "$* stderr is not one line: $(cat "$err")"
    [[ "$(cat "$err")" == $expected ]] || fail "$* stderr: $(cat "$err")"
    echo "$*: status 1, $(cat "$err")"
}
prog=$1
check "zinth-setup: no display to show the window on (DISPLAY is not set)"
check "zinth-setup: no display to show the window on (DISPLAY is not set)" QT_QPA_PLATFORM=xcb
free=79
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done
check "zinth-setup: no display to show the window on (*:$free*)" DISPLAY=":$free"
