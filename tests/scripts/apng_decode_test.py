#!/usr/bin/python3
"""The program's animated PNG read by a real APNG decoder, Pillow's, which composes
each frame as browsers do (fcTL offsets, dispose and blend operations, sequence
checks): every frame it shows equals the frame --output-dir writes for the same
run, the animation loops for ever and each frame lasts --frame-ms. The same
animation written with --png-compression fast shows the same frames in more bytes
than the default, small.

usage: apng_decode_test.py VIEWER ASSETS_DIR      (exit 77: skipped)"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("python3-pil is not installed; skipped")
    sys.exit(77)


def main():
    viewer, assets = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(assets, "demo.3ds")):
        print("no demo.3ds; skipped")
        sys.exit(77)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        animation = os.path.join(work, "demo.png")
        frames = os.path.join(work, "frames")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        subprocess.run([viewer, "--size", "200x150", "--frame-ms", "60", "--animation", animation,
                        "--output-dir", frames, "demo.3ds"], cwd=assets, env=env, check=True)
        count = len(os.listdir(frames))
        fast = os.path.join(work, "fast.png")
        subprocess.run([viewer, "--size", "200x150", "--frame-ms", "60", "--png-compression", "fast",
                        "--animation", fast, "demo.3ds"], cwd=assets, env=env, check=True)
        sizes = f"{os.path.getsize(fast)} bytes fast, {os.path.getsize(animation)} small"
        if os.path.getsize(animation) >= os.path.getsize(fast):
            failures.append(f"the small animation is no smaller: {sizes}")
        with Image.open(animation) as image, Image.open(fast) as fast_image:
            if not getattr(image, "is_animated", False):
                failures.append("not read as an animation")
            if image.n_frames != count:
                failures.append(f"{image.n_frames} frames decoded, {count} written")
            if image.info.get("loop") != 0:
                failures.append(f"loop {image.info.get('loop')}, not 0 (for ever)")
            for index in range(min(image.n_frames, count)):
                image.seek(index)
                if image.info.get("duration") != 60:
                    failures.append(f"frame {index + 1} lasts {image.info.get('duration')} ms")
                shown = image.convert("RGB")
                fast_image.seek(index)
                if fast_image.convert("RGB").tobytes() != shown.tobytes():
                    failures.append(f"frame {index + 1} differs between fast and small")
                with Image.open(os.path.join(frames, f"frame-{index + 1:05d}.png")) as written:
                    if shown.tobytes() != written.convert("RGB").tobytes():
                        failures.append(f"frame {index + 1} differs from the written frame")
    for failure in failures[:20]:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{count} frames decoded by Pillow {Image.__version__}, each equal to the written frame "
          f"and to the fast animation's ({sizes})")


main()
