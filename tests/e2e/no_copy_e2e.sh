#!/usr/bin/env bash
# zinth-provision leaves no copy of the password behind, on a private network built here of
# network namespaces. Needs root; without it the test is skipped (exit 77).
#
#   no_copy_e2e.sh PROVISION SIM NO_THREADS_SHIM [SETUP]
#
# no thread: with thread creation made to fail (the shim, preloaded), it ends with status 70
#            and "could not start", nothing reaches the device, and no core is dumped.
# a crash:   killed by SIGABRT while it reads the password, it dumps no core either, with
#            core files allowed (ulimit -c unlimited).
# the window: with SETUP (zinth-setup), the same SIGABRT to the window, on the offscreen
#            platform, dumps no core.
# Whether a core was dumped is read from the kernel's own wait status (WCOREDUMP), which holds
# whatever core_pattern says, a file or a collector; a file named by it is looked for too.
set -euo pipefail
# shellcheck source=../support/simulator.sh
source "$(dirname "$0")/../support/simulator.sh"
provision=$1
sim=$2
shim=$3
setup=${4:-}
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: building private network namespaces needs root"
    exit 77
fi
for tool in ip python3; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

tag="zc$$"
work=$(mktemp -d)
sim_pid=""
cleanup() {
    set +e
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    ip netns del "${tag}pc" 2>/dev/null
    ip netns del "${tag}dev" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- stderr"; cat "$work/err" 2>/dev/null
    echo "--- simulator"; cat "$work/sim.log" 2>/dev/null
    exit 1
}

for ns in pc dev; do
    ip netns add "$tag$ns"
    ip -n "$tag$ns" link set lo up
done
ip link add "${tag}a" type veth peer name "${tag}b"
ip link set "${tag}a" netns "${tag}pc"
ip link set "${tag}b" netns "${tag}dev"
ip -n "${tag}pc" addr add 192.168.4.2/24 dev "${tag}a"
ip -n "${tag}dev" addr add 192.168.4.1/24 dev "${tag}b"
ip -n "${tag}pc" link set "${tag}a" up
ip -n "${tag}dev" link set "${tag}b" up
ip netns exec "${tag}dev" "$sim" >"$work/sim.log" 2>&1 &
sim_pid=$!
await_simulator "$work/sim.log" "$sim_pid" 30

# What the device's side has received over IPv4 (ARP is not counted).
received() {
    ip netns exec "${tag}dev" awk '/^Ip:/ { if (n++) { for (i = 1; i <= NF; i++) if (h[i] == "InReceives") print $i } else split($0, h) }' /proc/net/snmp
}
# run_waited STDIN ABORT_AFTER [NAME=VALUE...|--] COMMAND...: zinth-provision in the computer's
# namespace, in $work/cwd with core files allowed; prints "status N core yes|no".
run_waited() {
    local input=$1 abort=$2
    shift 2
    mkdir -p "$work/cwd"
    (cd "$work/cwd" && ulimit -c unlimited && python3 - "$input" "$abort" "$@" <<'PY'
import os, signal, subprocess, sys, time
input_path, abort, env = sys.argv[1], float(sys.argv[2]), dict(os.environ)
args = []
for a in sys.argv[3:]:
    if a == "--" and not args:
        continue
    if "=" in a and not args:
        k, v = a.split("=", 1); env[k] = v
    else:
        args.append(a)
with open(input_path, "rb") as stdin, open(os.environ["ERR"], "wb") as err:
    p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err, env=env)
    if abort > 0:
        time.sleep(abort)
        os.kill(p.pid, signal.SIGABRT)
    _, status = os.waitpid(p.pid, 0)
code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
print("status %d core %s" % (code, "yes" if os.WCOREDUMP(status) else "no"))
PY
    )
}
pattern=$(cat /proc/sys/kernel/core_pattern)
echo "  core_pattern: $pattern; core files allowed: ulimit -c unlimited"
core_files() {  # the core files that a plain core_pattern would have left
    find "$work/cwd" -maxdepth 1 -name 'core*' 2>/dev/null
    case "$pattern" in
        /*) find "$(dirname "$pattern")" -maxdepth 1 -newer "$work/sim.log" -name "$(basename "$pattern" | sed 's/%.*//')*" 2>/dev/null ;;
    esac
}
# ASan would switch core files off by itself and hide what the program does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}disable_coredump=0:verify_asan_link_order=0" ERR="$work/err"
printf 'pa55-$$\n' >"$work/password"
args=(--ssid "Home Net" --wallet wallet-42 --server https://pool.example/api --password-stdin)

echo "case no thread: thread creation fails"
before=$(received)
result=$(run_waited "$work/password" 0 LD_PRELOAD="$shim" ip netns exec "${tag}pc" "$provision" "${args[@]}")
after=$(received)
echo "  $result; stderr: $(cat "$work/err")"
[ "$result" = "status 70 core no" ] || fail "not status 70 without a core: $result"
grep -qx 'zinth-provision: could not start: .*' "$work/err" || fail "no 'could not start' message"
[ "$before" = "$after" ] || fail "the device received $((after - before)) packets"
[ -z "$(core_files)" ] || fail "core files: $(core_files)"
echo "  the device received nothing (IPv4 InReceives $before before and after); no core file"

echo "case a crash: SIGABRT at the password prompt"
mkfifo "$work/fifo"
sleep 30 >"$work/fifo" &  # holds the prompt open; bounded
holder=$!
result=$(run_waited "$work/fifo" 1 -- ip netns exec "${tag}pc" "$provision" "${args[@]}")
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
echo "  $result"
[ "$result" = "status 134 core no" ] || fail "not killed by SIGABRT without a core: $result"
[ -z "$(core_files)" ] || fail "core files: $(core_files)"
echo "  no core file"

echo "case control: the same run with threads reaches the device"
before=$(received)
result=$(run_waited "$work/password" 0 -- ip netns exec "${tag}pc" "$provision" "${args[@]}")
after=$(received)
echo "  $result"
[ "$result" = "status 0 core no" ] || fail "the control run: $result"
[ "$after" -gt "$before" ] || fail "the control run reached nothing: the count cannot tell"
grep -qF 'POST /connect from 192.168.4.2 -> 200' "$work/sim.log" || fail "the control run did not deliver"

passed=3
if [ -n "$setup" ]; then
    echo "case the window: SIGABRT to zinth-setup"
    result=$(run_waited /dev/null 3 QT_QPA_PLATFORM=offscreen ip netns exec "${tag}pc" "$setup")
    echo "  $result"
    [ "$result" = "status 134 core no" ] || fail "the window not killed by SIGABRT without a core: $result"
    [ -z "$(core_files)" ] || fail "core files: $(core_files)"
    echo "  no core file"
    passed=4
fi
echo "$passed passed, 0 failed"
