#!/usr/bin/env bash
# The real zinth-setup on an X server of its own, started without images/dragon_black.png as a
# desktop entry would start it: an error box titled "ZINTH Device Setup" and no other window,
# the error as the last line of the error stream, and exit status 1 once the box is closed.
# Sends nothing over any network.
#   missing_image_box.sh SETUP_BINARY [SCREENSHOT]   SCREENSHOT: where to keep a picture of it
set -euo pipefail

program=$1
screenshot=${2:-}
for tool in Xvfb openbox xdotool xdpyinfo xprop import; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps test installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- the X server's window events"
    cat "$work/window-events.log" 2>/dev/null
    echo "--- program output"
    cat "$work/program.log" 2>/dev/null
    exit 1
}

source "$(dirname "$0")/../support/ready.sh"
start_x_server "$work" 1280x1024x24
start_window_manager "$work"
start_window_events "$work"

app="$work/app"
mkdir -p "$app/images"
cp "$program" "$app/zinth-setup"
cp "$(dirname "$program")"/images/dragon_green.png "$(dirname "$program")"/images/zinth_logo.png \
    "$app/images/"
(
    set +e
    QT_QPA_PLATFORM=xcb "$app/zinth-setup" >/dev/null 2>"$work/program.log"
    echo $? >"$work/status"
) &
pids+=($!)
program_pid=$!

await_window_event map 'ZINTH Device Setup' 0 30 "$program_pid"
box=$EVENT_ID
[ -n "$screenshot" ] && import -window root "$screenshot"

path="$app/images/dragon_black.png"
error_told() { [ "$(tail -n 1 "$work/program.log")" = "فایل پیدا نشد: $path" ]; }
until_ready 10 "$program_pid" "the error as the error stream's last line" error_told
echo "the error stream says: $(tail -n 1 "$work/program.log")"
[ ! -e "$work/status" ] || fail "the program ended before its box was closed"

# The box's words are checked in process (startup_error_test); here, that Enter closes it.
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
xdotool key Return
until_ready 10 0 "the program's end when its box was closed" test -e "$work/status"
[ "$(cat "$work/status")" = 1 ] || fail "exit status $(cat "$work/status"), not 1"
# From its start to its end, the X server mapped no window of the program's but the box.
shown=$(awk '$1 == "map" { n = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ ?/, "", n); if (n != "" && n != "openbox") print n }' \
    "$WINDOW_EVENTS" | sort -u)
[ "$shown" = "ZINTH Device Setup" ] || fail "other windows beside the box: $(echo "$shown" | tr '\n' '|')"
echo "the only window shown: \"$shown\""
echo "exit status 1"
echo "1 passed, 0 failed"
