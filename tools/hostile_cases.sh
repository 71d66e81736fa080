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

# The chunk and PNG writers both sets of files are made with.
cat >hostile3ds.py <<'PY'
import struct, zlib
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
PY
export PYTHONPATH="$work"

# The files, made once. CASES=authored makes and runs the modelled view's cases only.
cases="${CASES:-all}"
if [ "$cases" != authored ] && [ ! -f made ]; then
  python3 - <<'PY'
import os, struct
from hostile3ds import ck, png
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
[ "$cases" = authored ] || [ -f big1m.3ds ] || "$genmodel" big1m.3ds --faces 1000000 >/dev/null

# The modelled view's cases: instances, materials x objects, camera nodes, textures
# named by many materials as opacity or mirrored maps, absent opacity maps.
if [ ! -f made-authored ]; then
  python3 - <<'PY'
import struct
from hostile3ds import ck, png
def s(text): return text.encode() + b"\0"
def material(name, *more):
    return ck(0xAFFF, ck(0xA000, s(name)), ck(0xA020, ck(0x0011, b"\x80\x80\x80")), *more)
def obj(name, verts, faces, mat=None, uv=False):
    points = struct.pack("<H", len(verts)) + b"".join(struct.pack("<3f", *v) for v in verts)
    body = struct.pack("<H", len(faces)) + b"".join(struct.pack("<4H", a, b, c, 0) for a, b, c in faces)
    if mat is not None:
        body += ck(0x4130, s(mat), struct.pack("<H", len(faces)), b"".join(struct.pack("<H", i) for i in range(len(faces))))
    mesh = [ck(0x4110, points)]
    if uv:
        mesh.append(ck(0x4140, struct.pack("<H", len(verts)), b"".join(struct.pack("<2f", v[0] % 2, v[1] % 2) for v in verts)))
    return ck(0x4000, s(name), ck(0x4100, *mesh, ck(0x4120, body)))
def track(tag, keys):  # keys: (frame, values)
    out = struct.pack("<HIIHH", 0, 0, 0, len(keys), 0)
    for frame, values in keys:
        out += struct.pack("<IH", frame, 0) + b"".join(struct.pack("<f", v) for v in values)
    return ck(tag, out)
def node(kind, nid, name, children=()):
    return ck(kind, ck(0xB030, struct.pack("<H", nid)), ck(0xB010, s(name), struct.pack("<HHH", 0x4000, 0, 0xFFFF)),
              *children)
def write(path, mesh, keyframer=()):
    with open(path, "wb") as f:
        f.write(ck(0x4D4D, ck(0x3D3D, *mesh), ck(0xB000, ck(0xB008, struct.pack("<II", 0, 100)), *keyframer)))
tri = [(0, 0, 0), (10, 0, 0), (0, 10, 0)]

# 1. one 65 280-face mesh named by 4 096 object nodes
grid = [(x, y, 0) for y in range(129) for x in range(256)]
faces = [(a, a + 1, a + 256) for y in range(128) for a in range(y * 256, y * 256 + 255)]
faces += [(a + 1, a + 257, a + 256) for y in range(128) for a in range(y * 256, y * 256 + 255)]
nodes = [node(0xB002, i, "M", [track(0xB020, [(0, (i * 3 % 400, i // 133 * 3, 0))])]) for i in range(4096)]
write("instances-4096.3ds", [material("A"), obj("M", grid, faces, "A")], nodes)

# 2. 32 768 transparent materials on 32 768 one-face objects
n = 32768
mats = [material("T%d" % i, ck(0xA050, ck(0x0030, struct.pack("<H", 50)))) for i in range(n)]
objs = [obj("O%d" % i, [(x + i % 181, y + i // 181, z) for x, y, z in tri], [(0, 1, 2)], "T%d" % i) for i in range(n)]
write("materials-32768.3ds", mats + objs)

# 3. 32 767 cameras, each with a camera node and a target node
n = 32767
cams = [ck(0x4000, s("C%d" % i), ck(0x4700, struct.pack("<8f", i, -100, 50, i, 0, 0, 0, 35))) for i in range(n)]
kf = []
for i in range(n):
    kf.append(node(0xB003, 2 * i, "C%d" % i, [track(0xB020, [(0, (i, -100, 50))])]))
    kf.append(node(0xB004, 2 * i + 1, "C%d" % i, [track(0xB020, [(0, (i, 0, 0))])]))
write("cameras-32767.3ds", [material("A"), obj("M", tri, [(0, 1, 2)], "A")] + cams, kf)

# 4. a 2048^2 map named by 40 materials as diffuse, opacity and mirrored map;
#    a 4096^2 mirrored texture of 4 materials; an 8192^2 mirrored texture
png(2048, 2048, "map2k.png")
png(4096, 4096, "map4k.png")
png(8192, 8192, "map8k.png")
def textured(prefix, count, name, opacity=True, mirror=True):
    mats, objs = [], []
    for i in range(count):
        more = [ck(0xA200, ck(0xA300, s(name)), ck(0xA351, struct.pack("<H", 0x2 if mirror else 0)))]
        if opacity:
            more.append(ck(0xA210, ck(0xA300, s(name))))
        mats.append(material("%s%d" % (prefix, i), *more))
        objs.append(obj("O%d" % i, [(x + 12 * i, y, z) for x, y, z in tri], [(0, 1, 2)], "%s%d" % (prefix, i), uv=True))
    return mats + objs
write("opacity-40.3ds", textured("P", 40, "map2k.png"))
write("mirror-4k.3ds", textured("R", 4, "map4k.png", opacity=False))
write("mirror-8k.3ds", textured("R", 1, "map8k.png", opacity=False))

# 5. 65 535 materials naming distinct absent opacity maps
n = 65535
mats = [material("X%d" % i, ck(0xA210, ck(0xA300, s("absent%d.png" % i)))) for i in range(n)]
write("absent-65535.3ds", mats + [obj("M", tri, [(0, 1, 2)], "X0")])
PY
  touch made-authored
fi

printf '%-34s %8s %10s %6s %6s\n' case seconds "peak RSS" lines status
run() {  # run NAME LIMIT_KB ARGS...: one row
  local name="$1" limit="$2"; shift 2
  local start end status
  start=$(date +%s.%N)
  local run=(--headless --frames 1 --output out.png)
  [ "$1" = --info ] && run=()
  if [ "$limit" = 0 ]; then
    /usr/bin/time -f '%M' -o time.txt timeout 120 "$program" "${run[@]}" "$@" 2>stderr.txt >/dev/null
  else
    (ulimit -v "$limit"; exec /usr/bin/time -f '%M' -o time.txt timeout 120 "$program" "${run[@]}" "$@") \
      2>stderr.txt >/dev/null
  fi
  status=$?
  end=$(date +%s.%N)
  local rss; rss=$(grep -E '^[0-9]+$' time.txt | tail -1)
  printf '%-34s %8.2f %7s MB %6s %6s\n' "$name" "$(echo "$end - $start" | bc)" "$(( ${rss:-0} / 1024 ))" \
    "$(grep -vc '^Command' stderr.txt)" "$status"
  rm -f out.png
}
if [ "$cases" != authored ]; then
run "8192^2 PNG named by 100 materials" 10485760 shared-8k.3ds
run "16384^2 PNG" 0 huge-16k.3ds
run "1M faces under ulimit -v 300000" 300000 big1m.3ds
run "/etc/passwd, ../ escape, 1 GB file" 0 paths.3ds
run "FIFO with no writer as the model" 0 fifo.3ds
run "/dev/urandom as the model" 0 /dev/urandom
run "100 missing textures" 0 missing.3ds
run "100 textures among 200000 files" 0 crowd/crowd.3ds
fi
run "4096 instances of 65280 faces" 0 --authored --fit instances-4096.3ds
run "the same, --info --authored" 0 --info --authored instances-4096.3ds
run "32768 materials x 32768 objects" 0 --authored materials-32768.3ds
run "the same, --info" 0 --info materials-32768.3ds
run "32767 cameras and targets" 0 --authored cameras-32767.3ds
run "2048^2 map x 40 opacity+mirror" 0 --authored opacity-40.3ds
run "the same, --texture-memory 0" 0 --authored --texture-memory 0 opacity-40.3ds
run "4096^2 mirrored x 4 materials" 0 --authored mirror-4k.3ds
run "8192^2 mirrored" 0 --authored mirror-8k.3ds
run "65535 absent opacity maps" 0 --authored absent-65535.3ds
