#!/usr/bin/env bash
# Runs every benchmark and prints one table. Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$(cd "$build" && pwd)
out=$build/bench-results
mkdir -p "$out"
rm -f "$out"/*.json "$out/process.tsv"
filter=${BENCH_FILTER:-.}

for program in "$build"/bench/*_bench; do
  name=$(basename "$program")
  echo "running $name ..." >&2
  "$program" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >/dev/null
done

# Whole-process time (best of 5) and peak resident memory (highest of 5) of one
# headless frame to a PNG for every model; "--version" gives the program's own
# start-up and memory, "--info" and "--info --json" the summary of the 1M-face model,
# "--export" its glTF export (to set against --info plus the file's write).
models=$build/bench-models
cases=(--version "$root" --version)
if [ -f "$models/bench-1000000.3ds" ]; then
  cases+=(-- "--info bench-1000000.3ds" "$models" --info bench-1000000.3ds)
  cases+=(-- "--info --json bench-1000000.3ds" "$models" --info --json bench-1000000.3ds)
  cases+=(-- "--export bench-1000000.glb" "$models" --export "$out/bench-1000000.glb" bench-1000000.3ds)
fi
for model in "$root/assets/demo.3ds" "$models"/bench-{1000,100000,1000000,2600000}.3ds; do
  [ -f "$model" ] || continue
  cases+=(-- "$(basename "$model")" "$(dirname "$model")" --headless --frames 1 --output "$out/process.png"
          "$(basename "$model")")
done
# Edges over the faces and edges alone against the faces: 20 frames of the 1M-face
# model in the classic view, so that the frames outweigh the load.
if [ -f "$models/bench-1000000.3ds" ]; then
  for toggles in "" --edges --wireframe; do
    cases+=(-- "bench-1000000.3ds, 20 frames${toggles:+ $toggles}" "$models" --headless --frames 20 $toggles
            --output "$out/process.png" bench-1000000.3ds)
  done
fi
# The thumbnailer's peak memory on the large models, at all cores: set against the
# scene's footprint as the frames above are.
for faces in 1000000 2600000; do
  [ -f "$models/bench-$faces.3ds" ] || continue
  cases+=(-- "--thumbnail 256 bench-$faces.3ds" "$models" --thumbnail 256 "bench-$faces.3ds" "$out/thumbnail.png")
done
python3 "$root/bench/process.py" "$build/3dsview" "$out/process.tsv" 5 "${cases[@]}"

# The write at disk speed that the export is allowed beside 1.5 x --info: its own
# file copied with a flush to the disk (as the export's write ends).
if [ -f "$out/bench-1000000.glb" ]; then
  python3 "$root/bench/process.py" dd "$out/copy.tsv" 5 "copy bench-1000000.glb, fsync" "$out" \
    if=bench-1000000.glb of=bench-1000000-copy.glb bs=4M conv=fsync status=none
  cat "$out/copy.tsv" >>"$out/process.tsv"
  rm -f "$out/bench-1000000-copy.glb"
fi

# The thumbnailer's budget, a 100 k-face model in under 100 ms: the whole process
# pinned to one core, with one renderer thread.
if [ -f "$build/bench-models/bench-100000.3ds" ]; then
  python3 "$root/bench/process.py" taskset "$out/thumbnail.tsv" 5 "--thumbnail 256 bench-100000.3ds, 1 core" \
    "$build/bench-models" -c 0 "$build/3dsview" --threads 1 --thumbnail 256 bench-100000.3ds "$out/thumbnail.png"
  cat "$out/thumbnail.tsv" >>"$out/process.tsv"
fi

# The overdraw model: 16 objects of 65535 triangles that each cover the whole view,
# in the classic view (whose fixed camera they are made for), in each depth order; a
# user's file may come in any of them.
if [ -x "$build/tools/genmodel" ]; then
  mkdir -p "$models"
  overdraw=()
  for order in back-to-front one-depth shuffled front-to-back; do
    model=$models/overdraw-$order.3ds
    [ -f "$model" ] || "$build/tools/genmodel" "$model" --overdraw $order
    overdraw+=(-- "--classic overdraw-$order.3ds" "$models" --classic --headless --frames 1 --output "$out/process.png"
               "overdraw-$order.3ds")
  done
  python3 "$root/bench/process.py" "$build/3dsview" "$out/overdraw.tsv" 5 "${overdraw[@]:1}"
  cat "$out/overdraw.tsv" >>"$out/process.tsv"
fi

python3 "$root/bench/table.py" "$out" "$(nproc)"

# Live reload in a real window (when Xvfb and xdotool are there): from the last write
# of the model to its reload, animating and paused.
if command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1; then
  echo
  echo "live reload of the demo, write to reload (9 runs each):"
  python3 "$root/bench/reload_latency.py" "$build/3dsview" "$root/assets" 9
fi
