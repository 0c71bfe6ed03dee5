#!/usr/bin/env bash
# The window as a screen-reader user meets it, on a private network against the device
# simulator, which holds the POST longer than the tool waits. An AT-SPI listener on a private D-Bus
# session records every event of the session while the user types a password into the masked
# entry and erases a character, starts a send, and opens the details of the error box. Orca
# listens too when it is installed, and its log holds what it said.
#
#   screen_reader_e2e.sh SETUP_BINARY SIM_BINARY
#
# Needs root for the namespaces; without it, or without the tools, skipped (exit 77). The
# events and Orca's log are kept in ${TMPDIR:-/tmp}/zinth-screen-reader/ for a look after the run.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    inside=true
    shift
else
    inside=false
fi
setup_bin=$1
sim_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
password=secret123
# The listener and the checks need Debian's Python, which has the AT-SPI bindings.
py=/usr/bin/python3

# ---- In the computer's namespace, on the private D-Bus session: the user's side.
if $inside; then
    work=$3
    display=$4
    export DISPLAY=$display HOME=$work/home XDG_RUNTIME_DIR=$work/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    pids=()
    trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

    "$py" "$here/atspi_listener.py" "$work/events.jsonl" 2>"$work/listener.err" &
    pids+=($!)
    for _ in $(seq 100); do grep -qs ready "$work/events.jsonl" && break; sleep 0.1; done
    grep -qs ready "$work/events.jsonl" || { echo "the AT-SPI listener did not start"; exit 1; }

    : >"$work/orca.log"
    if command -v orca >/dev/null && command -v speech-dispatcher >/dev/null; then
        # Speech through the dummy module, which has no sound to make: Orca's log holds each
        # utterance all the same.
        mkdir -p "$work/speechd"
        printf '%s\n' 'AddModule "dummy" "sd_dummy" ""' 'DefaultModule dummy' >"$work/speechd/speechd.conf"
        speech-dispatcher -s -t 0 -C "$work/speechd" -L "$work" >"$work/speechd.log" 2>&1 &
        pids+=($!)
        sleep 0.5
        orca --debug-file="$work/orca.log" >"$work/orca.out" 2>&1 &
        orca_pid=$!
        pids+=("$orca_pid")
        # It writes its log in blocks: once there is one, it has started.
        for _ in $(seq 600); do [ -s "$work/orca.log" ] && break; sleep 0.1; done
        sleep 2
    fi

    # Where each step begins: the count of recorded events and of Orca's log lines, once both
    # have stopped growing (with Orca listening, every key waits for it, so the program is
    # often well behind xdotool).
    settle() {
        local before=-1 now still=0
        for _ in $(seq 120); do
            now="$(wc -l <"$work/events.jsonl") $(wc -l <"$work/orca.log")"
            if [ "$now" = "$before" ]; then
                still=$((still + 1))
                [ "$still" -ge 2 ] && return 0
            else
                still=0
            fi
            before=$now
            sleep 0.5
        done
    }
    mark() {
        settle
        # Orca's log lines are placed by their time: it writes them in blocks.
        echo "$1 $(wc -l <"$work/events.jsonl") $(date +%H:%M:%S.%N | cut -c1-15)" >>"$work/marks"
    }
    # await_event REGEX SECONDS: until a line recorded since the last mark matches.
    await_event() {
        local from
        from=$(tail -1 "$work/marks" | cut -d' ' -f2)
        for _ in $(seq "$(($2 * 10))"); do
            tail -n +"$((from + 1))" "$work/events.jsonl" | grep -qE "$1" && return 0
            sleep 0.1
        done
        echo "no event matching $1 within $2 s"
    }

    env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0" \
        "$setup_bin" >"$work/tool.log" 2>&1 &
    tool_pid=$!
    pids+=("$tool_pid")
    window=$(timeout 40 xdotool search --sync --onlyvisible --name '^ZINTH Device Setup$' | sed -n 1p)
    xdotool windowsize --sync "$window" 700 800 || true
    mark start
    xdotool mousemove --window "$window" 350 390 click 1
    xdotool type --delay 30 "Home Net"
    xdotool key Tab
    await_event '"focus:".*"name": "Password"' 60
    mark type
    xdotool type --delay 80 "$password"
    xdotool key BackSpace
    await_event '"object:text-changed:delete".*"role": "password text"' 60
    mark typed
    for value in wallet-42 http://pool.example/api; do
        xdotool key Tab
        xdotool type --delay 15 "$value"
    done
    xdotool key shift+Tab shift+Tab
    await_event '"focus:".*"name": "Password"' 60
    mark send
    xdotool key Return
    # Held by the device past the tool's wait: the words come meanwhile, and a refused reveal.
    for _ in $(seq 100); do grep -qs "POST /connect" "$work/sim.log" && break; sleep 0.05; done
    await_event 'Sending to the device' 3
    # (Orca, when it listens, is given the time to say it before the next key.)
    if [ -s "$work/orca.log" ]; then
        for _ in $(seq 30); do
            grep -qs "SPEECH OUTPUT: 'notification Sending" "$work/orca.log" && break
            sleep 0.1
        done
    fi
    xdotool key alt+p
    box=$(timeout 60 xdotool search --sync --onlyvisible --name '^Error$' | sed -n 1p)
    await_event '"focus:".*"name": "OK"' 60
    mark box
    # The box has the focus on OK; Tab reaches "Show Details...", Space opens the pane.
    xdotool key Tab
    await_event '"focus:".*"name": "Show Details' 60
    mark open
    xdotool key space
    await_event '"focus:".*"name": "Details"' 60
    mark details
    xdotool key Down
    mark end
    xdotool key Escape
    sleep 0.5
    kill "$tool_pid" 2>/dev/null || true
    if [ -n "${orca_pid:-}" ]; then
        # Its last block is written as it ends.
        kill "$orca_pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$orca_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    exit 0
fi

# ---- The machine's side: the namespaces, the simulator, then the checks.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: building private network namespaces needs root"
    exit 77
fi
for tool in ip Xvfb xdotool xdpyinfo dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps test installs it)"
        exit 77
    fi
done
if ! "$py" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
    [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "SKIPPED: the AT-SPI bindings or at-spi2-core are missing (scripts/install-deps test installs them)"
    exit 77
fi

# shellcheck source=../../scripts/lib/private-network.sh
source "$here/../../scripts/lib/private-network.sh"
# shellcheck source=../support/simulator.sh
source "$here/../support/simulator.sh"

tag="zr$$"
display=":$((300 + ($$ + 300) % 600))"
work=$(mktemp -d)
chmod 755 "$work"
sim_pid=""
cleanup() {
    set +e
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    private_network_down "$tag"
    kept="${TMPDIR:-/tmp}/zinth-screen-reader"
    rm -rf "$kept"
    mkdir -p "$kept" && cp "$work"/{events.jsonl,marks,orca.log,tool.log,sim.log} "$kept"/ 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- tool output"; cat "$work/tool.log" 2>/dev/null
    exit 1
}

private_network_up "$tag"
ip netns exec "${tag}dev" "$sim_bin" --connect-delay 6000 >"$work/sim.log" 2>&1 &
sim_pid=$!
await_simulator "$work/sim.log" "$sim_pid" 60

ip netns exec "${tag}pc" timeout 400 dbus-run-session -- \
    bash "$0" --inside "$setup_bin" "$sim_bin" "$work" "$display" >"$work/inside.log" 2>&1 ||
    fail "the user's side did not run through: $(tail -5 "$work/inside.log")"
grep -q "POST /connect" "$work/sim.log" || fail "the send did not reach the device"

"$py" - "$work" "$password" <<'EOF'
import json, re, sys

work, password = sys.argv[1], sys.argv[2]
events = [json.loads(line) for line in open(f"{work}/events.jsonl", encoding="utf-8")]
orca = open(f"{work}/orca.log", encoding="utf-8", errors="replace").read().splitlines()
marks = {}
for line in open(f"{work}/marks"):
    name, at_event, at_time = line.split()
    marks[name] = (int(at_event), at_time)
# Orca's utterances with their times (the clock's HH:MM:SS.ffffff, within one day).
orca = [l for l in orca if re.match(r"\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT", l)]
order = ["start", "type", "typed", "send", "box", "open", "details", "end"]

def step(name):
    start = marks[name]
    end = marks[order[order.index(name) + 1]]
    return (events[start[0]:end[0]],
            [l for l in orca if start[1] <= l[:15] < end[1]])

def said(lines):
    return [m.group(1) for m in (re.search(r"SPEECH OUTPUT: '(.*)'\s*\{", l) for l in lines) if m]

failures = []
def check(ok, what):
    print(("  ok: " if ok else "  FAILED: ") + what)
    if not ok:
        failures.append(what)

heard_orca = any("SPEECH OUTPUT" in l for l in orca)
print("Orca ran: " + ("yes" if heard_orca else "no"))

typing, typing_said = step("type")
in_entry = [e for e in typing if e.get("role") == "password text"]
changes = [e for e in in_entry if e["type"].startswith("object:text-changed")]
print(f"typing {password!r} and erasing one: {len(typing)} events, {len(changes)} text changes "
      f"of the password entry: " + " ".join(f"{e['type'].split(':')[-1]}({e['any_data']!r})" for e in changes))
carried = [e for e in typing
           if any(c in str(field) for field in (e.get("any_data") if isinstance(e.get("any_data"), str) else "",
                                              e.get("text", "")) for c in password)]
check(len(changes) >= len(password) + 1, "the typing and the erasing reach AT-SPI as text changes")
check(not carried, "no event carries a character of the password: "
      + "; ".join(f"{e['type']} {e.get('any_data')!r} {e.get('text', '')!r}" for e in carried[:5]))
if heard_orca:
    print("  Orca said: " + " | ".join(said(typing_said)))
    spoken = [s for s in said(typing_said) if s.strip().lower() in set(password) or password[:4] in s]
    check(not spoken, "Orca said no character of the password: " + repr(spoken))

sending, sending_said = step("send")
words = "Sending to the device\u2026"
told = [e for e in sending if e["type"] == "object:state-changed:showing" and e["detail1"] == 1
        and e.get("name") == words]
busy = [e for e in sending if e["type"] == "object:state-changed:busy"]
print(f"starting a send: {len(busy)} busy state events; the words in: "
      + "; ".join(f"{e['type']} on {e.get('role')} {e.get('name')!r} (busy around it: {e.get('busy_around')})" for e in told))
check(bool(told), f"the words {words!r} reach AT-SPI during the held POST")
check(any(e.get("busy_around") for e in told), "the form says it is busy when they come")
refused = [e for e in sending if e["type"] == "object:state-changed:showing" and e["detail1"] == 1
           and "cannot be shown or hidden" in (e.get("name") or "")]
check(bool(refused), "a refused reveal during the send says why")
if heard_orca:
    print("  Orca said: " + " | ".join(said(sending_said)))
    check(any(words in s for s in said(sending_said)), "Orca said that the send started")
    check(any("cannot be shown or hidden" in s for s in said(sending_said)), "Orca said why the toggle refused")

details, details_said = step("open")
focused = [e for e in details if e["type"] in ("focus:", "object:state-changed:focused")
           and e.get("name") == "Details" and (e["type"] == "focus:" or e["detail1"] == 1)]
print("opening the details: " + "; ".join(f"{e['type']} {e.get('role')} {e.get('name')!r}" for e in focused))
check(bool(focused), "the pane named \"Details\" gets the focus when opened")
if heard_orca:
    print("  Orca said: " + " | ".join(said(details_said)))
    check(any(s.startswith("Details") for s in said(details_said)), "Orca said the pane's name")
    check(any("192.168.4.1" in s for s in said(details_said)),
          "Orca read the pane's first line")
    _, down_said = step("details")
    print("  Down in the pane, Orca said: " + " | ".join(said(down_said)))
sys.exit(1 if failures else 0)
EOF
