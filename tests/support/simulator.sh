# Sourced by the end-to-end scripts that start the device simulator.

# await_simulator LOG PID SECONDS: returns once the simulator has written its "discovery on"
# line to LOG. Its start is no behaviour under test (under wine, on a busy machine, a fresh
# prefix's first program takes many seconds), so it is waited for while it lives, for at least
# SECONDS by the clock (the count moves in whole seconds). Before the simulator's first write
# there is no LOG: grep stays quiet about that. Calls the script's own `fail` when it ends
# first or takes longer.
await_simulator() {
    local log=$1 pid=$2 limit=$3 start=$SECONDS
    while [ $((SECONDS - start)) -le "$limit" ]; do
        grep -s "discovery on" "$log" >/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || fail "the simulator ended before it was ready"
        sleep 0.1
    done
    grep -s "discovery on" "$log" >/dev/null && return 0
    fail "the simulator did not start within $limit s"
}
