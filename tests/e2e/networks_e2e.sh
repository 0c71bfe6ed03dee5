#!/usr/bin/env bash
# Discovery on computers with more than one network, each built here of network namespaces so
# that nothing leaves them. Needs root; without it the test is skipped (exit 77).
#
#   networks_e2e.sh PROVISION_ONCE SIM_BINARY
#
# case 1: two links, the default route on the one without the device: the device is found by
#         its answer to the broadcast, well within the broadcast wait.
# case 4: the device's network beside another whose host answers the probe at once, the
#         device 150 ms later: the window's send takes the device's reply, the other is left
#         unread and gets nothing.
# case 2: 192.168.4.1 reachable only through a router: the computer is not on the device's
#         network, so nothing is sent there, and the device is not found.
# case 3: the same, with a VPN tunnel up at 192.168.4.77/32 (point to point, held open by a
#         process so that it has a carrier): a tunnel's address says nothing about where
#         192.168.4.1 is, so again nothing is sent there.
set -euo pipefail
# shellcheck source=../support/simulator.sh
source "$(dirname "$0")/../support/simulator.sh"
once=$1
sim=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: building private network namespaces needs root"
    exit 77
fi
command -v ip >/dev/null || { echo "SKIPPED: ip is not installed"; exit 77; }

tag="zn$$"
work=$(mktemp -d)
namespaces=()
sim_pid=""
tunnel_pid=""
other_pid=""
cleanup() {
    set +e
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    [ -n "$tunnel_pid" ] && kill "$tunnel_pid" 2>/dev/null && wait "$tunnel_pid" 2>/dev/null
    [ -n "$other_pid" ] && kill -INT "$other_pid" 2>/dev/null && wait "$other_pid" 2>/dev/null
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- provision_once"; cat "$work/once.log" 2>/dev/null
    echo "--- simulator"; cat "$work/sim.log" 2>/dev/null
    echo "--- the other host"; cat "$work/other.log" 2>/dev/null
    exit 1
}

netns() {
    ip netns add "$tag$1"
    namespaces+=("$tag$1")
    ip -n "$tag$1" link set lo up
}
# link A ADDRESS_A B ADDRESS_B: a veth pair between namespaces A and B.
links=0
link() {
    local a=$1 address_a=$2 b=$3 address_b=$4 name
    links=$((links + 1))
    name="${tag}l$links"
    ip link add "${name}a" type veth peer name "${name}b"
    ip link set "${name}a" netns "$tag$a"
    ip link set "${name}b" netns "$tag$b"
    ip -n "$tag$a" addr add "$address_a" dev "${name}a"
    ip -n "$tag$b" addr add "$address_b" dev "${name}b"
    ip -n "$tag$a" link set "${name}a" up
    ip -n "$tag$b" link set "${name}b" up
}
start_sim() {  # NAMESPACE [SIMULATOR OPTION...]
    local ns=$1
    shift
    ip netns exec "$tag$ns" "$sim" "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    await_simulator "$work/sim.log" "$sim_pid" 30
}
stop_sim() {
    kill -INT "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""
}

echo "case 1: two links, the default route on the one without the device"
netns pc
netns dev
netns lan
link pc 192.168.4.2/24 dev 192.168.4.1/24
link pc 10.77.0.2/24 lan 10.77.0.1/24
ip -n "${tag}pc" route add default via 10.77.0.1
start_sim dev
ip netns exec "${tag}pc" "$once" >"$work/once.log" 2>&1 || fail "provision_once failed"
cat "$work/once.log" | sed 's/^/  /'
grep -q '^found 192.168.4.1 after 0\.[0-4]' "$work/once.log" || fail "not found by the broadcast within 0.5 s"
grep -qF 'GET / ' "$work/sim.log" && fail "the fallback probe was used"
grep -qF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log" || fail "the settings did not arrive"
stop_sim
for ns in "${namespaces[@]}"; do ip netns del "$ns"; done
namespaces=()

echo "case 4: a host on the other network answers first, the device 150 ms later"
netns pc
netns dev
netns lan
link pc 192.168.4.2/24 dev 192.168.4.1/24
link pc 10.77.0.2/24 lan 10.77.0.1/24
other_link="${tag}l${links}a"
ip -n "${tag}pc" route add default via 10.77.0.1
start_sim dev --delay 150
ip netns exec "${tag}lan" "$sim" >"$work/other.log" 2>&1 &
other_pid=$!
await_simulator "$work/other.log" "$other_pid" 30
ip netns exec "${tag}pc" "$once" >"$work/once.log" 2>&1 || fail "provision_once failed"
cat "$work/once.log" | sed 's/^/  /'
grep -q '^found 192.168.4.1 after' "$work/once.log" || fail "the device was not the one found"
grep -qF "reply from 10.77.0.1 on ${other_link}'s network: not the device's network" "$work/once.log" ||
    fail "the record does not name the reply left unread"
grep -qF 'outcome Successful' "$work/once.log" || grep -qF 'done: delivered, device 192.168.4.1' "$work/once.log" ||
    fail "not delivered to the device"
[ "$(grep -cF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log")" -eq 1 ] || fail "not one POST to the device"
grep -qE 'GET /|POST /' "$work/other.log" && fail "the host on the other network was sent something"
echo "  one POST, to the device; the host on the other network got none"
stop_sim
kill -INT "$other_pid"
wait "$other_pid" || true
other_pid=""
for ns in "${namespaces[@]}"; do ip netns del "$ns"; done
namespaces=()

# router_case: 192.168.4.1 only behind a router. The tool must find nothing and send nothing
# to the server there, while the route itself works.
# What the router has passed on, as its own counter says.
forwarded() {
    ip netns exec "${tag}router" awk '/^Ip:/ { if (n++) { for (i = 1; i <= NF; i++) if (h[i] == "ForwDatagrams") print $i } else split($0, h) }' /proc/net/snmp
}
router_case() {
    local before
    before=$(forwarded)
    ip netns exec "${tag}pc" "$once" >"$work/once.log" 2>&1 || fail "provision_once failed"
    cat "$work/once.log" | sed 's/^/  /'
    [ "$(forwarded)" = "$before" ] || fail "the router passed on $(($(forwarded) - before)) packets of the tool's"
    echo "  the router passed nothing on (forwarded $before before and after)"
    grep -qF 'found nothing' "$work/once.log" || fail "something was taken for the device"
    grep -qF "outcome Device not found. Make sure you are connected to ZINTH's Wi-Fi." "$work/once.log" ||
        fail "the outcome is not device_not_found"
    grep -qE 'GET /|POST /connect' "$work/sim.log" && fail "192.168.4.1 was sent something"
    # The route itself works: a request of the test's own reaches the server through the router.
    ip netns exec "${tag}pc" bash -c 'exec 3<>/dev/tcp/192.168.4.1/80; printf "GET / HTTP/1.0\r\n\r\n" >&3; cat <&3 >/dev/null' ||
        fail "the server is not reachable through the router"
    for _ in $(seq 50); do grep -qF 'GET / from 10.78.0.2' "$work/sim.log" && break; sleep 0.05; done
    grep -qF 'GET / from 10.78.0.2' "$work/sim.log" || fail "the test's own request did not arrive"
    echo "  the server received nothing from the tool, and the test's own request through the router"
}
router_network() {
    netns pc
    netns router
    netns srv
    link pc 10.78.0.2/24 router 10.78.0.1/24
    link router 192.168.4.254/24 srv 192.168.4.1/24
    ip -n "${tag}pc" route add default via 10.78.0.1
    ip -n "${tag}srv" route add default via 192.168.4.254
    ip netns exec "${tag}router" sysctl -qw net.ipv4.ip_forward=1
}

echo "case 2: 192.168.4.1 reachable only through a router"
router_network
start_sim srv
router_case
stop_sim
for ns in "${namespaces[@]}"; do ip netns del "$ns"; done
namespaces=()

echo "case 3: the same, with a VPN tunnel up at 192.168.4.77/32"
[ -c /dev/net/tun ] || { echo "SKIPPED: case 3 needs /dev/net/tun"; exit 77; }
router_network
tunnel="${tag}t"
ip -n "${tag}pc" tuntap add dev "$tunnel" mode tun
ip -n "${tag}pc" addr add 192.168.4.77/32 dev "$tunnel"
ip -n "${tag}pc" link set "$tunnel" up
# A VPN client holds its tunnel open; that gives it a carrier. Bounded: it lets go after 60 s.
ip netns exec "${tag}pc" python3 -c '
import fcntl, os, struct, sys, time
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, 0x400454CA, struct.pack("16sH", sys.argv[1].encode(), 0x0001 | 0x1000))
print("held", flush=True)
time.sleep(60)
' "$tunnel" >"$work/tunnel.log" 2>&1 &
tunnel_pid=$!
for _ in $(seq 100); do grep -q held "$work/tunnel.log" && break; sleep 0.05; done
ip -n "${tag}pc" link show "$tunnel" | grep -q 'POINTOPOINT.*LOWER_UP' ||
    fail "the tunnel is not up with a carrier: $(ip -n "${tag}pc" link show "$tunnel")"
ip -n "${tag}pc" route get 192.168.4.1 | grep -q 'via 10.78.0.1' || fail "192.168.4.1 is not behind the router"
echo "  $(ip -n "${tag}pc" -br addr show "$tunnel")"
start_sim srv
router_case
stop_sim

echo "4 passed, 0 failed"
