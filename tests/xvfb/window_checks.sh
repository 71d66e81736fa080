# Sourced by the window tests after xvfb_session.sh, with $probe, $wid and $work set
# and the program's output in $work/viewer.out and $work/viewer.err: fail with them
# shown, grab the window's picture, and wait for a picture to come. $poll is how often
# `within` looks again (default 0.1 s).
fail() {
    echo "FAILED: $*"
    echo "--- standard output"; cat "$work/viewer.out"
    echo "--- standard error"; cat "$work/viewer.err"
    exit 1
}
grab() { "$probe" grab "$wid" "$work/$1.ppm" || fail "cannot grab the picture ($1)"; }
same() { cmp -s "$work/$1.ppm" "$work/$2.ppm"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Input reaches the program through the X server and shows in a later frame: each
# check waits for its picture (10 s at most, for a loaded machine) instead of a fixed time.
within() {
    deadline=$(($(now_ms) + 10000))
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep "${poll:-0.1}"
    done
}
still() { grab a && sleep 0.5 && grab b && same a b; }             # two grabs 0.5 s apart are the same
moving() { grab a && sleep 0.5 && grab b && ! same a b; }
shows() { grab now && same now "$1"; }
differs() { grab now && ! same now "$1"; }
