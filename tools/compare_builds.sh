#!/usr/bin/env bash
# Runs two builds of the viewer over the same models and modes and reports every
# difference in written files, standard output, standard error or exit status.
#
#   tools/compare_builds.sh OLD_BINARY NEW_BINARY [MODEL_DIR ...]
#
# Models: assets/demo.3ds and every .3ds under the given folders (default
# ../shared/corpus when present). NEW_ARGS is put before each new run's own options
# (for example NEW_ARGS=--classic when the new build's default view differs for a
# named model). MODES=quick runs the first three modes only. PIXELS=1 counts PNG files
# (every frame of an animation) as the same when their decoded pixels are, whatever
# their bytes (needs python3-pil). Exit 0 when all match.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || { [ -d "$root/../shared/corpus" ] && dirs=("$root/../shared/corpus"); }
models=("$root/assets/demo.3ds")
for d in "${dirs[@]}"; do
  while IFS= read -r -d '' f; do models+=("$f"); done < <(find "$d" -iname '*.3ds' -print0 | sort -z)
done

# Each mode: the options of one run; OUT is replaced by the output path, and a mode
# whose first word is "info" writes nothing but its standard output.
modes=(
  "--headless --frames 2 --output OUT.png"
  "--headless --fit --frames 3 --output OUT.png"
  "--authored --fit --frames 7 --output OUT.png"
  "--authored --threads 3 --frames 5 --output OUT.png"
  "--authored --keyframe 10 --fit --orbit 30,20 --output OUT.png"
  "--headless --threads 2 --size 200x150 --frames 4 --output-dir OUT"
  "--size 96x72 --frames 6 --animation OUT.png"
  "--thumbnail 96 MODEL OUT.png"
  "info --info"
  "info --info --json"
  "info --info --json --authored"
  "info --info --json --authored --keyframe 5"
)
[ "${MODES:-}" = quick ] && modes=("${modes[@]:0:3}")

# same_pixels OLD_DIR NEW_DIR: the same files, and every PNG frame decodes to the same pixels.
same_pixels() {
  "${PYTHON:-/usr/bin/python3}" - "$1" "$2" <<'PY'
import os, sys
from PIL import Image, ImageSequence
a, b = sys.argv[1], sys.argv[2]
def files(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs)
names = files(a)
if names != files(b):
    sys.exit(1)
for name in names:
    fa, fb = os.path.join(a, name), os.path.join(b, name)
    if open(fa, 'rb').read() == open(fb, 'rb').read():
        continue
    ia, ib = Image.open(fa), Image.open(fb)
    framesA = [f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(ia)]
    framesB = [f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(ib)]
    if framesA != framesB or ia.info.get('loop') != ib.info.get('loop'):
        sys.exit(1)
PY
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0
runs=0
for model in "${models[@]}"; do
  for mode in "${modes[@]}"; do
    for side in old new; do
      bin=$old extra=()
      if [ $side = new ]; then bin=$new; read -r -a extra <<<"${NEW_ARGS:-}"; fi
      dir="$work/$side"
      rm -rf "$dir" && mkdir -p "$dir"
      words=${mode#info }
      read -r -a args <<<"${words//OUT/$dir/out}"
      last=("$model")
      for i in "${!args[@]}"; do
        if [ "${args[$i]}" = MODEL ]; then args[$i]=$model; last=(); fi
      done
      (cd "$dir" && "$bin" "${extra[@]}" "${args[@]}" "${last[@]}" >"$work/$side.out" 2>"$work/$side.err")
      echo $? >"$work/$side.rc"
    done
    runs=$((runs + 1))
    what=()
    cmp -s "$work/old.rc" "$work/new.rc" || what+=("status $(cat "$work/old.rc")/$(cat "$work/new.rc")")
    cmp -s "$work/old.out" "$work/new.out" || what+=(stdout)
    cmp -s "$work/old.err" "$work/new.err" || what+=(stderr)
    if ! diff -rq "$work/old" "$work/new" >/dev/null; then
      if [ "${PIXELS:-}" = 1 ] && same_pixels "$work/old" "$work/new"; then :; else what+=(files); fi
    fi
    if [ ${#what[@]} -gt 0 ]; then
      differ=$((differ + 1))
      echo "DIFFERS ${model#"$root/"} [$mode]: ${what[*]}"
    fi
  done
done
echo "$runs runs, $differ differ"
[ $differ = 0 ]
