#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, all at once, on the corpora that
# fuzz/make_seeds.sh builds, then prints each target's last status line.
#   fuzz/run.sh BUILD_DIR SECONDS [WORKERS]
# A target that finds a fault leaves its input as BUILD_DIR/fuzz-findings/<target>-crash-*
# (keep it in fuzz/regressions/<target>/ once fixed) and the script fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [WORKERS]}" && pwd)"
seconds="${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [WORKERS]}"
workers="${3:-1}"
corpus="$build/corpus"
findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
"$root/fuzz/make_seeds.sh" "$corpus" >/dev/null
mkdir -p "$findings" "$logs"

max_len() {  # scene executions render every frame: smaller inputs keep them quick
  case "$1" in scene|resource) echo 32768 ;; *) echo 262144 ;; esac
}

timeout_for() {  # a resource input may fill 256 x 256 once per face, on purpose
  case "$1" in resource) echo 60 ;; *) echo 10 ;; esac
}

malloc_limit() {  # no honest model of max_len bytes needs a single block this large
  case "$1" in texture) echo 1100 ;; *) echo 256 ;; esac
}

targets=()
for program in "$build"/fuzz/*_fuzz; do
  [ -x "$program" ] && targets+=("$(basename "$program" _fuzz)")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (configure with -DVIEWER_FUZZ=ON)" >&2; exit 1; }

pids=()
for target in "${targets[@]}"; do
  rm -f "$logs/$target".*log
  mkdir -p "$logs/$target"
  (cd "$logs/$target" && rm -f fuzz-*.log &&
   ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
   "$build/fuzz/${target}_fuzz" "$corpus/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
     -timeout="$(timeout_for "$target")" -rss_limit_mb=2048 -malloc_limit_mb="$(malloc_limit "$target")" -print_final_stats=1 \
     -jobs="$workers" -workers="$workers" -artifact_prefix="$findings/$target-" \
     >"$logs/$target.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done
for target in "${targets[@]}"; do
  jobs=("$logs/$target"/fuzz-*.log)
  [ -f "${jobs[0]}" ] || jobs=("$logs/$target.log")
  for log in "${jobs[@]}"; do
    [ -f "$log" ] || continue
    line=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    [ -n "$line" ] && echo "$target: $line"
  done
done
if ls "$findings"/* >/dev/null 2>&1; then
  echo "findings:" "$findings"/* >&2
  status=1
fi
exit $status
