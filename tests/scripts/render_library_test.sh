#!/usr/bin/env bash
# tools/render-library on a folder of generated models (one of them damaged): a run
# of 4 jobs killed halfway (all its processes, SIGKILL) and resumed renders
# every model once, the models finished before the kill are not rendered again,
# every output decodes, the manifest has one line per model and no temporary is
# left; nothing is written into the models' folder, which cannot be the output's
# either. Then the --sshlogin path against ':' (this machine, no SSH) in the info
# mode, and two slices of one list written apart and brought into one manifest.
# usage: render_library_test.sh SCRIPT VIEWER GENMODEL      (exit 77: skipped)
set -u
script=$1 viewer=$2 genmodel=$3
for tool in parallel perl setsid ps /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped (make test installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "python3-pil is not installed; skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

models=$work/models
mkdir -p "$models/sub" "$models/with space"
count=0
for i in $(seq 1 19); do
    folder=$models
    [ $((i % 4)) = 0 ] && folder=$models/sub
    [ "$i" = 7 ] && folder="$models/with space"
    "$genmodel" "$folder/m$i.3ds" --faces $((500 * i)) --objects 3 --materials 2 --textured 1 --seed "$i" >/dev/null ||
        { echo "genmodel failed"; exit 1; }
    count=$((count + 1))
done
printf 'not a model' >"$models/Damaged.3DS"
count=$((count + 1))
fingerprint() { (cd "$models" && find . -print0 | LC_ALL=C sort -z | xargs -0 ls -ld --time-style=+%s.%N); }
fingerprint >"$work/models.before"

# The program behind a pause, so that the run lasts long enough to be killed halfway,
# noting each thumbnail it starts.
cat >"$work/slow-3dsview" <<EOF
#!/bin/sh
case " \$* " in *" --thumbnail "*) echo "\$*" >>"$work/started" ;; esac
sleep 0.4
exec "$viewer" "\$@"
EOF
chmod +x "$work/slow-3dsview"

out=$work/out
# A session of its own, whose id (its leader's pid) names all of the run's processes.
setsid bash -c 'echo $$ >"$0"; exec "$@"' "$work/session" "$script" -j 4 --program "$work/slow-3dsview" \
    "$models" "$out" thumbnail >"$work/first.log" 2>&1 &
leader=$!
for _ in $(seq 1 300); do
    done_count=$(find "$out/.render-library/records" -name '*.json' 2>/dev/null | wc -l)
    [ "$done_count" -ge $((count / 2)) ] && break
    sleep 0.05
done
# Every process of the run's session: the script, parallel and the jobs, which
# parallel starts in process groups of their own (again for one started meanwhile).
session() { ps -o pid=,stat= -s "$(cat "$work/session")" | awk '$2 !~ /^Z/ { print $1 }'; }  # not the dead
for _ in $(seq 1 20); do
    pids=$(session)
    [ -n "$pids" ] || break
    kill -KILL $pids 2>/dev/null
    sleep 0.05
done
wait "$leader" 2>/dev/null
[ -z "$(session)" ] || fail "processes of the killed run live on: $(session)"
finished=$(cd "$out/.render-library/records" && find . -name '*.json' -printf '%P\n' | sed 's/\.json$//' | LC_ALL=C sort)
before_kill=$(echo "$finished" | grep -c .)
[ "$before_kill" -gt 0 ] && [ "$before_kill" -lt "$count" ] ||
    fail "the kill came at $before_kill of $count models, not halfway: $(cat "$work/first.log")"
cp "$work/started" "$work/started.before"

"$script" -j 4 --resume --program "$work/slow-3dsview" "$models" "$out" thumbnail >"$work/second.log" 2>&1
status=$?
[ "$status" = 1 ] || fail "the resumed run exits $status, not 1 (one model is damaged): $(cat "$work/second.log")"
grep -q 'resuming' "$work/second.log" || fail "the resumed run does not say it resumes: $(cat "$work/second.log")"
# Models whose record was written before the kill are not started again.
while IFS= read -r model; do
    [ -n "$model" ] || continue
    again=$(($(grep -cF -- "/$model " "$work/started") - $(grep -cF -- "/$model " "$work/started.before")))
    [ "$again" = 0 ] || fail "$model, done before the kill, was started $again times more"
done <<<"$finished"

manifest=$out/manifest.jsonl
[ "$(wc -l <"$manifest")" = "$count" ] || fail "the manifest has $(wc -l <"$manifest") lines for $count models"
/usr/bin/python3 - "$manifest" "$out" "$models" "$count" <<'EOF' || failures=$((failures + 1))
import json, os, sys
from PIL import Image
manifest, out, models, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
problems = []
lines = [json.loads(line) for line in open(manifest)]
names = [line["model"] for line in lines]
wanted = sorted(os.path.relpath(os.path.join(d, f), models) for d, _, fs in os.walk(models) for f in fs
                if f.lower().endswith(".3ds"))
if sorted(names) != wanted or len(set(names)) != len(names):
    problems.append(f"manifest models {sorted(names)} are not the models {wanted}, once each")
for line in lines:
    keys = {"model", "status", "exit", "faces", "ms", "output", "diagnostics"}
    if not keys <= line.keys():
        problems.append(f"{line['model']}: lacks {keys - line.keys()}")
        continue
    if line["model"] == "Damaged.3DS":
        if line["status"] != "failed" or line["output"] is not None or not line["diagnostics"]:
            problems.append(f"the damaged model's line: {line}")
        continue
    if line["status"] != "ok" or not isinstance(line["faces"], int) or line["faces"] <= 0 or line["ms"] < 0:
        problems.append(f"{line['model']}: {line}")
        continue
    with Image.open(os.path.join(out, line["output"])) as picture:
        picture.load()
        if picture.size != (256, 256) or picture.mode != "RGBA":
            problems.append(f"{line['output']}: {picture.size} {picture.mode}")
pictures = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs
                  if ".render-library" not in d and f != "manifest.jsonl")
expected = sorted(line["output"] for line in lines if line["output"])
if pictures != expected:
    problems.append(f"the output folder holds {pictures}, not {expected}")
for problem in problems[:20]:
    print("FAIL:", problem)
print(f"{len(lines)} manifest lines, {len(pictures)} pictures decoded")
sys.exit(1 if problems else 0)
EOF
stray=$(find "$out" -name '*.tmp' -o -name '*.stderr')
[ -z "$stray" ] || fail "temporaries left: $stray"
fingerprint | cmp -s - "$work/models.before" || fail "the models' folder changed"
echo "resumed run: $before_kill of $count models done before the kill; $(sed -n '$p' "$work/second.log")"
sed -n '1,3p' "$manifest"

# Never into the models' folder.
"$script" --program "$viewer" "$models" "$models/thumbs" thumbnail >"$work/inside.log" 2>&1
[ $? = 2 ] && grep -q "models' folder" "$work/inside.log" || fail "an output inside the models' folder: $(cat "$work/inside.log")"
[ -e "$models/thumbs" ] && fail "a folder was made inside the models' folder"

# The remote path: parallel's --sshlogin with ':' runs the jobs here, as it would there.
"$script" --sshlogin : -j 2 --program "$viewer" "$models/sub" "$work/info" info >"$work/remote.log" 2>&1 ||
    fail "the --sshlogin : run failed: $(cat "$work/remote.log")"
for summary in "$work"/info/*.json; do
    /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$summary" || fail "$summary is not JSON"
done
[ "$(wc -l <"$work/info/manifest.jsonl")" = "$(find "$models/sub" -name '*.3ds' | wc -l)" ] ||
    fail "the --sshlogin run's manifest: $(cat "$work/info/manifest.jsonl")"

# Array jobs: two slices of one list into one folder, then one manifest of both.
for k in 0 1; do
    "$script" --slice "$k/2" --program "$viewer" "$models/sub" "$work/sliced" frame -- --size 64x48 \
        >"$work/slice$k.log" 2>&1 || fail "slice $k/2 failed: $(cat "$work/slice$k.log")"
done
"$script" --manifest "$work/sliced" || fail "--manifest failed"
[ "$(wc -l <"$work/sliced/manifest.jsonl")" = "$(find "$models/sub" -name '*.3ds' | wc -l)" ] ||
    fail "the slices' manifest: $(cat "$work/sliced/manifest.jsonl")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "render-library: resumed, remote (:) and sliced runs as expected"
