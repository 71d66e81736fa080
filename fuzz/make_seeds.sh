#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets in OUT/<target>/ (default
# build-fuzz/corpus): the project's assets, the shared corpus of real files next to
# the project (when present), the test fixtures on disk, the kept reproducers and
# a few small hand-made hostile models, and models of the amplification attacks on
# the modelled view made here at two sizes (see "Amplification"). Existing corpus
# files are kept.
#   fuzz/make_seeds.sh [OUT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz/corpus}"
shared="$root/../shared/corpus"
max_bytes=200000   # larger models slow every execution down
mkdir -p "$out/reader" "$out/scene" "$out/texture" "$out/resource"

add() {  # add TARGET FILE: copied under a name from its content, so reruns add nothing twice
  local sum
  sum=$(sha1sum "$2" | cut -c1-16)
  cp -f "$2" "$out/$1/seed-$sum"
}

models=() images=()
for f in "$root"/assets/*; do
  case "${f,,}" in
    *.3ds) models+=("$f") ;;
    *.bmp|*.dds|*.jpg|*.jpeg|*.png|*.tga) images+=("$f") ;;
  esac
done
if [ -d "$shared" ]; then
  while IFS= read -r -d '' f; do
    case "${f,,}" in
      *.3ds|*.prj) models+=("$f") ;;
      *.bmp|*.dds|*.jpg|*.jpeg|*.png|*.tga|*.gif) images+=("$f") ;;
    esac
  done < <(find "$shared" -type f -size -"$max_bytes"c -print0)
fi
while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$root/tests/golden" -type f -name '*.png' -print0 2>/dev/null)

for f in "${models[@]}"; do
  [ "$(stat -c %s "$f")" -le "$max_bytes" ] || continue
  add reader "$f"; add scene "$f"; add resource "$f"
done
for f in "${images[@]}"; do
  [ "$(stat -c %s "$f")" -le "$max_bytes" ] || continue
  add texture "$f"
done
for target in reader scene texture resource; do
  for f in "$root/fuzz/regressions/$target"/*; do [ -f "$f" ] && add "$target" "$f"; done
done

# Hand-made hostile models: the shapes other readers trip over.
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def ck(i, *parts, length=None):
    body = b"".join(parts)
    return struct.pack("<HI", i, 6 + len(body) if length is None else length) + body
def mesh(*children):
    return ck(0x4D4D, ck(0x3D3D, *children))
verts = struct.pack("<H", 3) + struct.pack("<9f", 0, 0, 0, 10, 0, 0, 0, 10, 0)
face = lambda a, b, c: struct.pack("<4H", a, b, c, 0)
seeds = {
    "big-face-index": mesh(ck(0x4000, b"Obj\0", ck(0x4100, ck(0x4110, verts),
                                                   ck(0x4120, struct.pack("<H", 1) + face(0, 1, 60000))))),
    "huge-length": ck(0x4D4D, ck(0x3D3D, length=0x80000000), length=0x80000000),
    "declared-vertices": mesh(ck(0x4000, b"V\0", ck(0x4100, *[ck(0x4110, struct.pack("<H", 65535)) for _ in range(12)]))),
    "deep-nesting": (lambda: (lambda f: f(f, 80))(lambda f, n: ck(0x3D3D, f(f, n - 1)) if n else b""))(),
    "nan-and-huge-vertices": mesh(ck(0x4000, b"N\0", ck(0x4100,
        ck(0x4110, struct.pack("<H", 4) + struct.pack("<12f", float("nan"), 0, 0, float("inf"), 1, 0, 3e38, -3e38, 3e38, 1e-30, 0, 1e30)),
        ck(0x4120, struct.pack("<H", 3) + face(0, 1, 2) + face(1, 2, 3) + face(2, 2, 2))))),
    "textured": ck(0x4D4D, ck(0x3D3D,
        ck(0xAFFF, ck(0xA000, b"M\0"), ck(0xA020, ck(0x0011, b"\xff\x80\x00")), ck(0xA200, ck(0xA300, b"die4.png\0"))),
        ck(0x4000, b"T\0", ck(0x4100, ck(0x4110, verts),
            ck(0x4140, struct.pack("<H", 3) + struct.pack("<6f", 0, 0, 1, 0, 0, 1)),
            ck(0x4120, struct.pack("<H", 1) + face(0, 1, 2), ck(0x4130, b"M\0" + struct.pack("<HH", 1, 0)))))),
        ck(0xB000, ck(0xB008, struct.pack("<II", 0, 4)), ck(0xB002, ck(0xB010, b"T\0" + b"\0" * 6),
            ck(0xB020, struct.pack("<HIIH", 0, 0, 0, 2) + b"\0" * 2 + struct.pack("<IH3f", 0, 0, 1, 2, 3) + struct.pack("<IH3f", 4, 0, 5, 6, 7)),
            ck(0xB021, struct.pack("<HIIH", 0, 0, 0, 1) + b"\0" * 2 + struct.pack("<IH4f", 0, 0, 1.5, 0, 1, 0)),
            ck(0xB022, struct.pack("<HIIH", 0, 0, 0, 1) + b"\0" * 2 + struct.pack("<IH3f", 0, 0, 2, 2, 2))))),
}
# The resource target's folder holds one small texture of each format (see
# fuzz/resource_fuzz.cpp): models whose materials name them, several naming one file,
# one name in another case and one by an old tool's absolute path.
textures = ["die1.dds", "die2.dds", "die3.jpg", "die4.png", "die5.tga", "crate.bmp", "globe.png",
            "die4.png", "DIE3.JPG", "C:\\MAPS\\CRATE.BMP", "missing.png"]
grid = [(x, y, 0.0) for y in range(4) for x in range(4)]
grid_verts = struct.pack("<H", len(grid)) + b"".join(struct.pack("<3f", x * 10 - 15, y * 10 - 15, 0) for x, y, _ in grid)
grid_uv = struct.pack("<H", len(grid)) + b"".join(struct.pack("<2f", x / 3, y / 3) for x, y, _ in grid)
quads = [(y * 4 + x, y * 4 + x + 1, y * 4 + x + 4) for y in range(3) for x in range(3)]
materials = b"".join(ck(0xAFFF, ck(0xA000, b"M%d\0" % i), ck(0xA020, ck(0x0011, bytes([40 * i % 256, 90, 200]))),
                        ck(0xA200, ck(0xA300, name.encode() + b"\0"))) for i, name in enumerate(textures))
groups = b"".join(ck(0x4130, b"M%d\0" % (i % len(textures)) + struct.pack("<HH", 1, i)) for i in range(len(quads)))
faces = struct.pack("<H", len(quads)) + b"".join(face(*q) for q in quads)
seeds_resource = {
    "every-texture": ck(0x4D4D, ck(0x3D3D, materials, ck(0x4000, b"G\0", ck(0x4100, ck(0x4110, grid_verts),
        ck(0x4140, grid_uv), ck(0x4120, faces, groups))))),
}

# Amplification: small files that ask for much work or memory in the modelled view.
# Each is made at a size within the scene and resource targets' 32 KiB inputs and at
# one for the reader's (under 256 KiB), where counts that grow faster than the file
# begin to show.
def node(tag, name, ident, parent=0xFFFF):
    return ck(tag, ck(0xB030, struct.pack("<H", ident)), ck(0xB010, name + b"\0" + struct.pack("<HHH", 0, 0, parent)))
def keyframer(nodes):
    return ck(0xB000, ck(0xB008, struct.pack("<II", 0, 100)), *nodes)
def triangle_object(name, material=None):
    groups = [ck(0x4130, material + b"\0" + struct.pack("<HH", 1, 0))] if material else []
    return ck(0x4000, name + b"\0", ck(0x4100, ck(0x4110, verts),
        ck(0x4140, struct.pack("<H", 3) + struct.pack("<6f", 0, 0, 1, 0, 0, 1)),
        ck(0x4120, struct.pack("<H", 1) + face(0, 1, 2), *groups)))
def sheet(name, side, material=None):  # side x side quads as 2 * side^2 faces
    n = side + 1
    points = struct.pack("<H", n * n) + b"".join(struct.pack("<3f", x, y, (x * y) % 3) for y in range(n) for x in range(n))
    uv = struct.pack("<H", n * n) + b"".join(struct.pack("<2f", x / side, y / side) for y in range(n) for x in range(n))
    tris = [t for y in range(side) for x in range(side)
            for t in ((y * n + x, y * n + x + 1, (y + 1) * n + x), (y * n + x + 1, (y + 1) * n + x + 1, (y + 1) * n + x))]
    body = struct.pack("<H", len(tris)) + b"".join(face(*t) for t in tris)
    if material:
        body += ck(0x4130, material + b"\0" + struct.pack("<H", len(tris)) + struct.pack("<%dH" % len(tris), *range(len(tris))))
    return ck(0x4000, name + b"\0", ck(0x4100, ck(0x4110, points), ck(0x4140, uv), ck(0x4120, body)))
def material(name, *parts):
    return ck(0xAFFF, ck(0xA000, name + b"\0"), ck(0xA020, ck(0x0011, b"\x80\x80\x80")), *parts)
def map_chunk(tag, file, tiling=None):
    return ck(tag, ck(0x0030, struct.pack("<H", 100)), ck(0xA300, file + b"\0"),
              *([ck(0xA351, struct.pack("<H", tiling))] if tiling is not None else []))
transparent = ck(0xA050, ck(0x0030, struct.pack("<H", 50)))

def amplification(n):
    return {
        # one mesh named by n object nodes: n instances of all its faces
        "instances": ck(0x4D4D, ck(0x3D3D, sheet(b"Big", 16)),
                        keyframer([node(0xB002, b"Big", i) for i in range(n)])),
        # n transparent materials on n one-face objects: batches over materials x objects
        "transparent-materials": ck(0x4D4D, ck(0x3D3D,
            *[material(b"T%d" % i, transparent) for i in range(n // 5)],
            *[triangle_object(b"O%d" % i, b"T%d" % i) for i in range(n // 5)])),
        # n camera nodes with their targets: a search of every node for each camera
        "cameras": ck(0x4D4D, ck(0x3D3D,
            *[ck(0x4000, b"C%d\0" % i, ck(0x4700, struct.pack("<8f", i, -100, 50, 0, 0, 0, 0, 45))) for i in range(n // 8)]),
            keyframer([nd for i in range(n // 8) for nd in (node(0xB003, b"C%d" % i, 2 * i), node(0xB004, b"C%d" % i, 2 * i + 1))])),
        # one map named by n materials as diffuse, opacity and mirrored (tiling bit 0x2)
        "shared-map": ck(0x4D4D, ck(0x3D3D,
            *[material(b"S%d" % i, map_chunk(0xA200, b"die4.png", 0x2 if i % 2 else None),
                       map_chunk(0xA210, b"die4.png", 0x2 if i % 3 else None)) for i in range(n // 5)],
            sheet(b"Sheet", 8, b"S0"),
            *[triangle_object(b"U%d" % i, b"S%d" % i) for i in range(1, n // 10)])),
        # n materials whose opacity maps all name absent files
        "absent-opacity": ck(0x4D4D, ck(0x3D3D,
            *[material(b"A%d" % i, map_chunk(0xA210, b"absent-%05d.png" % i)) for i in range(n // 4)],
            *[triangle_object(b"P%d" % i, b"A%d" % i) for i in range(n // 8)])),
    }
small, large = amplification(700), amplification(5600)
for name, data in small.items():
    assert len(data) <= 32768, (name, len(data))
    for target in ("scene", "resource"):
        with open(os.path.join(out, target, "made-amplify-" + name), "wb") as f:
            f.write(data)
for name, data in large.items():
    assert len(data) <= 262144, (name, len(data))
    with open(os.path.join(out, "reader", "made-amplify-" + name), "wb") as f:
        f.write(data)

for target in ("reader", "scene", "resource"):
    for name, data in seeds.items():
        with open(os.path.join(out, target, "made-" + name), "wb") as f:
            f.write(data)
for name, data in seeds_resource.items():
    with open(os.path.join(out, "resource", "made-" + name), "wb") as f:
        f.write(data)
PY
for target in reader scene texture resource; do
  echo "$target: $(ls "$out/$target" | wc -l) seeds in $out/$target"
done
