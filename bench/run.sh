#!/usr/bin/env bash
# Runs every benchmark and prints one table. Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$build/bench-results
mkdir -p "$out"
filter=${BENCH_FILTER:-.}

for program in "$build"/bench/*_bench; do
  name=$(basename "$program")
  echo "running $name ..." >&2
  "$program" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >/dev/null
done

# Whole-process time and peak resident memory of one headless frame to a PNG.
big="$build/bench-models/bench-2600000.3ds"
procs="$out/process.tsv"
: > "$procs"
for model in "$root/assets/demo.3ds" "$big"; do
  [ -f "$model" ] || continue
  dir=$(dirname "$model")
  best=""
  peak=""
  for _ in 1 2 3 4 5; do
    line=$(cd "$dir" && /usr/bin/time -f '%e %M' "$root/$build/3dsview" --headless --frames 1 \
           --output "$root/$out/process.png" "$(basename "$model")" 2>&1 >/dev/null | tail -n 1)
    wall=${line% *}
    rss=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; peak=$rss; fi
  done
  printf '%s\t%s\t%s\n' "$(basename "$model")" "$best" "$peak" >> "$procs"
done

python3 "$root/bench/table.py" "$out" "$(nproc)"
