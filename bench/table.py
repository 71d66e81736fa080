#!/usr/bin/env python3
"""Prints the benchmark results of bench/run.sh as one table."""
import glob
import json
import os
import sys

out, cores = sys.argv[1], sys.argv[2]
rows = []
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        figures = []
        for key in ("MB/s", "faces/s", "ms/model", "frames/s", "triangles/s", "threads"):
            if key in b:
                value = b[key]
                if key in ("faces/s", "triangles/s"):
                    figures.append(f"{key} {value / 1e6:.2f}M")
                elif key == "threads":
                    figures.append(f"threads {int(value)}")
                else:
                    figures.append(f"{key} {value:.1f}")
        time = b.get("real_time", 0.0)
        unit = b.get("time_unit", "ns")
        rows.append((b["name"], f"{time:.3f} {unit}", "  ".join(figures)))

print(f"machine: {cores} cores")
width = max([len(r[0]) for r in rows] + [10])
print(f"{'benchmark':<{width}}  {'time':>14}  figures")
for name, time, figures in rows:
    print(f"{name:<{width}}  {time:>14}  {figures}")

procs = os.path.join(out, "process.tsv")
if os.path.exists(procs):
    print()
    print("3dsview --headless --frames 1 --output F.png")
    print(f"{'model':<{width}}  {'wall (best of 5)':>16}  peak RSS")
    with open(procs) as f:
        for line in f:
            model, wall, rss = line.rstrip("\n").split("\t")
            print(f"{model:<{width}}  {float(wall) * 1000:>13.0f} ms  {int(rss) / 1024:.1f} MiB")
