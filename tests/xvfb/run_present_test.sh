#!/bin/sh
# How the window presents on Xvfb, whose GL rasterises on the CPU: through SDL's own
# renderer, with no GL library, driver or their threads in the process; forced onto
# GL by SDL_RENDER_DRIVER=opengl it loads GL and shows the same pixels.
# usage: run_present_test.sh VIEWER PROBE ASSETS_DIR     (exit 77: skipped)
viewer=$1
probe=$2
assets=$3
[ -f "$assets/demo.3ds" ] || { echo "no $assets/demo.3ds; skipped"; exit 77; }
. "$(dirname "$0")/xvfb_session.sh"

. "$(dirname "$0")/window_checks.sh"
gl_libraries() { grep -E 'libGL|libEGL|_dri\.so|libLLVM' "/proc/$viewer_pid/maps" | awk '{ print $6 }' | sort -u; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$viewer_pid/status"; }

# One still picture (the first keyframer frame), shown until the window is closed.
show() {
    "$@" "$viewer" --keyframe 0 --size 400x300 "$assets/demo.3ds" >"$work/viewer.out" 2>"$work/viewer.err" &
    viewer_pid=$!
    wid=$("$probe" find "$viewer_pid" 30) || fail "no window"
    within still || fail "the picture is not steady"
}
close() {
    kill "$viewer_pid"
    wait "$viewer_pid"
    viewer_pid=
}

show env -u SDL_RENDER_DRIVER
loaded=$(gl_libraries)
echo "presented without GL: $(threads) threads"
[ -z "$loaded" ] || fail "GL is loaded: $loaded"
cp "$work/b.ppm" "$work/cpu.ppm"
close

show env SDL_RENDER_DRIVER=opengl
loaded=$(gl_libraries)
echo "presented through GL: $(threads) threads"
[ -n "$loaded" ] || fail "SDL_RENDER_DRIVER=opengl did not load GL"
same cpu b || fail "the picture through GL differs from the one without"
close
echo "no GL unless asked for; the same pixels either way"
