#!/usr/bin/env bash
# The real zinth-setup on an X server of its own, started without images/dragon_black.png as a
# desktop entry would start it: an error box titled "ZINTH Device Setup" and no other window,
# the error as the last line of the error stream, and exit status 1 once the box is closed.
# Sends nothing over any network.
#   missing_image_box.sh SETUP_BINARY [SCREENSHOT]   SCREENSHOT: where to keep a picture of it
set -euo pipefail

program=$1
screenshot=${2:-}
for tool in Xvfb openbox xdotool xdpyinfo import; do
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
    echo "--- program output"
    cat "$work/program.log" 2>/dev/null
    exit 1
}

# A display number that nobody else uses, picked by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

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

box=""
for _ in $(seq 200); do
    box=$(xdotool search --onlyvisible --name '^ZINTH Device Setup$' 2>/dev/null | head -n 1) || true
    [ -n "$box" ] && break
    sleep 0.05
done
[ -n "$box" ] || fail "no error box appeared"
sleep 0.3
shown=$(xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do
    xdotool getwindowname "$w"; done | grep -v '^openbox$' | sort -u || true)
[ "$shown" = "ZINTH Device Setup" ] || fail "other windows beside the box: $(echo "$shown" | tr '\n' '|')"
echo "the only window shown: \"$shown\""
[ -n "$screenshot" ] && import -window root "$screenshot"

path="$app/images/dragon_black.png"
[ "$(tail -n 1 "$work/program.log")" = "فایل پیدا نشد: $path" ] ||
    fail "the error stream's last line is not the error"
echo "the error stream says: $(tail -n 1 "$work/program.log")"
[ ! -e "$work/status" ] || fail "the program ended before its box was closed"

# The box's words are checked in process (startup_error_test); here, that Enter closes it.
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 100); do [ -e "$work/status" ] && break; sleep 0.05; done
[ -e "$work/status" ] || fail "the program did not end when its box was closed"
[ "$(cat "$work/status")" = 1 ] || fail "exit status $(cat "$work/status"), not 1"
echo "exit status 1"
echo "1 passed, 0 failed"
