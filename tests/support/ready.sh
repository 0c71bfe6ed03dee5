# Sourced by the test scripts: waits for what they set up, each for the thing itself (the
# server answers, the window manager owns the screen, the socket exists), never a sleep that
# hopes it is up by then. Each wait is bounded by the clock and ends early, with the script's
# own `fail`, when the process that was to provide the thing has ended.
#
# Also runnable, for scripts in other languages:  bash ready.sh FUNCTION ARGS...
# (then a failure prints "FAIL: ..." and exits 1).

# until_ready SECONDS PID WHAT COMMAND...: returns once COMMAND succeeds; fails when PID
# (0: none) ends first or SECONDS pass.
until_ready() {
    local limit=$1 pid=$2 what=$3
    shift 3
    local end
    end=$(( ${EPOCHREALTIME/./} + limit * 1000000 ))
    while :; do
        "$@" && return 0
        if [ "$pid" != 0 ] && ! kill -0 "$pid" 2>/dev/null; then
            "$@" && return 0
            fail "$what: its process ended first"
        fi
        [ "${EPOCHREALTIME/./}" -lt "$end" ] || break
        sleep 0.02
    done
    "$@" && return 0
    fail "$what: not within $limit s"
}

# start_x_server WORK SCREEN: an Xvfb of its own on a display it picks itself (another test's
# server is never taken for ours), once it answers; exports DISPLAY, adds its pid to `pids`.
start_x_server() {
    local work=$1 screen=$2
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    # The number, then a newline, once it listens.
    until_ready 30 "$pid" "the X server's display number" grep -qs '^[0-9][0-9]*$' "$work/display"
    export DISPLAY=":$(tr -d '\n' <"$work/display")"
    until_ready 30 "$pid" "the X server on $DISPLAY" x_server_answers
}
# Each question to the server is bounded: a client that hangs on its connection (seen on a
# machine busy for minutes) would otherwise hold the wait past its own bound.
x_server_answers() { timeout 5 xdpyinfo >/dev/null 2>&1; }

# start_window_manager WORK: openbox (or $ZINTH_TEST_WINDOW_MANAGER), once it owns the
# screen; adds its pid to `pids`.
start_window_manager() {
    local work=$1
    ${ZINTH_TEST_WINDOW_MANAGER:-openbox} >"$work/wm.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    until_ready 30 "$pid" "the window manager on $DISPLAY" window_manager_owns_screen
}
# The root names a check window, and that window names itself: the manager that set it is
# running (a stale one from a manager that has gone would name a window that no longer exists).
window_manager_owns_screen() {
    local check self
    check=$(timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
    [ -n "$check" ] || return 1
    self=$(timeout 5 xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
    [ "$self" = "$check" ]
}

# await_wineserver SECONDS PID: the wine server for $WINEPREFIX listens on its socket.
await_wineserver() {
    until_ready "$1" "$2" "the wine server for $WINEPREFIX" wineserver_listens "$2"
}
# wineserver_listens [PID]: the socket file is there and, given PID, that process listens on
# a socket: a server that ended unclean leaves its file, and a prefix made later may get the
# same inode and so the same folder. (The process's own view of the sockets: a server started
# in a test's network namespace lists its socket there only.)
wineserver_listens() {
    local dev ino
    read -r dev ino < <(stat -c '%d %i' "${WINEPREFIX:?}") || return 1
    # Upstream's folder, or the one Debian's wine makes for the user.
    local server="server-$(printf %x "$dev")-$(printf %x "$ino")" socket found=""
    for socket in "/tmp/.wine-$(id -u)/$server/socket" /tmp/wine-*/"$server/socket"; do
        [ -S "$socket" ] && found=1
    done
    [ -n "$found" ] || return 1
    [ "${1:-0}" != 0 ] || return 0
    local held
    held=$(find /proc/"$1"/fd -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
    [ -n "$held" ] && awk 'NR == FNR { held[$1] = 1; next } $4 == "00010000" && ($7 in held) { found = 1 }
        END { exit !found }' <(echo "$held") /proc/"$1"/net/unix
}

# start_window_events WORK: one client listening to the X server's map, unmap and destroy
# events (window_events.py), its lines in WINDOW_EVENTS; adds its pid to `pids`. The waits
# below wake on its lines rather than polling: on a busy machine a poll's processes would
# take the cores from the program under test.
start_window_events() {
    WINDOW_EVENTS="$1/window-events.log"
    exec {WINDOW_EVENTS_FD}< <(exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/window_events.py" \
        "$WINDOW_EVENTS" 3600 2>"$1/window-events.err")
    WINDOW_EVENTS_PID=$!
    pids+=("$WINDOW_EVENTS_PID")
    until_told 30 "$WINDOW_EVENTS_PID" "the window event listener" grep -qsx ready "$WINDOW_EVENTS"
}
# until_told SECONDS PID WHAT COMMAND...: as until_ready, but COMMAND is tried again each
# time the listener tells an event (or after a second without one).
until_told() {
    local limit=$1 pid=$2 what=$3 line status
    shift 3
    local end=$(( ${EPOCHREALTIME/./} + limit * 1000000 ))
    while :; do
        "$@" && return 0
        if [ "$pid" != 0 ] && ! kill -0 "$pid" 2>/dev/null; then
            "$@" && return 0
            fail "$what: its process ended first"
        fi
        [ "${EPOCHREALTIME/./}" -lt "$end" ] || break
        status=0
        read -r -t 1 -u "$WINDOW_EVENTS_FD" line || status=$?
        [ "$status" -ne 1 ] || fail "$what: the window event listener ended: $(cat "${WINDOW_EVENTS%.log}.err")"
    done
    "$@" && return 0
    fail "$what: not within $limit s"
}
# window_event KIND NAME SINCE: "ID MOMENT" of the first KIND event (map, unmap, destroy)
# after line SINCE of the listener's log for a window named exactly NAME, or nothing.
window_event() {
    awk -v kind="$1" -v name="$2" -v since="$3" 'NR > since && $1 == kind {
        n = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ ?/, "", n)
        if (n == name) { print $2, $3; exit } }' "$WINDOW_EVENTS"
}
# window_event_of KIND ID SINCE: "ID MOMENT" of the first KIND event of window ID after SINCE.
window_event_of() {
    awk -v kind="$1" -v id="$2" -v since="$3" 'NR > since && $1 == kind && $2 == id {
        print $2, $3; exit }' "$WINDOW_EVENTS"
}
window_events_seen() { wc -l <"$WINDOW_EVENTS"; }
has_window_event() { [ -n "$(window_event "$@")" ]; }
# await_window_event KIND NAME SINCE SECONDS PID: waits for that event; sets EVENT_ID and
# EVENT_AT (in the script's own shell, where a `fail` ends the script).
await_window_event() {
    until_told "$4" "$5" "a $1 of a window named \"$2\"" has_window_event "$1" "$2" "$3"
    read -r EVENT_ID EVENT_AT <<<"$(window_event "$1" "$2" "$3")"
}

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ $# -gt 0 ]; then
    fail() { echo "FAIL: $*"; exit 1; }
    "$@"
fi
