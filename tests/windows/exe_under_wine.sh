#!/usr/bin/env bash
# The real zinth-setup.exe under wine, on an X server of its own, as a Windows user meets it.
#   exe_under_wine.sh startup EXE        the borderless 300x300 splash at (600, 300), then the
#                                        500x500 "ZINTH Device Setup" window 2 s later, and
#                                        exit status 0 when that is closed
#   exe_under_wine.sh missing-image EXE  without images/dragon_black.png: the error box with its
#                                        exact text, and exit status 1
#   exe_under_wine.sh startup-in-place EXE   the startup check on EXE where it is (an
#                                        installed copy), with the images beside it
#   exe_under_wine.sh startup-persian EXE    the startup check from a folder with a Persian
#                                        name: the manifest's UTF-8 code page and long
#                                        paths, and the images found there
# The 2 s are timed from the X server's map of the splash to its map of the main window; a run
# in which the machine held the test's own watcher up longer than the bound allows is
# repeated (tests/support/timed.sh). ZINTH_TEST_WINDOW_MANAGER: another window manager
# command than openbox; ZINTH_TEST_STALL_FIRST_RUN=SECONDS: the first run stopped that long.
# Needs WINEPREFIX made by prepare-wine-prefix.sh. Sends nothing over any network.
set -euo pipefail

mode=$1
exe=$2
for tool in wine Xvfb openbox xdotool xdpyinfo xprop xwininfo xclip; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps test installs it)"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "SKIPPED: python3-xlib is not installed (scripts/install-deps test installs it)"
    exit 77
fi

work=$(mktemp -d)
# A prefix of its own: wine ties a prefix's windows to the X display of the first program
# that starts its server, and other tests share the prepared one.
cp -a "${WINEPREFIX:?set WINEPREFIX}" "$work/prefix"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
    set +e
    # The server first takes wine's helper processes down; once it is gone they would stay.
    timeout 20 wineserver -k 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    import -window root "${TMPDIR:-/tmp}/zinth-wine-failure.png" 2>/dev/null &&
        echo "screen: ${TMPDIR:-/tmp}/zinth-wine-failure.png"
    echo "--- the X server's window events"
    cat "$work/window-events.log" 2>/dev/null
    echo "--- program output"
    cat "$work/exe.log" 2>/dev/null
    echo "--- the window manager's output"
    cat "$work/wm.log" 2>/dev/null
    echo "--- the X server's output"
    cat "$work/xvfb.log" 2>/dev/null
    exit 1
}

here=$(dirname "$0")
source "$here/../support/ready.sh"
source "$here/../support/timed.sh"
start_x_server "$work" 1600x1000x24
# A window manager, as a Windows desktop always has one: without it, wine waits 2 s for a
# withdrawn window's state to change each time a window is hidden or destroyed. The program
# starts only once the manager owns the screen.
start_window_manager "$work"
# The windows' moments are the X server's own map and unmap events, read by one client.
start_window_events "$work"
start_lateness_watcher "$work"
# The wine server started here, so that the program's waits for a core can be counted with
# its server's.
wineserver --foreground --persistent=30 &
wineserver_pid=$!
pids+=("$wineserver_pid")
await_wineserver 30 "$wineserver_pid"

geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x "," y " " w "x" h}'
}
# The decorations field of the Motif hints wine sets: 0 for a window without frame or title.
# (The hints are: flags, functions, decorations, input mode, status.)
decorations() { xprop -id "$1" _MOTIF_WM_HINTS | awk -F '= ' '{ split($2, f, ", "); print f[3] }'; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# A copy of the program beside the images it is to find, or the program where it is.
app="$work/app"
case "$mode" in
    startup-in-place) app=$(dirname "$exe") ;;
    startup-persian) app="$work/برنامهٔ ژینت/نصب‌شده" ;;
esac
if [ "$mode" != startup-in-place ]; then
    mkdir -p "$app/images"
    cp "$exe" "$app/zinth-setup.exe"
    cp "$(dirname "$exe")"/images/*.png "$app/images/"
fi

# Starts the program in the background: its pid lands in $work/program.pid, its exit status
# in $work/status.
start_program() {
    rm -f "$work/status" "$work/program.pid"
    (
        cd "$app"
        set +e
        wine zinth-setup.exe >"$work/exe.log" 2>&1 &
        echo $! >"$work/program.pid"
        wait $!
        echo $? >"$work/status"
    ) &
    pids+=($!)
    until_ready 10 0 "the program's start" test -s "$work/program.pid"
    program_pid=$(cat "$work/program.pid")
}
# Waits up to 10 s for the program to end with status $1; $2 says after what.
expect_exit() {
    until_ready 10 0 "the program's end $2" test -s "$work/status"
    [ "$(cat "$work/status")" -eq "$1" ] || fail "exit status $(cat "$work/status") $2, not $1"
}

# One start: the splash at its place, the main window 2 s after the splash reached the
# screen (the X server's map of one to its map of the other), the splash gone with it, and
# exit status 0 once the main window is closed.
startup_run() {
    local run=$1 since splash splash_at main main_at gone_at lasted waited
    since=$(window_events_seen)
    start_program
    await_window_event map zinth-setup "$since" 60 "$program_pid"
    splash=$EVENT_ID splash_at=$EVENT_AT
    waited=$(cpu_waits "$program_pid" "$wineserver_pid")
    stall_first_run "$run" "$program_pid"
    [ -z "$(window_event map 'ZINTH Device Setup' "$since")" ] || fail "the main window showed with the splash"
    echo "run $run: splash: $(geometry "$splash"), decorations $(decorations "$splash")"
    [ "$(geometry "$splash")" = "600,300 300x300" ] || fail "the splash is not 300x300 at (600, 300)"
    [ "$(decorations "$splash")" = "0x0" ] || fail "the splash has a frame or title bar"

    await_window_event map 'ZINTH Device Setup' "$since" 30 "$program_pid"
    main=$EVENT_ID main_at=$EVENT_AT
    TIMED_WAITED=$(longest_cpu_wait "$waited" "$(cpu_waits "$program_pid" "$wineserver_pid")")
    splash_gone() { [ -n "$(window_event_of unmap "$splash" "$since")$(window_event_of destroy "$splash" "$since")" ]; }
    until_told 10 "$program_pid" "the splash's unmap" splash_gone
    read -r _ gone_at <<<"$(window_event_of unmap "$splash" "$since")$(window_event_of destroy "$splash" "$since")"
    lasted=$(seconds_between "$splash_at" "$main_at")
    echo "run $run: main window mapped $lasted s after the splash's map, the splash unmapped" \
        "$(seconds_between "$main_at" "$gone_at") s from it: $(geometry "$main"), decorations $(decorations "$main")"
    case "$(geometry "$main")" in *" 500x500") ;; *) fail "the main window is not 500x500" ;; esac
    [ "$(decorations "$main")" != "0x0" ] || fail "the main window has no title bar"
    TIMED_FROM=$splash_at
    TIMED_TO=$(awk -v a="$main_at" -v b="$gone_at" 'BEGIN { print (a > b ? a : b) }')
    # 2 s from the splash's appearance, with an allowance for the scheduler: the main
    # window's build must not lengthen it.
    if greater 1.98 "$lasted"; then
        TIMED_MISS="the main window was mapped $lasted s after the splash's map, before the splash's 2 s"
    elif greater "$lasted" 2.15; then
        TIMED_MISS="the main window was mapped $lasted s after the splash's map (bound 2.15 s)"
    elif greater "$(seconds_between "$main_at" "$gone_at")" 0.15; then
        TIMED_MISS="the splash was unmapped $(seconds_between "$main_at" "$gone_at") s after the main window's map (bound 0.15 s)"
    fi

    # Closed as its title bar's close button would: the program ends with success.
    python3 "$here/../support/close_window.py" "$main"
    expect_exit 0 "when its window was closed"
    echo "run $run: closed: exit status 0"
}

case "$mode" in
startup | startup-in-place | startup-persian)
    # What the bound allows beyond the 2 s: a watcher held up longer says the machine, not
    # the program, took the time.
    timed_runs 0.15 startup_run
    echo "1 passed, 0 failed"
    ;;
missing-image)
    rm "$app/images/dragon_black.png"
    since=$(window_events_seen)
    start_program
    await_window_event map 'ZINTH Device Setup' "$since" 60 "$program_pid"
    box=$EVENT_ID
    [ -z "$(window_event map zinth-setup "$since")" ] || fail "the splash showed although an image is missing"
    # A Windows message box copies its title, text and buttons with Ctrl+C, once it has the
    # keyboard: pressed until the clipboard holds its text.
    xdotool windowactivate --sync "$box"
    copy_box() {
        copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
        [ -n "$copied" ] && return 0
        xdotool key ctrl+c
        copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
        [ -n "$copied" ]
    }
    until_ready 20 "$program_pid" "the box's text on the clipboard" copy_box
    path="Z:${work//\//\\}\\app\\images\\dragon_black.png"
    rule="---------------------------"
    lri=$'\u2066' rli=$'\u2067' pdi=$'\u2069'
    expected="$rule
ZINTH Device Setup
$rule
${rli}فایل پیدا نشد: ${lri}${path}${pdi}${pdi}
$rule
OK   
$rule"
    if [ "$copied" != "$expected" ]; then
        diff <(echo "$expected") <(echo "$copied") || true
        fail "the error box does not say what it should"
    fi
    echo "the box says: $(sed -n 4p <<<"$copied")"
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key Return
    expect_exit 1 "after the box was closed"
    echo "exit status 1"
    echo "1 passed, 0 failed"
    ;;
*)
    echo "usage: exe_under_wine.sh startup|startup-in-place|startup-persian|missing-image EXE" >&2
    exit 2
    ;;
esac
