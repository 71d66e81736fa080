#!/bin/sh
# The modelled view in a real window on Xvfb (no window manager): started with no
# model in an empty folder, it opens on a welcome picture with nothing on standard
# error; O runs the file chooser (a stand-in zenity on the PATH) and opens its answer;
# the back buffer follows a resized window (the screenshot is the headless picture of
# that size); F11 fills the screen and F11 again gives the size back; SIGTERM while a
# message box is up ends the program; a still window with --frames ends by itself.
# usage: run_modelled_window_test.sh VIEWER PROBE ASSETS_DIR     (exit 77: skipped)
viewer=$1
probe=$2
assets=$3
[ -f "$assets/demo.3ds" ] || { echo "no $assets/demo.3ds; skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is not installed; skipped"; exit 77; }
. "$(dirname "$0")/xvfb_session.sh"

. "$(dirname "$0")/window_checks.sh"
size_of() { sed -n 2p "$1"; }  # a PPM's "WIDTH HEIGHT"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 " " $7 * 256 + $8 }'; }

mkdir -p "$work/empty" "$work/models" "$work/bin"
cp -r "$assets"/. "$work/models/"
# The stand-in chooser answers with the demo's path, as zenity prints a chosen file.
printf '#!/bin/sh\necho "%s"\n' "$work/models/demo.3ds" >"$work/bin/zenity"
chmod +x "$work/bin/zenity"

(cd "$work/empty" && PATH="$work/bin:$PATH" exec "$viewer") >"$work/viewer.out" 2>"$work/viewer.err" &
viewer_pid=$!
wid=$("$probe" find "$viewer_pid" 30) || fail "no window"
xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
within still || fail "the welcome picture is not steady"
cp "$work/b.ppm" "$work/welcome.ppm"
[ -s "$work/viewer.err" ] && fail "the welcome picture came with an error"

# O: the chooser's answer is opened (in the modelled view).
xdotool key o
within differs welcome || fail "O did not open the chosen model"

# A resized window: the back buffer follows. Paused at the start frame, the
# screenshot is what a headless run of that size draws.
xdotool windowsize --sync "$wid" 700 350 || fail "cannot resize"
xdotool key space
xdotool key Home
sleep 0.5
xdotool key p
within test -f "$work/empty/3dsview-0001.png" || fail "P wrote no screenshot"
[ "$(png_size "$work/empty/3dsview-0001.png")" = "700 350" ] ||
    fail "the back buffer is $(png_size "$work/empty/3dsview-0001.png"), not 700 350"
"$viewer" --headless --size 700x350 --frames 1 --output "$work/reference.png" "$work/models/demo.3ds" 2>/dev/null ||
    fail "the headless run failed"
cmp -s "$work/empty/3dsview-0001.png" "$work/reference.png" || fail "the resized window is not the headless picture"

# F11 without a window manager: the picture fills the screen; F11 again: the size it had.
xdotool key F11
within sh -c "\"$probe\" grab $wid \"$work/full.ppm\" && [ \"\$(sed -n 2p \"$work/full.ppm\")\" = '1024 768' ]" ||
    fail "F11 did not fill the screen: $(size_of "$work/full.ppm")"
xdotool key F11
within sh -c "\"$probe\" grab $wid \"$work/back.ppm\" && [ \"\$(sed -n 2p \"$work/back.ppm\")\" = '700 350' ]" ||
    fail "F11 again did not give the size back: $(size_of "$work/back.ppm")"

# SIGTERM with a message box up (a failed load; standard error is no terminal) ends it.
"$probe" drop "$wid" "$work/models/gone.3ds" || fail "the drop was not taken"
sleep 1
kill -TERM "$viewer_pid"
deadline=$(($(now_ms) + 3000))
while kill -0 "$viewer_pid" 2>/dev/null; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "SIGTERM did not end the program while its message box was up"
    sleep 0.1
done
viewer_pid=

# A still view (one keyframer frame) in a window with a frame count still ends.
timeout 20 "$viewer" --keyframe 3 --frames 5 "$work/models/demo.3ds" >/dev/null 2>&1 ||
    fail "a still window with --frames 5 did not end by itself"
echo "welcome, O, resize, F11, SIGTERM and a counted still window as they should be"
