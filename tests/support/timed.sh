# Sourced by the scripts whose checks hold a wall-clock bound. Beside the program runs a
# watcher of the test's own (lateness.py, a 10 ms sleep loop); a run during which the machine
# held that watcher up by more than the bound's allowance was starved, says nothing about
# the program, and is repeated, at most 3 runs in all. So is a run that missed its bound while
# a thread of the program waited that long for a core (the kernel's count,
# /proc/PID/task/*/schedstat): a sleeper such as the watcher is woken first, while a program
# with work to do shares the cores with the rest of the machine. The script fails when a run
# that was not starved misses its bound, or when every run was starved.

lateness="$(dirname "${BASH_SOURCE[0]}")/lateness.py"

# start_lateness_watcher WORK: the watcher, its log in LATENESS_LOG and its pid in
# LATENESS_PID (and in `pids`).
start_lateness_watcher() {
    LATENESS_LOG="$1/lateness.log"
    /usr/bin/python3 "$lateness" watch "$LATENESS_LOG" &
    LATENESS_PID=$!
    pids+=("$LATENESS_PID")
    until_ready 30 "$LATENESS_PID" "the test's lateness watcher" grep -qs READY "$LATENESS_LOG"
    # The wall clock's lead over the watcher's (CLOCK_MONOTONIC), for moments a script takes
    # from $EPOCHREALTIME, which costs no process at the moment it is read.
    LATENESS_OFFSET=$(/usr/bin/python3 -c 'import time; print("%.6f" % (time.time() - time.monotonic()))')
}
# to_monotonic EPOCHREALTIME_VALUE: that moment on the watcher's clock.
to_monotonic() { awk -v t="$1" -v o="$LATENESS_OFFSET" 'BEGIN { printf "%.6f", t - o }'; }

# cpu_waits PID...: for each thread of these processes, "TID SECONDS": how long it has so far
# waited, runnable, for a core.
cpu_waits() {
    local pid file waited
    for pid in "$@"; do
        for file in /proc/"$pid"/task/*/schedstat; do
            # A thread that ended meanwhile is left out.
            { read -r _ waited _ <"$file"; } 2>/dev/null && echo "$file $waited"
        done
    done | awk '{ printf "%s %.6f\n", $1, $2 / 1e9 }'
}
# longest_cpu_wait BEFORE AFTER: the longest that any one thread waited for a core between
# two cpu_waits, in seconds.
longest_cpu_wait() {
    awk 'NR == FNR { before[$1] = $2; next } { w = $2 - before[$1]; if (w > m) m = w }
        END { printf "%.3f", m }' <(echo "$1") <(echo "$2")
}

# stall_first_run RUN PID...: with ZINTH_TEST_STALL_FIRST_RUN=SECONDS, the first run's
# program and the watcher are stopped for that long, as a machine that gives neither of them
# a core would: that run must be told starved and repeated. Called at the start of the
# measured interval.
stall_first_run() {
    local run=$1
    shift
    [ "$run" = 1 ] && [ -n "${ZINTH_TEST_STALL_FIRST_RUN:-}" ] || return 0
    kill -STOP "$@" "$LATENESS_PID"
    echo "run 1: program and watcher stopped for $ZINTH_TEST_STALL_FIRST_RUN s on purpose"
    sleep "$ZINTH_TEST_STALL_FIRST_RUN"  # the stall itself, not a wait for anything
    kill -CONT "$@" "$LATENESS_PID"
}

# timed_runs ALLOWANCE ATTEMPT: calls the function ATTEMPT with the run's number, at most 3
# times. ATTEMPT makes one run and sets TIMED_FROM and TIMED_TO (CLOCK_MONOTONIC seconds, the
# measured interval), TIMED_WAITED (the longest any thread of the program waited for a core
# over about that interval: longest_cpu_wait, or empty) and TIMED_MISS (empty when the run
# held its bound; otherwise what was measured, from which moment, against which bound);
# what is not timing it fails outright.
timed_runs() {
    local allowance=$1 attempt=$2 run late
    for run in 1 2 3; do
        TIMED_FROM="" TIMED_TO="" TIMED_WAITED="" TIMED_MISS=""
        "$attempt" "$run"
        [ -n "$TIMED_FROM" ] && [ -n "$TIMED_TO" ] || fail "run $run measured no interval"
        late=$(/usr/bin/python3 "$lateness" worst "$LATENESS_LOG" "$TIMED_FROM" "$TIMED_TO")
        local held="the test's 10 ms watcher was held up $late s${TIMED_WAITED:+ and a thread of the program waited up to $TIMED_WAITED s for a core}"
        if awk -v a="$late" -v b="$allowance" 'BEGIN { exit !(a > b) }'; then
            echo "run $run starved: in the measured interval $held (allowance $allowance s)${TIMED_MISS:+; $TIMED_MISS}: repeated"
            continue
        fi
        if [ -n "$TIMED_MISS" ] && awk -v w="${TIMED_WAITED:-0}" -v b="$allowance" 'BEGIN { exit !(w > b) }'; then
            echo "run $run starved: $TIMED_MISS while $held (allowance $allowance s): repeated"
            continue
        fi
        [ -z "$TIMED_MISS" ] ||
            fail "$TIMED_MISS, in run $run, in which $held (allowance $allowance s)"
        echo "run $run: within the bound; $held"
        return 0
    done
    fail "every run (3) was starved by the machine (the test's watcher, or the program's threads in a run that missed, held up more than $allowance s), so the bound could not be checked"
}
