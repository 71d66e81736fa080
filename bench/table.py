#!/usr/bin/env python3
"""Prints the benchmark results of bench/run.sh as one table."""
import glob
import json
import os
import sys

out, cores = sys.argv[1], sys.argv[2]
rows = []
footprints = {}  # model file name -> bytes a created scene must hold (BM_Create)
arrays = {}  # model file name -> bytes of its records and arrays (BM_Load)
loads = {}  # model file name -> BM_Load time in ms
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    with open(path) as f:
        text = f.read()
    if not text.strip():
        continue  # a program whose cases were all filtered out
    data = json.loads(text)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        figures = []
        if b["name"].startswith("BM_Create/") and "footprint MB" in b:
            faces = b["name"].split("/")[1]
            model = "demo.3ds" if faces == "0" else f"bench-{faces}.3ds"
            footprints[model] = b["footprint MB"]
        if b["name"].startswith("BM_Load/") and "arrays MB" in b:
            model = f"bench-{b['name'].split('/')[1]}.3ds"
            arrays[model] = b["arrays MB"]
            loads[model] = b.get("real_time", 0.0)
        for key in ("MB/s", "faces/s", "arrays MB", "ms/model", "footprint MB", "file KB", "frames/s", "triangles/s",
                    "Gpixels/s", "Gpixels/s/thread", "us/object", "kept %", "cull %", "shade+setup %", "bin %",
                    "raster %", "flush other %", "wait %", "outside %", "device threads", "threads"):
            if key in b:
                value = b[key]
                if key in ("faces/s", "triangles/s"):
                    figures.append(f"{key} {value / 1e6:.2f}M")
                elif key == "device threads":
                    figures.append(f"threads {int(value)}")
                elif key == "threads":
                    # Google Benchmark's own field unless the program counts device threads
                    if "threads:" in b["name"]:
                        figures.append(f"threads {int(value)}")
                elif key == "file KB":
                    figures.append(f"file {value:.0f} KB")
                elif key == "footprint MB":
                    figures.append(f"footprint {value:.1f} MB")
                elif key == "arrays MB":
                    figures.append(f"arrays {value:.1f} MB")
                elif key.endswith("%"):
                    figures.append(f"{key[:-2]} {value:.0f}%")
                elif key.startswith("Gpixels"):
                    figures.append(f"{key} {value:.2f}")
                elif key == "us/object":
                    figures.append(f"us/object {value:.2f}")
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
    print("3dsview --headless --frames 1 --output F.png MODEL (peak RSS: the highest of the runs)")
    print(f"{'model':<{width}}  {'wall (best of 5)':>16}  {'peak RSS':>12}  footprint  RSS/footprint")
    with open(procs) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    startup = next((int(wall) / 1000 for label, wall, _ in lines if label == "--version"), None)
    for model, wall, rss in lines:
        rss_mb = int(rss) * 1024 / 1e6
        ms = int(wall) / 1000
        text = f"{model:<{width}}  {ms:>13.1f} ms  {rss_mb:>9.1f} MB"
        # a thumbnail against the footprint of its model (the word after its size)
        scene = model.split()[2].rstrip(",") if model.startswith("--thumbnail ") else model
        if scene in footprints:
            text += f"  {footprints[scene]:>6.1f} MB  {rss_mb / footprints[scene]:.2f}"
        if model.startswith("--info"):
            # against reading the model (BM_Load) plus the start-up, and against the model's arrays
            name = model.split()[-1]
            if name in loads and startup is not None:
                text += f"  {ms / (loads[name] + startup):.2f} x (BM_Load + --version)"
            if name in arrays:
                text += f"  RSS {rss_mb / arrays[name]:.2f} x arrays ({arrays[name]:.1f} MB)"
        if model.startswith("--export"):
            # against the summary of the same model (the export also writes its file)
            stem = model.split()[-1].rsplit(".", 1)[0]
            info = next((int(w) / 1000 for label, w, _ in lines if label == f"--info {stem}.3ds"), None)
            if info:
                text += f"  {ms / info:.2f} x --info"
                # the cost allowed: 1.5 x --info plus the file's write at disk speed
                copy = next((int(w) / 1000 for label, w, _ in lines if label == f"copy {stem}.glb, fsync"), None)
                if copy:
                    allowed = 1.5 * info + copy
                    text += f"  {ms / allowed:.2f} x (1.5 x --info + copy, fsync = {allowed:.1f} ms)"
        print(text)
