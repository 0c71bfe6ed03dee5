#!/usr/bin/python3
"""Writes, one line each, the moments at which the X server on $DISPLAY maps, unmaps and
destroys top-level windows, as one client that listens for the server's own events:

    map 0x400004 1234.567890 zinth-setup
    unmap 0x400004 1236.570001 zinth-setup
    destroy 0x400004 1236.571002 zinth-setup

The moments are CLOCK_MONOTONIC seconds, taken when the event arrives; the name is the
window's WM_NAME (empty when it has none). Writes "ready" first, once it listens, so that
what is to be watched is started only then. Each line goes to LOG, then the same line to
standard output: a reader of the output who is woken by a line finds it in LOG. Ends after
SECONDS or on SIGTERM.

    window_events.py LOG SECONDS

A window manager reparents the windows it frames, so the listener follows every window
created under the root: the window's own map and unmap reach it wherever it has been put."""
import select
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
from Xlib import X, Xatom, error

from xdisplay import open_display


def main():
    log = open(sys.argv[1], "w", buffering=1)
    seconds = float(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    d = open_display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    names = {}  # window id -> last known WM_NAME
    mapped = set()

    def say(kind, window_id, when):
        tell("%s 0x%x %.6f %s" % (kind, window_id, when, names.get(window_id, "")))

    def tell(line):
        log.write(line + "\n")
        print(line, flush=True)

    def name_of(window):
        try:
            name = window.get_wm_name()
        except (error.XError, error.BadWindow):
            return None
        if isinstance(name, bytes):
            name = name.decode(errors="replace")
        return name or ""

    def follow(window, when):
        # Its own structure events from now on; if it was mapped before that took hold, the
        # map is told with the moment it was seen.
        catcher = error.CatchError()
        window.change_attributes(event_mask=X.StructureNotifyMask | X.PropertyChangeMask,
                                 onerror=catcher)
        try:
            viewable = window.get_attributes().map_state == X.IsViewable
        except (error.XError, error.BadWindow):
            return
        name = name_of(window)
        if name is not None:
            names[window.id] = name
        if viewable and window.id not in mapped:
            mapped.add(window.id)
            say("map", window.id, when)

    d.sync()
    tell("ready")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if d.pending_events() == 0:
            select.select([d], [], [], max(0.0, min(1.0, end - time.monotonic())))
            if d.pending_events() == 0:
                continue
        event = d.next_event()
        when = time.monotonic()
        if event.type == X.CreateNotify:
            follow(event.window, when)
        elif event.type == X.ReparentNotify:
            follow(event.window, when)
        elif event.type == X.PropertyNotify:
            if event.atom == Xatom.WM_NAME:
                name = name_of(event.window)
                if name is not None:
                    names[event.window.id] = name
        elif event.type == X.MapNotify:
            window = event.window
            if window.id in mapped:
                continue
            # The name as the window has it when it reaches the screen.
            name = name_of(window)
            if name is not None:
                names[window.id] = name
            mapped.add(window.id)
            say("map", window.id, when)
        elif event.type == X.UnmapNotify:
            if event.window.id in mapped:
                mapped.discard(event.window.id)
                say("unmap", event.window.id, when)
        elif event.type == X.DestroyNotify:
            if event.window.id in names:
                mapped.discard(event.window.id)
                say("destroy", event.window.id, when)
                del names[event.window.id]
    return 0


if __name__ == "__main__":
    sys.exit(main())
