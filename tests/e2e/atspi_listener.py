#!/usr/bin/env python3
"""Records every AT-SPI event of the session, one JSON object a line, until SIGTERM.

    atspi_listener.py OUT.jsonl

Each line: the event's type, its details and data, and its source's role, name and states at
the moment it was recorded. A line {"ready": true} comes first, once the listener is
registered.
"""
import json
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def describe(value):
    if isinstance(value, Atspi.Accessible):
        try:
            return {"role": value.get_role_name(), "name": value.get_name()}
        except GLib.Error:
            return {"role": "?", "name": "?"}
    if value is None or isinstance(value, (str, int, float, bool)):
        return value
    return str(value)


def main():
    out = open(sys.argv[1], "w", encoding="utf-8")

    def write(record):
        out.write(json.dumps(record, ensure_ascii=False) + "\n")
        out.flush()

    def on_event(event):
        record = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2,
                  "any_data": describe(event.any_data)}
        try:
            source = event.source
            record["role"] = source.get_role_name()
            record["name"] = source.get_name()
            record["description"] = source.get_description()
            states = source.get_state_set()
            record["states"] = sorted(
                Atspi.StateType(s).value_nick for s in range(int(Atspi.StateType.LAST_DEFINED))
                if states.contains(Atspi.StateType(s)))
            if "property-change" in event.type or "showing" in event.type:
                # Whether the form around it says it is busy at that moment, asked of the
                # program itself: no event has told the cache.
                parent, busy = source.get_parent(), False
                for _ in range(6):
                    if parent is None:
                        break
                    parent.clear_cache()
                    busy = busy or parent.get_state_set().contains(Atspi.StateType.BUSY)
                    parent = parent.get_parent()
                record["busy_around"] = busy
            if "text" in event.type or "caret" in event.type:
                text = source.get_text_iface()
                if text is not None:
                    record["text"] = text.get_text(0, text.get_character_count())
        except GLib.Error as error:
            record["error"] = str(error)
        write(record)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:", "window:", "focus:", "document:"):
        listener.register(kind)
    write({"ready": True})
    signal.signal(signal.SIGTERM, lambda *_: (out.close(), sys.exit(0)))
    GLib.timeout_add(200, lambda: True)  # lets Python see the signal
    Atspi.event_main()


if __name__ == "__main__":
    main()
