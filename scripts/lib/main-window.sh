# Shared by tests/linux/package_check.sh and scripts/check-fresh-debian-package: zinth-setup
# as a user meets it, on an X server of its own. A missing image does not end the program:
# it shows an error box, also titled "ZINTH Device Setup", and waits for it to be closed. So
# the main window is known by its size (500x500; the box is about 500x86), and the program's
# error stream must name no image.

# private_xvfb_up WORK: starts Xvfb on a display it picks itself, sets DISPLAY and prints the
# server's process id into WORK/xvfb.pid.
private_xvfb_up() {
    local work=$1
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    echo $! >"$work/xvfb.pid"
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; return 1; }
    export DISPLAY=":$(tr -d '\n' <"$work/display")"
}

# main_window_shows PID LOG: waits up to 30 s for zinth-setup (process PID, its error stream
# in LOG) to show its 500x500 main window, after the 2 s splash, on $DISPLAY. Prints the
# window's id; or, when the program reports an image it could not load, ends, or shows no
# main window, says so and returns 1.
main_window_shows() {
    local pid=$1 log=$2 w size
    image_error() {
        if grep -qE 'فایل پیدا نشد|images/' "$log"; then
            echo "zinth-setup could not load its images: $(cat "$log")"
            return 0
        fi
        return 1
    }
    for _ in $(seq 300); do
        image_error && return 1
        for w in $(xdotool search --onlyvisible --name '^ZINTH Device Setup$' 2>/dev/null); do
            size=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
            if [ "$size" = 500x500 ]; then
                image_error && return 1
                echo "$w"
                return 0
            fi
        done
        kill -0 "$pid" 2>/dev/null || { echo "zinth-setup ended: $(cat "$log")"; return 1; }
        sleep 0.1
    done
    echo "no 500x500 \"ZINTH Device Setup\" window in 30 s; zinth-setup printed: $(cat "$log")"
    return 1
}
