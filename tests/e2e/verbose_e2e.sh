#!/usr/bin/env bash
# zinth-provision --verbose and --json on the computers users have, each built here of network
# namespaces so that nothing leaves them. Needs root; without it the test is skipped (exit 77).
#
#   verbose_e2e.sh [--windows] PROVISION SIM
#
# With --windows, PROVISION and SIM are .exe files run under wine: each namespace that runs
# one gets a wine prefix (a copy of WINEPREFIX) and a wine server of its own, started inside it.
#
# home:      the computer on its home Wi-Fi only: the fallback is skipped, and says why.
# two links: the device's Wi-Fi beside an Ethernet link with the default route: both networks
#            are named and the device's answer to the probe is shown and taken.
# two links, another host first: the device's Wi-Fi and an Ethernet link whose host answers
#            the probe at once, the device 150 ms later: that reply is left unread, and the
#            one POST goes to the device.
# no device's network: the same with the device's Wi-Fi on another network: the first reply
#            counts.
# router:    192.168.4.1 only behind a router: the fallback is skipped, and says why.
# Each case prints what --verbose printed, and checks the same run's --json steps.
set -euo pipefail
# shellcheck source=../support/simulator.sh
source "$(dirname "$0")/../support/simulator.sh"
source "$(dirname "$0")/../support/ready.sh"
windows=false
if [ "${1:-}" = "--windows" ]; then
    windows=true
    shift
fi
provision=$1
sim=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: building private network namespaces needs root"
    exit 77
fi
for tool in ip python3; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
if $windows; then
    command -v wine >/dev/null || { echo "SKIPPED: wine is not installed"; exit 77; }
    : "${WINEPREFIX:?the Windows run needs WINEPREFIX, a prepared prefix}"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fi

tag="zv$$"
work=$(mktemp -d)
namespaces=()
pids=()
cases=0  # each case's wine prefixes are its own
sim_pid=""
cleanup() {
    set +e
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    # Wine's helper processes (services.exe, winedevice.exe…) outlive their server's end:
    # each prefix's server takes them down first.
    for prefix in "$work"/prefix*; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" timeout 20 wineserver -k 2>/dev/null
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- stderr"; cat "$work/err" 2>/dev/null
    echo "--- stdout"; cat "$work/out" 2>/dev/null
    echo "--- simulator"; cat "$work/sim.log" 2>/dev/null
    echo "--- the other host"; cat "$work/other.log" 2>/dev/null
    exit 1
}

# The values typed: none may appear in anything printed.
ssid="Home Net $$"
password="pa55 w0rd&$$"
wallet="wallet-$$-42"
server="https://pool-$$.example/api"

netns() {
    ip netns add "$tag$1"
    namespaces+=("$tag$1")
    ip -n "$tag$1" link set lo up
    if $windows; then
        local prefix="$work/prefix$cases-$1" pid
        cp -a "$WINEPREFIX" "$prefix"
        ip netns exec "$tag$1" env WINEPREFIX="$prefix" wineserver --foreground --persistent=120 \
            >/dev/null 2>&1 &
        pid=$!
        pids+=("$pid")
        WINEPREFIX="$prefix" await_wineserver 30 "$pid"
        [ "$(readlink "/proc/$pid/ns/net")" = "$(ip netns exec "$tag$1" readlink /proc/self/ns/net)" ] ||
            fail "the wine server for $1 is not in its namespace"
    fi
}
# in_ns NAMESPACE COMMAND...: a program of the test's, under wine with --windows.
in_ns() {
    local ns=$1
    shift
    if $windows; then
        ip netns exec "$tag$ns" env WINEPREFIX="$work/prefix$cases-$ns" wine "$@"
    else
        ip netns exec "$tag$ns" "$@"
    fi
}
# link A NAME_A ADDRESS_A B ADDRESS_B: a veth pair between namespaces A and B, called NAME_A
# on A's side as the computer's own adapters are.
links=0
link() {
    local a=$1 name_a=$2 address_a=$3 b=$4 address_b=$5 name
    links=$((links + 1))
    name="${tag}l$links"
    ip link add "${name}a" type veth peer name "${name}b"
    ip link set "${name}a" netns "$tag$a"
    ip link set "${name}b" netns "$tag$b"
    ip -n "$tag$a" link set "${name}a" name "$name_a"
    ip -n "$tag$a" addr add "$address_a" dev "$name_a"
    ip -n "$tag$b" addr add "$address_b" dev "${name}b"
    ip -n "$tag$a" link set "$name_a" up
    ip -n "$tag$b" link set "${name}b" up
}
start_sim() {  # NAMESPACE [SIMULATOR OPTION...]
    local ns=$1
    shift
    # Started directly, not through a shell function, so that its pid is the simulator's own
    # and Ctrl-C reaches it.
    if $windows; then
        ip netns exec "$tag$ns" env WINEPREFIX="$work/prefix$cases-$ns" wine "$sim" "$@" >"$work/sim.log" 2>&1 &
    else
        ip netns exec "$tag$ns" "$sim" "$@" >"$work/sim.log" 2>&1 &
    fi
    sim_pid=$!
    await_simulator "$work/sim.log" "$sim_pid" 60
}
# start_other NAMESPACE: a second simulator, another host that answers the probe at once; its
# log is $work/other.log.
start_other() {
    local pid
    if $windows; then
        ip netns exec "$tag$1" env WINEPREFIX="$work/prefix$cases-$1" wine "$sim" >"$work/other.log" 2>&1 &
    else
        ip netns exec "$tag$1" "$sim" >"$work/other.log" 2>&1 &
    fi
    pid=$!
    pids+=("$pid")
    await_simulator "$work/other.log" "$pid" 60
}
stop_sim() {
    kill -INT "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""
}
next_case() {
    if [ -n "$sim_pid" ]; then stop_sim; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
    pids=()
    for ns in "${namespaces[@]}"; do ip netns del "$ns"; done
    namespaces=()
    cases=$((cases + 1))
}

# run STATUS OPTION...: zinth-provision in the computer's namespace, its stderr in $work/err
# and its stdout in $work/out; it must end with STATUS.
run() {
    local want=$1 status=0
    shift
    printf '%s\n' "$password" | in_ns pc "$provision" --ssid "$ssid" --wallet "$wallet" \
        --server "$server" --password-stdin "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq "$want" ] || fail "zinth-provision $* ended with $status, not $want"
    for value in "$password" "$ssid" "$wallet" "$server" "pool-$$"; do
        ! grep -qF -- "$value" "$work/out" "$work/err" || fail "a typed value was printed: $value"
    done
}
# verbose STATUS: the --verbose run; its lines printed for the reader.
verbose() {
    run "$1" --verbose
    sed 's/\r$//; s/^/  | /' "$work/err"
    # Every step line: its time in ms, then the step.
    grep -qE '^ *[0-9]+ ms  network ' "$work/err" || fail "no network step"
    grep -qE '^ *[0-9]+ ms  done: ' "$work/err" || fail "no done step"
}
expect_line() {  # TEXT: a --verbose line holds TEXT
    grep -qF -- "$1" "$work/err" || fail "no line with: $1"
}
# json_check STATUS PYTHON: the --json run's object as `o`, its steps as `steps`; PYTHON asserts.
json_check() {
    run "$1" --json
    python3 "$(dirname "$0")/../support/check_json_schema.py" \
        "$(dirname "$0")/../../docs/zinth-provision.schema.json" "$work/out" | sed 's/^/  /' ||
        fail "the --json object is not as docs/zinth-provision.schema.json says"
    python3 - "$work/out" "$2" <<'EOF' || fail "the --json steps"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
o = json.loads(text)
steps = o["steps"]
assert isinstance(steps, list) and steps, steps
for s in steps:
    keys = list(s)
    assert keys[:2] == ["t_ms", "step"], keys
    assert isinstance(s["t_ms"], int) and s["t_ms"] >= 0, s
assert [s["t_ms"] for s in steps] == sorted(s["t_ms"] for s in steps), "steps out of order"
assert steps[-1]["step"] == "done" and steps[-1]["outcome"] == o["outcome"], steps[-1]
names = lambda kind: [s for s in steps if s["step"] == kind]
exec(sys.argv[2])
print("  --json: %d steps: %s" % (len(steps), " ".join(s["step"] for s in steps)))
EOF
}

echo "case home: the computer on its home Wi-Fi only"
netns pc
netns home
link pc wlan0 192.168.1.20/24 home 192.168.1.1/24
ip -n "${tag}pc" route add default via 192.168.1.1
verbose 2
expect_line "network wlan0 192.168.1.20/24, up, default route"
expect_line "probe to 192.168.1.255:41234"
expect_line "fallback 192.168.4.1 not tried: no link of this computer holds 192.168.4.1"
json_check 2 '
w = [i for i in names("interface") if i["name"] == "wlan0"]
assert w and w[0]["address"] == "192.168.1.20" and w[0]["prefix"] == 24 and w[0]["up"] is True, w
assert w[0]["default_route"] is True, w
assert names("fallback_skipped")[0]["reason"] == "no link of this computer holds 192.168.4.1"
assert not names("fallback") and not names("post")
'
next_case

echo "case two links: the device's Wi-Fi beside Ethernet, the default route on Ethernet"
netns pc
netns dev
netns lan
link pc wlan0 192.168.4.2/24 dev 192.168.4.1/24
link pc eth0 10.77.0.2/24 lan 10.77.0.1/24
ip -n "${tag}pc" route add default via 10.77.0.1
start_sim dev
verbose 0
expect_line "network wlan0 192.168.4.2/24, up"
expect_line "network eth0 10.77.0.2/24, up, default route"
expect_line "probe to 192.168.4.255:41234"
grep -qE 'reply from 192\.168\.4\.1:41234, [0-9]+ bytes ".*ZINTH_OK.*": taken' "$work/err" ||
    fail "the device's answer to the probe is not shown as taken"
expect_line "POST http://192.168.4.1/connect: answered 200"
json_check 0 '
by = {i["name"]: i for i in names("interface")}
assert by["wlan0"]["address"] == "192.168.4.2" and by["wlan0"]["default_route"] is False, by
assert by["eth0"]["address"] == "10.77.0.2" and by["eth0"]["default_route"] is True, by
r = [x for x in names("reply") if x["taken"]]
assert r and r[0]["from"] == "192.168.4.1" and r[0]["port"] == 41234 and r[0]["size"] > 0, r
assert names("post")[0]["status"] == 200
assert o["address"] == "192.168.4.1"
'
next_case

echo "case two links, a host on the other network answering first: only the device's network counts"
netns pc
netns dev
netns lan
link pc wlan0 192.168.4.2/24 dev 192.168.4.1/24
link pc eth0 10.77.0.2/24 lan 10.77.0.1/24
ip -n "${tag}pc" route add default via 10.77.0.1
start_sim dev --delay 150
start_other lan
verbose 0
expect_line "reply from 10.77.0.1 on eth0's network: not the device's network"
grep -qE 'reply from 192\.168\.4\.1:41234, [0-9]+ bytes ".*ZINTH_OK.*": taken' "$work/err" ||
    fail "the device's answer is not the one taken"
expect_line "POST http://192.168.4.1/connect: answered 200"
[ "$(grep -cF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log")" -eq 1 ] || fail "not one POST to the device"
json_check 0 '
u = names("reply_left_unread")
assert u and u[0]["from"] == "10.77.0.1" and u[0]["network"] == "eth0", u
assert [r["from"] for r in names("reply") if r["taken"]] == ["192.168.4.1"], names("reply")
assert [p["url"] for p in names("post")] == ["http://192.168.4.1/connect"], names("post")
assert o["address"] == "192.168.4.1"
'
[ "$(grep -cF 'POST /connect' "$work/sim.log")" -eq 2 ] || fail "the device did not get one POST a run"
grep -qE 'GET /|POST /' "$work/other.log" && fail "the host on the other network was sent something"
echo "  the device got one POST a run; the host on the other network none"
next_case

echo "case no device's network: the first reply counts, as before"
netns pc
netns dev
netns lan
link pc wlan1 10.88.0.2/24 dev 10.88.0.1/24
link pc eth0 10.77.0.2/24 lan 10.77.0.1/24
ip -n "${tag}pc" route add default via 10.77.0.1
start_sim dev --delay 150
start_other lan
verbose 0
grep -qE 'reply from 10\.77\.0\.1:41234, [0-9]+ bytes ".*ZINTH_OK.*": taken' "$work/err" ||
    fail "the first reply is not the one taken"
grep -qF "not the device's network" "$work/err" && fail "a reply was left unread"
expect_line "POST http://10.77.0.1/connect: answered 200"
grep -qE 'POST /' "$work/sim.log" && fail "the later answer was sent something"
next_case

echo "case router: 192.168.4.1 only behind a router"
netns pc
netns router
netns srv
link pc eth0 10.78.0.2/24 router 10.78.0.1/24
ip link add "${tag}r" type veth peer name "${tag}s"
ip link set "${tag}r" netns "${tag}router"
ip link set "${tag}s" netns "${tag}srv"
ip -n "${tag}router" addr add 192.168.4.254/24 dev "${tag}r"
ip -n "${tag}srv" addr add 192.168.4.1/24 dev "${tag}s"
ip -n "${tag}router" link set "${tag}r" up
ip -n "${tag}srv" link set "${tag}s" up
ip -n "${tag}pc" route add default via 10.78.0.1
ip -n "${tag}srv" route add default via 192.168.4.254
ip netns exec "${tag}router" sysctl -qw net.ipv4.ip_forward=1
start_sim srv
verbose 2
expect_line "network eth0 10.78.0.2/24, up, default route"
expect_line "fallback 192.168.4.1 not tried: no link of this computer holds 192.168.4.1"
json_check 2 '
s = names("fallback_skipped")
assert s and s[0]["address"] == "192.168.4.1", s
assert s[0]["reason"] == "no link of this computer holds 192.168.4.1", s
assert not names("fallback") and not names("post") and not names("reply")
'
grep -qE 'GET /|POST /connect' "$work/sim.log" && fail "192.168.4.1 was sent something"

echo "5 passed, 0 failed"
