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
# Needs WINEPREFIX made by prepare-wine-prefix.sh. Sends nothing over any network.
set -euo pipefail

mode=$1
exe=$2
for tool in wine Xvfb openbox xdotool xdpyinfo xprop xwininfo xclip bc; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps test installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
# A prefix of its own: wine ties a prefix's windows to the X display of the first program
# that starts its server, and other tests share the prepared one.
cp -a "${WINEPREFIX:?set WINEPREFIX}" "$work/prefix"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    import -window root "${TMPDIR:-/tmp}/zinth-wine-failure.png" 2>/dev/null &&
        echo "screen: ${TMPDIR:-/tmp}/zinth-wine-failure.png"
    echo "--- program output"
    cat "$work/exe.log" 2>/dev/null
    exit 1
}

# The X server picks a free display and writes its number: another test's server is never
# taken for ours.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(tr -d '\n' <"$work/display")"
export DISPLAY=$display
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not answer"
# A window manager, as a Windows desktop always has one: without it, wine waits 2 s for a
# withdrawn window's state to change each time a window is hidden or destroyed.
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

now() { date +%s.%N; }
# The first visible window whose name matches, or nothing.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | sed -n 1p || true; }
# Waits up to $2 seconds for a window named $1 and prints its id, then the moments between
# which it appeared: when the last search that did not find it began, and when the one that
# did ended.
wait_for_window() {
    local end w before after missed
    missed=$(now)
    end=$(echo "$missed + $2" | bc)
    while [ "$(echo "$missed < $end" | bc)" -eq 1 ]; do
        before=$(now)
        w=$(window_named "$1")
        after=$(now)
        [ -n "$w" ] && { echo "$w $missed $after"; return 0; }
        missed=$before
        sleep 0.01
    done
    return 1
}
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x "," y " " w "x" h}'
}
# The decorations field of the Motif hints wine sets: 0 for a window without frame or title.
# (The hints are: flags, functions, decorations, input mode, status.)
decorations() { xprop -id "$1" _MOTIF_WM_HINTS | awk -F '= ' '{ split($2, f, ", "); print f[3] }'; }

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

# Starts the program in the background; its exit status lands in $work/status.
start_program() {
    (
        cd "$app"
        set +e
        wine zinth-setup.exe >"$work/exe.log" 2>&1
        echo $? >"$work/status"
    ) &
    pids+=($!)
}
# Waits up to 10 s for the program to end with status $1; $2 says after what.
expect_exit() {
    for _ in $(seq 100); do [ -f "$work/status" ] && break; sleep 0.1; done
    [ -f "$work/status" ] || fail "the program did not end $2"
    [ "$(cat "$work/status")" -eq "$1" ] || fail "exit status $(cat "$work/status") $2, not $1"
}

case "$mode" in
startup | startup-in-place | startup-persian)
    start=$(now)
    start_program
    read -r splash splash_from splash_to < <(wait_for_window '^zinth-setup$' 30) || fail "no splash appeared"
    [ -n "$splash" ] || fail "no splash appeared"
    [ -z "$(window_named '^ZINTH Device Setup$')" ] || fail "the main window showed with the splash"
    echo "splash after $(echo "$splash_to - $start" | bc) s: $(geometry "$splash"), decorations $(decorations "$splash")"
    [ "$(geometry "$splash")" = "600,300 300x300" ] || fail "the splash is not 300x300 at (600, 300)"
    [ "$(decorations "$splash")" = "0x0" ] || fail "the splash has a frame or title bar"

    read -r main main_from main_to < <(wait_for_window '^ZINTH Device Setup$' 15) || fail "the main window never appeared"
    [ -n "$main" ] || fail "the main window never appeared"
    # The splash lasted between these two, as far as searching for the windows can tell.
    shortest=$(echo "$main_from - $splash_to" | bc)
    longest=$(echo "$main_to - $splash_from" | bc)
    printf 'main window %.3f s after' "$(echo "($shortest + $longest) / 2" | bc -l)"; echo " the splash (between $shortest and $longest): $(geometry "$main"), decorations $(decorations "$main")"
    [ -z "$(window_named '^zinth-setup$')" ] || fail "the splash is still there beside the main window"
    # 2 s from the splash's appearance, with an allowance for the scheduler: the main
    # window's build must not lengthen it.
    [ "$(echo "$longest >= 1.98" | bc)" -eq 1 ] || fail "the main window came before the splash's 2 s"
    [ "$(echo "$shortest <= 2.15" | bc)" -eq 1 ] || fail "the main window came at least ${shortest} s after the splash"
    case "$(geometry "$main")" in *" 500x500") ;; *) fail "the main window is not 500x500" ;; esac
    [ "$(decorations "$main")" != "0x0" ] || fail "the main window has no title bar"

    # Closed as its title bar's close button would: the program ends with success.
    python3 "$(dirname "$0")/../support/close_window.py" "$main"
    expect_exit 0 "when its window was closed"
    echo "closed: exit status 0"
    echo "1 passed, 0 failed"
    ;;
missing-image)
    rm "$app/images/dragon_black.png"
    start_program
    read -r box _ < <(wait_for_window '^ZINTH Device Setup$' 30) || fail "no error box appeared"
    [ -n "$box" ] || fail "no error box appeared"
    [ -z "$(window_named '^zinth-setup$')" ] || fail "the splash showed although an image is missing"
    # A Windows message box copies its title, text and buttons with Ctrl+C.
    xdotool windowactivate --sync "$box"
    sleep 0.3
    xdotool key ctrl+c
    sleep 0.5
    copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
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
    echo "usage: exe_under_wine.sh startup|missing-image EXE" >&2
    exit 2
    ;;
esac
