#!/usr/bin/python3
"""How late the machine runs a test's own work: a watcher that asks to wake every 10 ms and
notes each wake that came late, and the question of how late it was held up in an interval.

    lateness.py watch LOG        runs until SIGTERM; LOG gets "READY" first, then one line
                                 "WOKE LATE" (CLOCK_MONOTONIC seconds) for each wake more
                                 than 2 ms late
    lateness.py worst LOG FROM TO
                                 prints the longest hold-up, in seconds, of any wake whose
                                 wait overlapped [FROM, TO] (0.000000 when none)

A program under test that misses a wall-clock bound while this watcher, beside it, was held
up by about as much was starved by the machine, not slow itself."""
import signal
import sys
import time

STEP = 0.010
NOTED = 0.002


def watch(log_path):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(log_path, "w", buffering=1) as log:
        log.write("READY\n")
        before = time.monotonic()
        while True:
            time.sleep(STEP)
            now = time.monotonic()
            late = now - before - STEP
            if late > NOTED:
                log.write("%.6f %.6f\n" % (now, late))
            before = now


def worst(log_path, start, stop):
    longest = 0.0
    with open(log_path) as log:
        for line in log:
            parts = line.split()
            if len(parts) != 2:
                continue
            woke, late = float(parts[0]), float(parts[1])
            # This wait ran from woke - STEP - late to woke.
            if woke >= start and woke - STEP - late <= stop:
                longest = max(longest, late)
    print("%.6f" % longest)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "watch":
        watch(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "worst":
        worst(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
