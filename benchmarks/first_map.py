#!/usr/bin/python3
"""Waits on $DISPLAY for the first top-level window mapped whose WM_NAME or WM_CLASS matches
PATTERN, and prints the CLOCK_MONOTONIC time of its MapNotify, in seconds. Prints "ready" once
it is listening, so that the program to be timed is started only then. Exits 1 after TIMEOUT
seconds (10) without one.

    first_map.py PATTERN [TIMEOUT]

The X server says when it maps the window: no polling, so the time is as exact as the
event's arrival."""
import re
import select
import sys
import time

from Xlib import X, display as xdisplay, error


def names(window):
    found = []
    try:
        name = window.get_wm_name()
        if name:
            found.append(name if isinstance(name, str) else name.decode(errors="replace"))
        wm_class = window.get_wm_class()
        if wm_class:
            found.extend(wm_class)
    except error.XError:
        pass
    return found


def main():
    pattern = re.compile(sys.argv[1])
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    d = xdisplay.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    print("ready", flush=True)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if d.pending_events() == 0:
            select.select([d], [], [], max(0.0, end - time.monotonic()))
            if d.pending_events() == 0:
                continue
        event = d.next_event()
        if event.type != X.MapNotify:
            continue
        when = time.monotonic()
        if any(pattern.search(n) for n in names(event.window)):
            print(f"{when:.6f}", flush=True)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
