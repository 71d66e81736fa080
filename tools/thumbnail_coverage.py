#!/usr/bin/env python3
"""Thumbnails of every model under the given folders, their coverage and a contact sheet.

    tools/thumbnail_coverage.py VIEWER SIZE SHEET.png FOLDER...

Runs VIEWER --thumbnail SIZE on each .3ds file (into a temporary folder), reads each
picture's alpha, and prints per file the share of the square drawn and the drawn box's
sides as parts of the square's; a file counts as framed when it covers at least 3 % of
the square with a box at least a quarter of its side both ways. SHEET.png receives the
thumbnails side by side on a grey ground, ten to a row, in name order. No library
beyond Python's own: PNGs are read and written with zlib.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA or RGB PNG without interlace."""
    data = open(path, "rb").read()
    pos, idat, width, height, colour = 8, b"", 0, 0, 6
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "8-bit RGB or RGBA only"
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        if channels == 3:
            line = bytearray(b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        rows.append(line)
        previous = line if channels == 4 else bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def coverage(width, height, rows):
    drawn, left, top, right, bottom = 0, width, height, 0, 0
    for y, row in enumerate(rows):
        for x in range(width):
            if row[4 * x + 3] != 0:
                drawn += 1
                left, top, right, bottom = min(left, x), min(top, y), max(right, x + 1), max(bottom, y + 1)
    if drawn == 0:
        return 0.0, 0.0, 0.0
    return drawn / (width * height), (right - left) / width, (bottom - top) / height


def main():
    viewer, size, sheet, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    models = sorted(os.path.join(root, name) for folder in folders for root, _, names in os.walk(folder)
                    for name in names if name.lower().endswith(".3ds"))
    pictures, framed, loaded = [], 0, 0
    with tempfile.TemporaryDirectory() as scratch:
        for i, model in enumerate(models):
            out = os.path.join(scratch, "t%03d.png" % i)
            run = subprocess.run([viewer, "--thumbnail", str(size), model, out], capture_output=True)
            if run.returncode != 0 or not os.path.exists(out):
                print("not loaded  %s" % model)
                continue
            loaded += 1
            width, height, rows = read_png(out)
            share, across, down = coverage(width, height, rows)
            ok = share >= 0.03 and across >= 0.25 and down >= 0.25
            framed += ok
            print("%s %5.1f%% %4.2f x %4.2f  %s" % ("framed     " if ok else "NOT FRAMED ", 100 * share, across, down,
                                                   model))
            pictures.append(rows)
    print("%d of %d loadable files framed" % (framed, loaded))
    columns, gap = 10, 4
    count = len(pictures)
    lines = (count + columns - 1) // columns
    width, height = columns * (size + gap) + gap, lines * (size + gap) + gap
    out = [bytearray(b"\x60\x60\x60\xff" * width) for _ in range(height)]
    for n, rows in enumerate(pictures):
        ox, oy = gap + (n % columns) * (size + gap), gap + (n // columns) * (size + gap)
        for y, row in enumerate(rows):
            target = out[oy + y]
            for x in range(size):
                r, g, b, a = row[4 * x:4 * x + 4]
                back = target[4 * (ox + x):4 * (ox + x) + 3]
                target[4 * (ox + x):4 * (ox + x) + 3] = bytes((c * a + k * (255 - a)) // 255 for c, k in
                                                              zip((r, g, b), back))
    write_png(sheet, width, height, out)


if __name__ == "__main__":
    main()
