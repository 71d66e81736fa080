#!/bin/sh
# The program in a real window on Xvfb, driven as a user would with xdotool (keys
# and the mouse through the X server) and the probe (a file manager's drop, closing
# a message box, the window's picture). In order: less than one core over 3 s of
# the demo; Space freezes the picture and R after a drag brings it back byte for
# byte; Space again lets it move; a dropped model is shown as a fresh run shows it
# (paused, Home, P: the screenshot is its first frame); a file that cannot be loaded
# leaves the window open with a message box; Escape ends the program within a
# second with status 0.
# usage: run_interaction_test.sh VIEWER PROBE ASSETS_DIR GENMODEL [CORE_PERCENT_LIMIT]
#   (exit 77: skipped; a limit of 0 shows the share of a core without bounding it)
viewer=$1
probe=$2
assets=$3
genmodel=$4
limit=${5:-100}
[ -f "$assets/demo.3ds" ] || { echo "no $assets/demo.3ds; skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is not installed; skipped"; exit 77; }
. "$(dirname "$0")/xvfb_session.sh"

. "$(dirname "$0")/window_checks.sh"

# The program runs in a copy of the assets: its screenshots go into its current folder.
mkdir -p "$work/run" "$work/second"
cp -r "$assets"/. "$work/run/"
"$genmodel" "$work/second/second.3ds" --faces 3000 --textured 2 >/dev/null || fail "genmodel"
"$viewer" --headless --frames 1 --output "$work/second-first-frame.png" "$work/second/second.3ds" ||
    fail "the second model does not render headless"

(cd "$work/run" && exec "$viewer") >"$work/viewer.out" 2>"$work/viewer.err" &
viewer_pid=$!
wid=$("$probe" find "$viewer_pid" 30) || fail "no window"
xdotool windowfocus --sync "$wid" || fail "cannot focus the window"

# Frames paced to the display: less than one core on average over 3 s of the demo.
hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$viewer_pid/stat"; }
before=$(ticks)
sleep 3
after=$(ticks)
percent=$(((after - before) * 100 / (3 * hz)))
echo "cpu: $percent % of one core over 3 s"
[ "$limit" -eq 0 ] || [ "$percent" -lt "$limit" ] || fail "the window used $percent % of a core"

# The demo moves all the time; paused, two pictures half a second apart are the same.
moving || fail "the demo does not move"
xdotool key space
within still || fail "the picture moved while paused"
cp "$work/b.ppm" "$work/paused.ppm"

# Paused and untouched, no frame is drawn: less than 1 % of a core over 2 s.
sleep 0.5
before=$(ticks)
sleep 2
after=$(ticks)
idle=$(((after - before) * 1000 / (2 * hz)))
echo "cpu paused: $((idle / 10)).$((idle % 10)) % of one core over 2 s"
[ "$limit" -eq 0 ] || [ "$idle" -lt 10 ] || fail "the paused window used $idle per mille of a core"

# A left drag turns the view; R brings back the untouched picture byte for byte.
xdotool mousemove --window "$wid" 200 200 mousedown 1 mousemove --window "$wid" 230 215 \
    mousemove --window "$wid" 260 230 mouseup 1
within differs paused || fail "a drag did not change the picture"
xdotool key r
within shows paused || fail "R did not bring back the untouched picture"

# Space again: it moves.
xdotool key space
within moving || fail "the picture did not move after Space"

# A dropped model, paused and restarted, is its first frame (the screenshot P writes;
# the program takes one message a pass, so P is pressed once a frame after Home is up).
xdotool key space
within still || fail "the picture moved while paused"
cp "$work/b.ppm" "$work/before-drop.ppm"
"$probe" drop "$wid" "$work/second/second.3ds" || fail "the drop was not taken"
within differs before-drop || fail "the dropped model is not shown"
xdotool key Home
sleep 0.5
shot=0
matched=false
while [ $shot -lt 3 ] && ! $matched; do
    shot=$((shot + 1))
    name=$(printf '3dsview-%04d.png' $shot)
    xdotool key p
    within test -f "$work/run/$name" || fail "P wrote no $name"
    cmp -s "$work/run/$name" "$work/second-first-frame.png" && matched=true
    sleep 1
done
$matched || fail "the dropped model's picture is not the one a fresh run shows"
grep -q "/3dsview-0001.png$" "$work/viewer.out" || fail "P did not print the screenshot's path"

# A file that cannot be loaded: the window stays, with a message box (standard error is
# no terminal here) that a user closes; then the demo is dropped back.
"$probe" drop "$wid" "$work/second/gone.3ds" || fail "the drop of a missing file was not taken"
"$probe" dismiss "$wid" 10 || fail "no message box for a file that cannot be loaded"
kill -0 "$viewer_pid" 2>/dev/null || fail "the program ended after a bad drop"
grep -q "gone.3ds" "$work/viewer.err" || fail "no diagnostic on standard error"
within still || fail "the empty scene is not steady"
cp "$work/b.ppm" "$work/failed.ppm"
"$probe" drop "$wid" "$work/run/demo.3ds" || fail "the drop of the demo was not taken"
within differs failed || fail "the demo did not come back"

# Escape closes the window as its close button does: status 0 within a second.
start=$(now_ms)
xdotool key Escape
wait "$viewer_pid"
status=$?
elapsed=$(($(now_ms) - start))
viewer_pid=
echo "Escape: exit status $status after $elapsed ms"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$elapsed" -lt 1000 ] || fail "Escape took $elapsed ms"
echo "window driven: paced, paused, turned and reset, dropped, closed"
