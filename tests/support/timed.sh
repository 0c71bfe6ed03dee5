# Sourced by the scripts whose checks hold a wall-clock bound. Beside the program runs a
# watcher of the test's own (lateness.py, a 10 ms sleep loop); a run during which the machine
# held that watcher up by more than the bound's allowance was starved, says nothing about
# the program, and is repeated, at most 3 runs in all. The script fails when a run that was
# not starved misses its bound, or when every run was starved.

lateness="$(dirname "${BASH_SOURCE[0]}")/lateness.py"

# start_lateness_watcher WORK: the watcher, its log in LATENESS_LOG and its pid in
# LATENESS_PID (and in `pids`).
start_lateness_watcher() {
    LATENESS_LOG="$1/lateness.log"
    /usr/bin/python3 "$lateness" watch "$LATENESS_LOG" &
    LATENESS_PID=$!
    pids+=("$LATENESS_PID")
    until_ready 30 "$LATENESS_PID" "the test's lateness watcher" grep -qs READY "$LATENESS_LOG"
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
# measured interval) and TIMED_MISS (empty when the run held its bound; otherwise what was
# measured, from which moment, against which bound); what is not timing it fails outright.
timed_runs() {
    local allowance=$1 attempt=$2 run late
    for run in 1 2 3; do
        TIMED_FROM="" TIMED_TO="" TIMED_MISS=""
        "$attempt" "$run"
        [ -n "$TIMED_FROM" ] && [ -n "$TIMED_TO" ] || fail "run $run measured no interval"
        late=$(/usr/bin/python3 "$lateness" worst "$LATENESS_LOG" "$TIMED_FROM" "$TIMED_TO")
        if awk -v a="$late" -v b="$allowance" 'BEGIN { exit !(a > b) }'; then
            echo "run $run starved: the test's 10 ms watcher was held up $late s in the measured" \
                "interval (allowance $allowance s)${TIMED_MISS:+; $TIMED_MISS}: repeated"
            continue
        fi
        [ -z "$TIMED_MISS" ] ||
            fail "$TIMED_MISS, in run $run, in which the machine held the test's watcher up only $late s (allowance $allowance s)"
        echo "run $run: within the bound; the test's watcher was held up at most $late s"
        return 0
    done
    fail "every run (3) was starved by the machine: the test's watcher was held up more than $allowance s each time, so the bound could not be checked"
}
