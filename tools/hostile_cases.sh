#!/usr/bin/env bash
# Builds the hostile files of the resource-bounds review and runs a build of the
# program on each, headless: wall time, peak RSS, lines on standard error and exit
# status, one row per case.
#   tools/hostile_cases.sh PROGRAM [WORK_DIR] [GENMODEL]
# WORK_DIR (default /tmp/3dsview-hostile) keeps the files between runs, so that two
# builds can be compared on the same ones; GENMODEL (default beside PROGRAM in
# tools/) makes the 1M-face model. Needs python3 and GNU time (/usr/bin/time).
set -uo pipefail
program="$(realpath "${1:?usage: tools/hostile_cases.sh PROGRAM [WORK_DIR] [GENMODEL]}")"
work="${2:-/tmp/3dsview-hostile}"
genmodel="$(realpath "${3:-$(dirname "$program")/tools/genmodel}")"
mkdir -p "$work"
cd "$work"

# The files, made once.
if [ ! -f made ]; then
  python3 - <<'PY'
import os, struct, zlib
def ck(i, *parts):
    body = b"".join(parts)
    return struct.pack("<HI", i, 6 + len(body)) + body
def png(width, height, path):
    # RGB rows with a faint pattern, so the data is real but packs small.
    row = bytes([0]) + bytes((x * 7) & 0xFF for x in range(width * 3))
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))
def model(path, textures):
    # One triangle per material, each material naming its texture.
    mats = b"".join(ck(0xAFFF, ck(0xA000, b"M%d\0" % i), ck(0xA020, ck(0x0011, b"\x80\x80\x80")),
                       ck(0xA200, ck(0xA300, t.encode() + b"\0"))) for i, t in enumerate(textures))
    verts = struct.pack("<H", 3) + struct.pack("<9f", -50, -50, 0, 50, -50, 0, 0, 50, 0)
    uv = struct.pack("<H", 3) + struct.pack("<6f", 0, 0, 1, 0, 0.5, 1)
    faces = struct.pack("<H", 1) + struct.pack("<4H", 0, 1, 2, 0) + ck(0x4130, b"M0\0" + struct.pack("<HH", 1, 0))
    obj = ck(0x4000, b"T\0", ck(0x4100, ck(0x4110, verts), ck(0x4140, uv), ck(0x4120, faces)))
    with open(path, "wb") as f:
        f.write(ck(0x4D4D, ck(0x3D3D, mats, obj)))
png(8192, 8192, "big8k.png")
png(16384, 16384, "big16k.png")
png(64, 64, "small.png")
model("shared-8k.3ds", ["big8k.png"] * 100)
model("huge-16k.3ds", ["big16k.png"])
model("paths.3ds", ["/etc/passwd", "../../../../../../etc/hostname", "sparse.png"])
model("missing.3ds", ["missing%d.png" % i for i in range(100)])
os.makedirs("crowd", exist_ok=True)
for i in range(200000):
    open("crowd/file%06d.dat" % i, "wb").close()
for i in range(100):
    with open("small.png", "rb") as src, open("crowd/tex%d.png" % i, "wb") as dst:
        dst.write(src.read())
model("crowd/crowd.3ds", ["TEX%d.PNG" % i for i in range(100)])
PY
  truncate -s 1G sparse.png
  mkfifo fifo.3ds
  touch made
fi
[ -f big1m.3ds ] || "$genmodel" big1m.3ds --faces 1000000 >/dev/null

printf '%-34s %8s %10s %6s %6s\n' case seconds "peak RSS" lines status
run() {  # run NAME LIMIT_KB ARGS...: one row
  local name="$1" limit="$2"; shift 2
  local start end status
  start=$(date +%s.%N)
  if [ "$limit" = 0 ]; then
    /usr/bin/time -f '%M' -o time.txt timeout 120 "$program" --headless --frames 1 --output out.png "$@" 2>stderr.txt >/dev/null
  else
    (ulimit -v "$limit"; exec /usr/bin/time -f '%M' -o time.txt timeout 120 "$program" --headless --frames 1 --output out.png "$@") \
      2>stderr.txt >/dev/null
  fi
  status=$?
  end=$(date +%s.%N)
  local rss; rss=$(grep -E '^[0-9]+$' time.txt | tail -1)
  printf '%-34s %8.2f %7s MB %6s %6s\n' "$name" "$(echo "$end - $start" | bc)" "$(( ${rss:-0} / 1024 ))" \
    "$(grep -vc '^Command' stderr.txt)" "$status"
  rm -f out.png
}
run "8192^2 PNG named by 100 materials" 10485760 shared-8k.3ds
run "16384^2 PNG" 0 huge-16k.3ds
run "1M faces under ulimit -v 300000" 300000 big1m.3ds
run "/etc/passwd, ../ escape, 1 GB file" 0 paths.3ds
run "FIFO with no writer as the model" 0 fifo.3ds
run "/dev/urandom as the model" 0 /dev/urandom
run "100 missing textures" 0 missing.3ds
run "100 textures among 200000 files" 0 crowd/crowd.3ds
