#!/usr/bin/env python3
"""Live reload latency in a real window: from the end of the last write of a model
to the end of its reload (the program's verbose line after a load; the frame that
follows takes a few milliseconds more for the demo).

Runs the viewer on a copy of the demo under an Xvfb of its own, once animating and
once paused (space, through xdotool), and rewrites the file N times in each state:
in one write, and in two writes 20 ms apart (a burst: timed from the second).

usage: reload_latency.py VIEWER ASSETS_DIR [N]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def wait_for(predicate, timeout=10.0, step=0.0005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return False


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    viewer, assets = os.path.abspath(sys.argv[1]), sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    work = tempfile.mkdtemp()
    xvfb = viewer_process = None
    try:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = os.read(read_end, 64).decode().strip()
        env = dict(os.environ, DISPLAY=":" + display)
        shutil.copytree(assets, os.path.join(work, "run"))
        model = os.path.join(work, "run", "model.3ds")
        shutil.copy(os.path.join(work, "run", "demo.3ds"), model)
        with open(model, "rb") as f:
            body = f.read()
        err_path = os.path.join(work, "viewer.err")
        with open(err_path, "wb") as err:
            viewer_process = subprocess.Popen([viewer, "-v", "model.3ds"], cwd=os.path.join(work, "run"), env=env,
                                              stdout=subprocess.DEVNULL, stderr=err)

        def loads():
            with open(err_path, "rb") as f:
                return sum(1 for line in f if line.rstrip().endswith(b" view"))

        if not wait_for(lambda: loads() >= 1):
            sys.exit("the viewer did not load the model")
        time.sleep(0.5)

        def measure(label):
            for burst in (False, True):
                times = []
                for _ in range(runs):
                    before = loads()
                    with open(model, "wb") as f:
                        f.write(body[:1000] if burst else body)
                    if burst:
                        time.sleep(0.02)
                        with open(model, "ab") as f:
                            f.write(body[1000:])
                    start = time.monotonic()
                    if not wait_for(lambda: loads() > before):
                        sys.exit("no reload seen")
                    times.append((time.monotonic() - start) * 1000)
                    time.sleep(0.3)
                times.sort()
                kind = "two writes" if burst else "one write "
                print(f"{label:9} {kind}: min {times[0]:6.1f} ms  median {times[len(times) // 2]:6.1f} ms"
                      f"  max {times[-1]:6.1f} ms")

        measure("animating")
        window = subprocess.run(["xdotool", "search", "--pid", str(viewer_process.pid)], env=env,
                                capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "space"], env=env)
            time.sleep(0.3)
            measure("paused")
    finally:
        if viewer_process:
            viewer_process.kill()
        if xvfb:
            xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
