#!/usr/bin/env bash
# End to end on a private network: the real setup tool, under its own X server, on one side
# of a veth link; the device simulator on the other, at the device's access-point address.
# Two network namespaces made here keep every packet, the broadcast included, off the
# machine's own network. Needs root; without it the test is skipped (exit 77).
#
#   private_network_e2e.sh SETUP_BINARY SIM_BINARY PROVISION_BINARY   the Linux programs
#   private_network_e2e.sh --windows ZIP SIM_EXE       zinth-setup.exe and zinth-provision.exe
#                                                      from the release zip and the simulator's
#                                                      .exe, all under wine (WINEPREFIX: a
#                                                      prepared prefix to copy)
set -euo pipefail

windows=false
if [ "${1:-}" = "--windows" ]; then
    windows=true
    shift
fi
setup_arg=$1
sim_arg=$2
provision_arg=${3:-}

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: building private network namespaces needs root"
    exit 77
fi
tools=(ip Xvfb xdotool xdpyinfo xmodmap import convert tesseract bc)
$windows && tools+=(wine wineserver xclip openbox)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps test installs it)"
        exit 77
    fi
done

# shellcheck source=../../scripts/lib/private-network.sh
source "$(dirname "$0")/../../scripts/lib/private-network.sh"
# shellcheck source=../support/simulator.sh
source "$(dirname "$0")/../support/simulator.sh"
source "$(dirname "$0")/../support/ready.sh"
source "$(dirname "$0")/../support/timed.sh"

tag="zs$$"
dev_ns="${tag}dev"
pc_ns="${tag}pc"
display=":$((300 + $$ % 600))"
work=$(mktemp -d)
pids=()
sim_pid=""

cleanup() {
    set +e
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null
    # Wine's helper processes (services.exe, winedevice.exe…) outlive their server's end:
    # each prefix's server takes them down first.
    for prefix in "$work"/*-prefix; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" timeout 20 wineserver -k 2>/dev/null
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.2
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    private_network_down "$tag"
    rm -rf "$work"
}
trap cleanup EXIT
start_lateness_watcher "$work"

fail() {
    echo "FAIL: $*"
    # What the screen showed, kept for a look after the run.
    in_pc import -window root "${TMPDIR:-/tmp}/zinth-e2e-failure.png" 2>/dev/null &&
        echo "screen: ${TMPDIR:-/tmp}/zinth-e2e-failure.png"
    echo "--- tool output"; cat "$work/tool.log" 2>/dev/null
    echo "--- simulator output"; cat "$work/sim.log" 2>/dev/null
    exit 1
}

private_network_up "$tag"

in_pc() { ip netns exec "$pc_ns" env DISPLAY="$display" "$@"; }

if $windows; then
    : "${WINEPREFIX:?the Windows run needs WINEPREFIX, a prepared prefix}"
    mkdir -p "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$setup_arg")
    setup_exe=$(find "$work/zip" -name zinth-setup.exe | sed -n 1p)
    [ -n "$setup_exe" ] || fail "no zinth-setup.exe in $setup_arg"
    echo "from $(basename "$setup_arg"): $(cd "$work/zip" && find . -type f | sort | tr '\n' ' ')"

    # Wine makes its sockets in its server process: each side gets a prefix and a server of
    # its own, started inside its namespace, so that no socket can belong to the machine's
    # own network. Checked before anything is sent.
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    start_wineserver() {
        local ns=$1 prefix=$2 pid
        cp -a "$WINEPREFIX" "$prefix"
        rm -f "$prefix/.zinth-ready"
        ip netns exec "$ns" env WINEPREFIX="$prefix" wineserver --foreground --persistent=300 \
            >/dev/null 2>&1 &
        pid=$!
        pids+=("$pid")
        WINEPREFIX="$prefix" await_wineserver 30 "$pid"
        [ "$(readlink "/proc/$pid/ns/net")" = "$(ip netns exec "$ns" readlink /proc/self/ns/net)" ] ||
            fail "the wine server for $prefix is not in $ns"
    }
    start_wineserver "$pc_ns" "$work/pc-prefix"
    start_wineserver "$dev_ns" "$work/dev-prefix"
    provision_exe=$(find "$work/zip" -name zinth-provision.exe | sed -n 1p)
    [ -n "$provision_exe" ] || fail "no zinth-provision.exe in $setup_arg"
    tool_cmd=(env WINEPREFIX="$work/pc-prefix" wine "$setup_exe")
    sim_cmd=(env WINEPREFIX="$work/dev-prefix" wine "$sim_arg")
    provision_cmd=(env WINEPREFIX="$work/pc-prefix" wine "$provision_exe")
else
    tool_cmd=("$setup_arg")
    sim_cmd=("$sim_arg")
    provision_cmd=("$provision_arg")
fi

ip netns exec "$pc_ns" Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
x_server_up() { in_pc xdpyinfo >/dev/null 2>&1; }
until_ready 30 $! "Xvfb on $display" x_server_up
# Give the non-ASCII letter a key of its own: xdotool otherwise remaps a spare key for it
# while typing, and on a busy machine the program can read that key after the remap is gone.
in_pc xmodmap -e "keycode 250 = udiaeresis Udiaeresis"

start_sim() {
    # Started directly, not through a shell function, so that its pid is the simulator's own.
    ip netns exec "$dev_ns" "${sim_cmd[@]}" --show-password --show-body "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    await_simulator "$work/sim.log" "$sim_pid" 60
}

stop_sim() {
    [ -z "$sim_pid" ] && return
    kill -INT "$sim_pid"
    wait "$sim_pid" || fail "the simulator did not stop cleanly on Ctrl-C"
    sim_pid=""
    grep -q "zinth-device-sim: stopped" "$work/sim.log" || fail "the simulator did not say it stopped"
    if $windows; then
        # Its ports must be free again for the next case. (Looked for in the device's
        # namespace only: other runs on this machine may have simulators of their own.)
        for _ in $(seq 300); do sim_left || break; sleep 0.1; done
        if sim_left; then
            fail "the simulator's process did not end"
        fi
    fi
}

# Whether a simulator's process is still there in the device's namespace; under wine its
# command line holds the path of the .exe it was started with.
sim_left() {
    local pid cmdline
    for pid in $(ip netns pids "$dev_ns"); do
        cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
        case "$cmdline" in
            *zinth-device-sim*) return 0 ;;
        esac
    done
    return 1
}

# The tool, with its window enlarged so the whole form shows; the form sits at the centre.
# (The leak checker at its end ignores what Qt's D-Bus thread leaves in libdbus.)
in_pc env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0" \
    "${tool_cmd[@]}" >"$work/tool.log" 2>&1 &
tool_pid=$!
pids+=("$tool_pid")
window=$(in_pc timeout 40 xdotool search --sync --onlyvisible --name '^ZINTH Device Setup$' | sed -n 1p) ||
    fail "the main window did not appear"
in_pc xdotool windowsize --sync "$window" 700 800 || true
sleep 1
geometry=$(in_pc xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "700x800" ] || fail "the window is $geometry, not 700x800"
cx=350
cy=400

type_values() {
    in_pc xdotool mousemove --window "$window" "$cx" "$((cy - 10))" click 1
    in_pc xdotool type --delay 15 "Home Net"
    in_pc xdotool key Tab
    in_pc xdotool type --delay 15 'p&=+% '
    # The non-ASCII letter by its own key, with time around it for a busy machine.
    sleep 0.3
    in_pc xdotool key --delay 100 udiaeresis
    sleep 0.3
    in_pc xdotool key Tab
    in_pc xdotool type --delay 15 "wallet-42"
    in_pc xdotool key Tab
    in_pc xdotool type --delay 15 "http://pool.example/api"
}

# The box's words: on Windows exactly as the box copies them with Ctrl+C, on Linux by OCR.
box_copy=
read_box_text() {
    local box=$1
    if $windows; then
        # (No window manager here: under wine, with one, the typed "ü" goes missing.)
        in_pc xdotool windowfocus --sync "$box" key ctrl+c
        sleep 0.5
        box_copy=$(in_pc xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
        box_text=$(sed -n 4p <<<"$box_copy")
    else
        in_pc import -window "$box" "$work/box.png"
        convert "$work/box.png" -resize 300% "$work/box-large.png"
        box_text=$(tesseract "$work/box-large.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' ')
    fi
}

# Closes the box with its OK button and waits until it is gone. Under wine the box's copy,
# when read_box_text has just taken it, says where OK is.
close_box() {
    local box=$1 size
    if $windows; then
        # Under wine a key sent to the box's window may not reach it: click OK, at the
        # bottom right of the box, or left of "Show Details..." when the box has details.
        size=$(in_pc xwininfo -id "$box" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
        read -r bw bh <<<"$size"
        local from_right=50
        if grep -q 'Show Details' <<<"$box_copy"; then
            from_right=136
        fi
        in_pc xdotool mousemove --window "$box" "$((bw - from_right))" "$((bh - 22))" click 1
        box_copy=
    else
        in_pc xdotool windowfocus --sync "$box" key Return
    fi
    for _ in $(seq 100); do
        in_pc xdotool search --onlyvisible --name '^(Successful|Error)$' >/dev/null || return 0
        sleep 0.05
    done
    fail "the message box did not close"
}

# Presses "Send to device", waits for the message box and sets: box_title, box_text, took,
# and sent_at and box_at (the timing watcher's clock).
send_and_read_box() {
    local start end box
    start=$EPOCHREALTIME
    in_pc xdotool mousemove --window "$window" "$cx" "$((cy + 215))" click 1
    box=$(in_pc timeout 20 xdotool search --sync --onlyvisible --name '^(Successful|Error)$' | sed -n 1p) ||
        fail "no message box appeared"
    end=$EPOCHREALTIME
    took=$(echo "$end - $start" | bc)
    sent_at=$(to_monotonic "$start") box_at=$(to_monotonic "$end")
    sleep 0.3
    box_title=$(in_pc xdotool getwindowname "$box")
    read_box_text "$box"
    in_pc import -window "$window" "$work/main.png"
    close_box "$box"
    echo "  box \"$box_title\" after ${took}s: $box_text"
}

# Mean colour of the logo: the green emblem is greener than red, the black one is not.
logo_is_green() {
    local rgb
    rgb=$(convert "$work/main.png" -crop "120x120+$((cx - 60))+$((cy - 230))" -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)]' info:)
    echo "  logo mean red/green: $rgb"
    read -r red green <<<"$rgb"
    [ "$green" -gt "$((red + 20))" ]
}

expect_text() {
    case "$box_text" in
        *"$1"*) ;;
        *) fail "the box should say \"$1\"" ;;
    esac
}

echo "case 1: the device answers the broadcast"
start_sim
type_values
send_and_read_box
[ "$box_title" = "Successful" ] || fail "expected the Successful box"
if $windows; then
    [ "$box_text" = "The information has been sent and the device will be reset." ] ||
        fail "the success box's text is not exact"
fi
expect_text "The information has been sent"
logo_is_green || fail "the logo did not turn green"
grep -qF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log" || fail "no POST reached the device"
grep -qF '  ssid = "Home Net"' "$work/sim.log" || fail "ssid not received intact"
grep -qF '  pass = "p&=+% ü"' "$work/sim.log" || fail "password not received intact"
grep -qF '  wallet = "wallet-42"' "$work/sim.log" || fail "wallet not received intact"
grep -qF '  server = "http://pool.example/api"' "$work/sim.log" || fail "server not received intact"
# The form body as it arrived, byte for byte; the command-line client must send the same.
window_body='ssid=Home+Net&pass=p%26%3D%2B%25+%C3%BC&wallet=wallet-42&server=http%3A%2F%2Fpool.example%2Fapi'
grep -qF "  body = \"$window_body\"" "$work/sim.log" || fail "the form body is not the expected one"
grep -qF 'GET / ' "$work/sim.log" && fail "the HTTP probe was used although the broadcast was answered"
sed -n '2,6p' "$work/sim.log" | sed 's/^/  sim: /'
stop_sim

echo "case 2: the device ignores the broadcast; the fallback address answers"
start_sim --no-udp
send_and_read_box
[ "$box_title" = "Successful" ] || fail "expected the Successful box"
grep -qF 'GET / from 192.168.4.2 -> 200' "$work/sim.log" || fail "the fallback probe did not reach 192.168.4.1"
grep -qF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log" || fail "no POST after the fallback"
sed -n '2,3p' "$work/sim.log" | sed 's/^/  sim: /'
stop_sim

echo "case 3: no device at all"
no_device_run() {
    send_and_read_box
    [ "$box_title" = "Error" ] || fail "expected the Error box"
    if $windows; then
        [ "$box_text" = "Device not found. Make sure you are connected to ZINTH's Wi-Fi." ] ||
            fail "the not-found box's text is not exact"
    fi
    expect_text "Device not found"
    TIMED_FROM=$sent_at TIMED_TO=$box_at
    if [ "$(echo "$took < 3.5" | bc)" -ne 1 ]; then
        TIMED_MISS="the Error box came ${took} s after the click on \"Send to device\", more than the discovery time-outs (bound 3.5 s)"
    fi
    [ "$(echo "$took > 0.9" | bc)" -eq 1 ] || fail "gave up after ${took}s, before the broadcast wait"
}
timed_runs 0.5 no_device_run

echo "case 4: the device answers /connect with 500"
start_sim --connect-status 500
send_and_read_box
[ "$box_title" = "Error" ] || fail "expected the Error box"
expect_text "Device response: 500"
stop_sim

echo "case 5: the keyboard alone: four values typed with Tab between, Enter sends, Tab and Space send"
start_sim
# The focus is still in the server entry, where case 1 left it: back to the first entry.
in_pc xdotool key --delay 50 shift+Tab shift+Tab shift+Tab
for value in "Kbd Net" "kbd-pass" "wallet-k" "http://k.example"; do
    in_pc xdotool key ctrl+a
    in_pc xdotool type --delay 15 "$value"
    in_pc xdotool key Tab
done
# Four Tabs went from the first entry to the button: back to the server entry for Enter.
in_pc xdotool key shift+Tab Return
box=$(in_pc timeout 20 xdotool search --sync --onlyvisible --name '^(Successful|Error)$' | sed -n 1p) ||
    fail "Enter in an entry did not send"
[ "$(in_pc xdotool getwindowname "$box")" = "Successful" ] || fail "expected the Successful box"
in_pc xdotool windowfocus --sync "$box" key Return
for _ in $(seq 100); do
    in_pc xdotool search --onlyvisible --name '^(Successful|Error)$' >/dev/null || break
    sleep 0.05
done
in_pc xdotool search --onlyvisible --name '^(Successful|Error)$' >/dev/null && fail "Return did not close the box"
in_pc xdotool windowfocus --sync "$window"
in_pc xdotool key Tab space
box=$(in_pc timeout 20 xdotool search --sync --onlyvisible --name '^(Successful|Error)$' | sed -n 1p) ||
    fail "Space on the button did not send"
close_box "$box"
[ "$(grep -c 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log")" -eq 2 ] || fail "expected two POSTs"
[ "$(grep -c '  ssid = "Kbd Net"' "$work/sim.log")" -eq 2 ] || fail "the typed ssid did not arrive twice"
grep -qF '  pass = "kbd-pass"' "$work/sim.log" || fail "the typed password did not arrive"
grep -qF '  server = "http://k.example"' "$work/sim.log" || fail "the typed server did not arrive"
echo "  two sends, by Enter and by Tab and Space, the box closed by Return"
stop_sim

echo "case 6: zinth-provision, with the password on standard input, sends the window's body"
start_sim
# Its JSON without the steps of the send (they have tests of their own), which must end in "done".
without_steps() {
    PYTHONPATH="$(dirname "$0")/../support" python3 -c 'import json, sys, check_json_schema
o, = check_json_schema.checked_objects(sys.stdin.read())
steps = o.pop("steps", None)
assert steps and steps[-1]["step"] == "done", steps
print(json.dumps(o, ensure_ascii=False, separators=(",", ":")))'
}
provision() {  # SSID: runs zinth-provision for the values of case 1, prints its JSON
    printf '%s\n' 'p&=+% ü' | ip netns exec "$pc_ns" env LC_ALL=C.UTF-8 "${provision_cmd[@]}" \
        --ssid "$1" --wallet wallet-42 --server http://pool.example/api --password-stdin --json \
        2>"$work/provision.err" | tr -d '\r'
}
set +e
json=$(provision "Home Net")
status=$?
set -e
echo "  $json"
[ "$status" -eq 0 ] || fail "zinth-provision ended with status $status: $(cat "$work/provision.err")"
[ "$(without_steps <<<"$json")" = '{"outcome":"delivered","title":"Successful","message":"The information has been sent and the device will be reset.","address":"192.168.4.1"}' ] ||
    fail "zinth-provision's JSON is not the expected one"
grep -qF "  body = \"$window_body\"" "$work/sim.log" ||
    fail "zinth-provision's body is not the window's"
json=$(provision "کافه")
grep -qF '  ssid = "کافه"' "$work/sim.log" || fail "the Persian SSID did not arrive intact"
grep -qF '  body = "ssid=%DA%A9%D8%A7%D9%81%D9%87&pass=' "$work/sim.log" || fail "the Persian SSID's body is wrong"
grep -q 'p&=+% ü' "$work/provision.err" && fail "zinth-provision printed the password"
echo "  the same body as the window's, and the Persian SSID byte for byte"
stop_sim

if ! $windows; then
echo "case 7: Alt+P five times in the password entry toggles five times; the device gets the password as typed"
start_sim
in_pc xdotool mousemove --window "$window" "$cx" "$((cy - 10))" click 1
in_pc xdotool key Tab ctrl+a
in_pc xdotool type --delay 15 "abc 123"
sleep 0.3
# The password's row: its entry and the toggle's glyph. Two looks alternate, the masked and the
# shown; the entry's blinking caret is the only difference allowed within one.
row() { in_pc import -window "$window" -crop 300x28+199+437 "$work/row$1.png"; }
# The count of pixels that differ (compare's status says only whether any do).
differ() { { compare -metric AE "$work/row$1.png" "$work/row$2.png" null: 2>&1 || true; } | cut -d' ' -f1; }
row 0
for press in 1 2 3 4 5; do
    in_pc xdotool key alt+p
    # Taken once the row has changed (on a busy machine the repaint comes late), then again.
    for _ in $(seq 50); do
        sleep 0.1
        row "$press"
        changed=$(differ "$((press - 1))" "$press")
        [ "${changed%.*}" -gt 60 ] && break
    done
    sleep 0.2
    row "$press"
done
looks=""
for press in 1 2 3 4 5; do
    changed=$(differ "$((press - 1))" "$press")
    looks+=" $changed"
    [ "${changed%.*}" -gt 60 ] || fail "press $press of Alt+P changed nothing on the password's row (pixels:$looks)"
    if [ "$press" -ge 2 ]; then
        back=$(differ "$((press - 2))" "$press")
        [ "${back%.*}" -le 60 ] || fail "press $press of Alt+P did not bring back the look of press $((press - 2)) ($back pixels differ)"
    fi
done
echo "  pixels changed by each press:$looks"
in_pc xdotool key Return
box=$(in_pc timeout 20 xdotool search --sync --onlyvisible --name '^(Successful|Error)$' | sed -n 1p) ||
    fail "Enter did not send"
close_box "$box"
grep -qF '  pass = "abc 123"' "$work/sim.log" ||
    fail "the device did not get the typed password: $(grep '  pass = ' "$work/sim.log")"
echo "  the device got the password as typed"
stop_sim
fi

echo "case 8: closing the window while the device holds the POST ends the program at once, with success"
# The device takes the POST and holds its answer for 4 s: a program that waited for its send
# to end would take that long to go. Closed once the POST has reached the device, so the
# close always comes during the send, however busy the machine.
start_sim --connect-delay 4000
if $windows; then
    # Without a window manager, wine waits 2 s for each hidden window's state to change,
    # which a desktop never makes it do.
    in_pc openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    until_ready 30 $! "openbox" in_pc bash "$(dirname "$0")/../support/ready.sh" window_manager_owns_screen
fi
in_pc xdotool mousemove --window "$window" "$cx" "$((cy + 215))" click 1
for _ in $(seq 200); do grep "POST /connect" "$work/sim.log" >/dev/null && break; sleep 0.05; done
grep "POST /connect" "$work/sim.log" >/dev/null || fail "the send did not reach the device"
# The close request has gone to the X server once the helper has returned.
in_pc python3 "$(dirname "$0")/../support/close_window.py" "$window"
closed=$(date +%s.%N)
for _ in $(seq 500); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.01; done
ended=$(date +%s.%N)
kill -0 "$tool_pid" 2>/dev/null && fail "the program did not end when its window was closed"
set +e
wait "$tool_pid"
status=$?
set -e
took=$(echo "$ended - $closed" | bc)
[ "$status" -eq 0 ] || fail "the program ended with status $status"
# Its send stops within 50 ms; the rest is the process's own end, slower on a busy machine
# and with the sanitizers' checks at exit, and far from the 4 s the device holds the answer.
[ "$(echo "$took < 1.5" | bc)" -eq 1 ] || fail "the program took ${took}s to end after the close"
if grep -qE 'Sanitizer|runtime error:' "$work/tool.log"; then
    fail "a sanitizer reported something"
fi
sleep 1
[ "$(grep -cE 'GET /|POST /connect' "$work/sim.log")" -eq 1 ] ||
    fail "the device was sent something more after the close: $(grep -E 'GET /|POST /connect' "$work/sim.log")"
echo "  ended ${took}s after the close, exit status 0, nothing more sent, no sanitizer report"
stop_sim

echo "case 9: zinth-provision, Ctrl+C while --wait looks for the device: 130, nothing sent after it"
# The fallback answers 404: each round of discovery probes it, and none finds the device.
start_sim --no-udp --root-status 404
interrupt_run() {
    local probes
    probes=$(grep -c 'GET / ' "$work/sim.log" || true)
    # With job control on, as at a terminal: a script's background job would otherwise start with
    # Ctrl+C ignored, and the tool keeps a signal ignored on entry ignored.
    set -m
    printf '%s\n' 'p&=+% ü' | ip netns exec "$pc_ns" env LC_ALL=C.UTF-8 "${provision_cmd[@]}" \
        --ssid "Home Net" --wallet wallet-42 --server http://pool.example/api --password-stdin --json \
        --wait 60 >"$work/interrupted.json" 2>"$work/provision.err" &
    provision_pid=$!
    set +m
    two_rounds() { [ "$(grep -c 'GET / ' "$work/sim.log")" -ge $((probes + 2)) ]; }
    until_ready 15 "$provision_pid" "zinth-provision's discovery rounds at the device" two_rounds
    before=$(grep -c 'GET / ' "$work/sim.log")
    signalled=$EPOCHREALTIME
    kill -INT "$provision_pid"
    set +e
    wait "$provision_pid"
    status=$?
    set -e
    ended=$EPOCHREALTIME
    took=$(echo "$ended - $signalled" | bc)
    sleep 1.5  # a round's UDP wait and more: its fallback probe would have come by now
    after=$(grep -c 'GET / ' "$work/sim.log")
    json=$(tr -d '\r' <"$work/interrupted.json")
    echo "  exit $status ${took}s after the signal: $json; fallback probes $before before it, $after after 1.5 s"
    [ "$status" -eq 130 ] || fail "zinth-provision ended with $status, not 130: $(cat "$work/provision.err")"
    [ "$(without_steps <<<"$json")" = '{"outcome":"interrupted","title":"Interrupted","message":"interrupted; nothing was sent","sent":false}' ] ||
        fail "the interrupted JSON is not the expected one"
    [ "$after" -eq "$before" ] || fail "the device was sent a probe after the signal"
    grep -q 'POST' "$work/sim.log" && fail "the device was sent a POST"
    TIMED_FROM=$(to_monotonic "$signalled") TIMED_TO=$(to_monotonic "$ended")
    if [ "$(echo "$took < 0.5" | bc)" -ne 1 ]; then
        TIMED_MISS="zinth-provision ended ${took} s after its SIGINT (bound 0.5 s)"
    fi
}
timed_runs 0.3 interrupt_run
stop_sim

if $windows; then echo "8 passed, 0 failed"; else echo "9 passed, 0 failed"; fi
