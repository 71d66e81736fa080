#!/bin/sh
# Live reload in a real window on Xvfb: the program shows a named model (paused, so
# that its picture stands still); rewriting the file shows the new model, once the
# writes have settled; a file that does not load keeps the last good model with the
# reason over it (and a line on standard error); the good file again takes the reason
# away; after U a change is not shown. Prints how long each reload took to show.
# usage: run_reload_test.sh VIEWER PROBE ASSETS_DIR GENMODEL   (exit 77: skipped)
viewer=$1
probe=$2
assets=$3
genmodel=$4
[ -f "$assets/demo.3ds" ] || { echo "no $assets/demo.3ds; skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is not installed; skipped"; exit 77; }
. "$(dirname "$0")/xvfb_session.sh"
. "$(dirname "$0")/window_checks.sh"
poll=0.02  # the reloads' latency is read off the checks

# The lower half of two pictures (the reason is drawn at the top) is the same.
same_below() {
    size=$(wc -c <"$work/$1.ppm")
    [ "$(tail -c $((size / 2)) "$work/$1.ppm" | cksum)" = "$(tail -c $((size / 2)) "$work/$2.ppm" | cksum)" ]
}
# The program (-v) has loaded the model $1 times.
loads() { [ "$(grep -c "model.3ds: .* view$" "$work/viewer.err")" -ge "$1" ]; }

mkdir -p "$work/run"
cp -r "$assets"/. "$work/run/"
# Two models without animation, so that a reloaded picture can be compared byte for byte.
"$genmodel" "$work/first.3ds" --faces 2000 --objects 3 --seed 1 --keys 1 >/dev/null || fail "genmodel"
"$genmodel" "$work/other.3ds" --faces 3000 --seed 2 --keys 1 >/dev/null || fail "genmodel"

cp "$work/first.3ds" "$work/run/model.3ds"
(cd "$work/run" && exec "$viewer" -v model.3ds) >"$work/viewer.out" 2>"$work/viewer.err" &
viewer_pid=$!
wid=$("$probe" find "$viewer_pid" 30) || fail "no window"
xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
xdotool key space
within still || fail "the picture moved while paused"

# The same file written again: reloaded (the picture to compare later ones with is a reload's).
cp "$work/first.3ds" "$work/run/model.3ds"
within loads 2 || fail "the model written again was not reloaded"
within still || fail "the picture moved while paused"
cp "$work/b.ppm" "$work/first.ppm"

# Rewritten in place, in two writes: the other model is shown.
start=$(now_ms)
head -c 1000 "$work/other.3ds" >"$work/run/model.3ds"
tail -c +1001 "$work/other.3ds" >>"$work/run/model.3ds"
within differs first || fail "the rewritten model is not shown"
loads 3 || fail "the rewritten model was not loaded once"
echo "reload after a rewrite shown within $(($(now_ms) - start)) ms"
within still || fail "the reloaded model does not stand still"
cp "$work/b.ppm" "$work/other.ppm"

# A broken file: the other model stays, the reason is drawn over it and printed.
printf 'not a model at all\n' >"$work/run/model.3ds"
within differs other || fail "no reason shown for a broken file"
within still || fail "the picture does not stand still after a broken file"
same_below b other || fail "the last good model did not stay"
kill -0 "$viewer_pid" 2>/dev/null || fail "the program ended on a broken file"
grep -q "reload failed" "$work/viewer.err" || fail "no line on standard error for the broken file"

# The good file again (an editor's save: a new file renamed over it): the reason goes.
start=$(now_ms)
cp "$work/first.3ds" "$work/run/model.3ds.new" && mv "$work/run/model.3ds.new" "$work/run/model.3ds"
within shows first || fail "the model saved again is not shown as it was"
echo "reload after a rename shown within $(($(now_ms) - start)) ms"

# U: no more reloads.
xdotool key u
within grep -q "live reload off" "$work/viewer.out" || fail "U did not turn live reload off"
cp "$work/other.3ds" "$work/run/model.3ds"
sleep 1.5
shows first || fail "a change was shown with live reload off"

xdotool key Escape
wait "$viewer_pid"
status=$?
viewer_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
echo "live reload: rewritten, broken, saved again, turned off"
