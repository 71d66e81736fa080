# Sourced by the window tests: a window-manager-free X server of their own. Starts
# Xvfb on a free display, exports DISPLAY, makes the temporary folder $work, and on
# exit stops $viewer_pid and Xvfb and removes $work. Exits 77 (skipped) without Xvfb.
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed; skipped"; exit 77; }

work=$(mktemp -d)
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; fi
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# In a sanitizer build, leaks are not checked here: the X11 and D-Bus libraries SDL
# uses (some loaded and unloaded at run time) keep allocations until exit. The
# program's own code is leak-checked by the in-process and headless tests.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
