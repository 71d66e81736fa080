#!/bin/sh
# The program in a real window on Xvfb: started with no options in the assets
# folder, found by its title, its picture checked, closed as a window manager's
# close button closes it; it must be gone within two seconds with status 0.
# usage: run_window_test.sh VIEWER PROBE ASSETS_DIR     (exit 77: skipped)
viewer=$1
probe=$2
assets=$3
[ -f "$assets/demo.3ds" ] || { echo "no $assets/demo.3ds; skipped"; exit 77; }
. "$(dirname "$0")/xvfb_session.sh"

(cd "$assets" && exec "$viewer") >"$work/viewer.out" 2>&1 &
viewer_pid=$!

"$probe" 30
probe_status=$?

# Gone within two seconds of the close.
i=0
while kill -0 "$viewer_pid" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 20 ]; then
        echo "the program is still running two seconds after the close"
        cat "$work/viewer.out"
        exit 1
    fi
    sleep 0.1
done
wait "$viewer_pid"
viewer_status=$?
viewer_pid=
cat "$work/viewer.out"
if [ "$probe_status" -ne 0 ]; then echo "window check failed"; exit 1; fi
if [ "$viewer_status" -ne 0 ]; then echo "exit status $viewer_status, expected 0"; exit 1; fi
echo "window shown, closed, exit status 0"
