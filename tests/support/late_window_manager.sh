#!/usr/bin/env bash
# A window manager that comes up late, as on a machine busy with other work: waits SECONDS,
# then becomes COMMAND.   late_window_manager.sh SECONDS COMMAND [ARGS...]
sleep "$1"  # the lateness itself
shift
exec "$@"
