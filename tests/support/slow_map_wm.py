#!/usr/bin/env python3
"""A window manager that maps each window DELAY_MS after the program asks for it, as a busy
desktop may: the splash then reaches the screen well after it was shown. Runs for at most
SECONDS; needs DISPLAY.

    slow_map_wm.py DELAY_MS SECONDS
"""
import select
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
from Xlib import X, error

from xdisplay import open_display

delay = int(sys.argv[1]) / 1000
end = time.monotonic() + float(sys.argv[2])
d = open_display()
root = d.screen().root
catcher = error.CatchError(error.BadAccess)
root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask,
                       onerror=catcher)
d.sync()
if catcher.get_error():
    sys.exit("slow_map_wm: another window manager is running")
print("ready", flush=True)
pending = []  # (when, window)
while time.monotonic() < end:
    while d.pending_events():
        event = d.next_event()
        if event.type == X.MapRequest:
            pending.append((time.monotonic() + delay, event.window))
        elif event.type == X.ConfigureRequest:
            wanted = {name: getattr(event, name) for name in ("x", "y", "width", "height")}
            event.window.configure(**wanted, onerror=error.CatchError())
    now = time.monotonic()
    for item in [p for p in pending if p[0] <= now]:
        item[1].map(onerror=error.CatchError())
        pending.remove(item)
    d.flush()
    select.select([d.fileno()], [], [], 0.002)
