#!/usr/bin/env python3
"""Converts a matrix of sources with a matrix of options by two Parlax3d
binaries and compares what they print, their exit status and the md5 of every
target, so that a change of the hot paths can be checked for byte-identical
output.

Usage: python3 bench/output_matrix.py NEW_BINARY REFERENCE_BINARY

The sources cover every layout the program reads: 8 bits x 1 plane with 256
colours, 1 bit x 1 to 4 planes, 8 bits x 3 planes, odd widths, xmin above 0, padded plane lines,
runs that cross plane and row boundaries, a few rows and larger maps. Exit
status 0 when every case agrees, 1 otherwise.
"""
import hashlib
import math
import os
import random
import subprocess
import sys
import tempfile

OPTION_SETS = [
    [], ["-2"], ["-4"], ["-16"], ["-mono"], ["-red"], ["-green"], ["-blue"], ["-grey"], ["-rainbow"],
    ["-random"], ["-nocompress"], ["-delta=15,10"], ["-delta=7,9"], ["-overlap=3"], ["-reduce"], ["-ebene"],
    ["-16", "-nocompress"], ["-mono", "-random"], ["-4", "-delta=15,10"], ["-2", "-random"],
]


def encode_runs(data):
    """Run-length codes bytes, runs of at most 63."""
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i] and j - i < 63:
            j += 1
        n = j - i
        if n == 1 and data[i] < 0xC0:
            out.append(data[i])
        else:
            out += bytes([0xC0 | n, data[i]])
        i = j
    return out


def make_pcx(pixels, width, height, planes=1, bits=8, xmin=0, extra_bytes=0, cross_lines=False,
             palette=None, colormap=None, empty_runs=False):
    """A PCX file of pixel values (row after row) in the given layout."""
    bytewise = bits == 8 and planes == 1
    per_line = (width if bits == 8 else (width + 7) // 8) + extra_bytes
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    for offset, value in ((4, xmin), (6, 0), (8, xmin + width - 1), (10, height - 1), (12, 0), (14, 0),
                          (66, per_line)):
        header[offset:offset + 2] = (value & 0xFFFF).to_bytes(2, "little")
    header[65] = planes
    header[16:64] = bytes(colormap if colormap is not None else [(i * 17) % 256 for i in range(48)])
    lines = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        for p in range(planes):
            if bytewise:
                line = bytearray(row) + bytes(extra_bytes)
            elif bits == 8:
                # 8 bits in 3 planes: red, green and blue drawn from the value.
                line = bytearray((v, (v * 3) % 256, 255 - v)[p] for v in row) + bytes(extra_bytes)
            else:
                line = bytearray(per_line)
                for x, v in enumerate(row):
                    if (v >> p) & 1:
                        line[x // 8] |= 0x80 >> (x % 8)
            lines.append(bytes(line))
    body = bytearray()
    if cross_lines:
        body = encode_runs(b"".join(lines))
    else:
        for line in lines:
            if empty_runs:
                body += b"\xC0\x55"
            body += encode_runs(line)
    trailer = b""
    if bytewise:
        trailer = b"\x0C" + bytes(palette if palette is not None else [i // 3 for i in range(768)])
    return bytes(header) + bytes(body) + trailer


def grey_palette():
    return [i // 3 for i in range(768)]


def shuffled_palette(seed):
    rng = random.Random(seed)
    entries = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(256)]
    entries[0] = (0, 0, 0)
    return [c for e in entries for c in e]


def scene(width, height, levels=256):
    """A tilted floor, a sphere and a flat box, as depth values below levels."""
    pixels = []
    radius = min(width, height) / 3.0 or 1.0
    for y in range(height):
        for x in range(width):
            depth = (40 * x) // width + (40 * y) // max(height, 1)
            dx = (x - width * 0.4) / radius
            dy = (y - height * 0.5) / radius
            inside = 1.0 - dx * dx - dy * dy
            if inside > 0:
                depth = max(depth, int(100 + 155 * math.sqrt(inside)))
            if width * 0.7 <= x < width * 0.9 and height * 0.2 <= y < height * 0.8:
                depth = 200
            pixels.append(depth * levels // 256)
    return pixels


def noise(width, height, levels, seed):
    rng = random.Random(seed)
    return [rng.randrange(levels) for _ in range(width * height)]


def sources():
    """(name, file bytes) of every source of the matrix."""
    cases = []
    for width, height in ((15, 3), (16, 2), (17, 5), (33, 9), (97, 1), (255, 7), (641, 13), (1001, 40),
                          (640, 480), (4000, 60)):
        cases.append((f"scene{width}x{height}", make_pcx(scene(width, height), width, height,
                                                         palette=grey_palette())))
    cases.append(("narrow7x4", make_pcx(scene(7, 4), 7, 4, palette=grey_palette())))
    cases.append(("noise301x31", make_pcx(noise(301, 31, 256, 1), 301, 31, palette=grey_palette())))
    cases.append(("shuffled333x21", make_pcx(noise(333, 21, 256, 2), 333, 21, palette=shuffled_palette(3))))
    cases.append(("uniform200x9", make_pcx([77] * 200 * 9, 200, 9, palette=grey_palette())))
    cases.append(("crossing300x17", make_pcx(scene(300, 17), 300, 17, cross_lines=True, palette=grey_palette())))
    cases.append(("padded123x11", make_pcx(scene(123, 11), 123, 11, extra_bytes=3, palette=grey_palette())))
    cases.append(("emptyruns120x6", make_pcx(scene(120, 6), 120, 6, empty_runs=True, palette=grey_palette())))
    cases.append(("xmin5_200x10", make_pcx(scene(200, 10), 200, 10, xmin=5, palette=grey_palette())))
    cases.append(("xmin3_planar4_99x8", make_pcx(scene(99, 8, 16), 99, 8, planes=4, bits=1, xmin=3)))
    for planes in (1, 2, 3, 4):
        levels = 1 << planes
        for width, height in ((61, 7), (640, 48)):
            cases.append((f"planar{planes}_{width}x{height}",
                          make_pcx(scene(width, height, levels), width, height, planes=planes, bits=1)))
        cases.append((f"planar{planes}_crossing97x9",
                      make_pcx(noise(97, 9, levels, planes), 97, 9, planes=planes, bits=1, cross_lines=True)))
    for width, height in ((333, 11), (640, 48)):
        cases.append((f"rgb{width}x{height}", make_pcx(scene(width, height), width, height, planes=3)))
    cases.append(("rgb_crossing97x9", make_pcx(noise(97, 9, 256, 5), 97, 9, planes=3, cross_lines=True)))
    truncated = make_pcx(scene(200, 20), 200, 20, palette=grey_palette())
    cases.append(("truncated200x20", truncated[:128 + 1500] + truncated[-769:]))
    return cases


def run(binary, directory, data, options):
    """What a run printed, its status and the md5 of its target (or 'none').
    The program takes a name that begins with '/' for an option and refuses a
    '.' before anything but 'pcx', so both files are named within directory."""
    with open(os.path.join(directory, "src.pcx"), "wb") as f:
        f.write(data)
    target = os.path.join(directory, "out.pcx")
    if os.path.exists(target):
        os.remove(target)
    done = subprocess.run([binary, "src", "out"] + options, cwd=directory, capture_output=True)
    digest = "none"
    if os.path.exists(target):
        with open(target, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
    return done.stdout.decode("latin-1"), done.returncode, digest


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    new, reference = (os.path.abspath(p) for p in sys.argv[1:])
    failures = 0
    count = 0
    converted = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in sources():
            for options in OPTION_SETS:
                dirs = [os.path.join(scratch, side) for side in ("new", "reference")]
                for d in dirs:
                    os.makedirs(d, exist_ok=True)
                got = run(new, dirs[0], data, options)
                want = run(reference, dirs[1], data, options)
                count += 1
                converted += got[2] != "none"
                if got != want:
                    failures += 1
                    print(f"DIFFERS {name} {' '.join(options) or '(default)'}: "
                          f"status {got[1]} vs {want[1]}, md5 {got[2]} vs {want[2]}")
    print(f"{count - failures} of {count} cases agree; {converted} of them wrote a target")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
