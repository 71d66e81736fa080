#!/usr/bin/env python3
"""Whole-process wall time (best of N) and peak resident memory (highest of N) of
3dsview runs. Usage: process.py VIEWER OUT.tsv RUNS LABEL DIR ARG... [-- LABEL DIR ARG...]"""
import os
import subprocess
import sys
import tempfile
import time


def measure(viewer, directory, args, runs):
    # The peak memory comes from GNU time, whose own small process is the one that
    # execs the viewer (a child forked from Python would count Python's pages).
    best, peak = None, 0
    with tempfile.NamedTemporaryFile("r") as report:
        for _ in range(runs):
            start = time.perf_counter()
            status = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", viewer] + args,
                                    cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            wall = time.perf_counter() - start
            if status != 0:
                sys.exit(f"{viewer} {' '.join(args)} failed with status {status}")
            report.seek(0)
            best = wall if best is None else min(best, wall)
            peak = max(peak, int(report.read().split()[-1]))  # KiB
    return best, peak


def main():
    viewer, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cases, current = [], []
    for word in sys.argv[4:]:
        if word == "--":
            cases.append(current)
            current = []
        else:
            current.append(word)
    if current:
        cases.append(current)
    with open(out, "w") as f:
        for label, directory, *args in cases:
            wall, rss = measure(viewer, directory, args, runs)
            f.write(f"{label}\t{wall * 1e6:.0f}\t{rss}\n")


main()
