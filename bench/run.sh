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
# headless frame to a PNG; "--version" gives the program's own start-up and memory.
cases=(--version "$root" --version)
for model in "$root/assets/demo.3ds" "$build/bench-models/bench-2600000.3ds"; do
  [ -f "$model" ] || continue
  cases+=(-- "$(basename "$model")" "$(dirname "$model")" --headless --frames 1 --output "$out/process.png"
          "$(basename "$model")")
done
python3 "$root/bench/process.py" "$build/3dsview" "$out/process.tsv" 5 "${cases[@]}"

python3 "$root/bench/table.py" "$out" "$(nproc)"
