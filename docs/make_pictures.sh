#!/usr/bin/env bash
# Makes the README's example pictures: docs/depth.png, a 400x300 depth map of
# 256 grey levels from the depth-map tool that the benchmark uses too, and
# docs/depth3d.png, the stereogram Parlax3d makes of it with the default
# options. Both PNGs are converted from the PCX files themselves.
#
# Usage: bash docs/make_pictures.sh [build-dir]   (default build/default;
# Parlax3d and the depth-map tool are built there when missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/default}")

for tool in pgmtoppm ppmtopcx pcxtoppm pnmtopng; do
  if ! command -v "$tool" >/dev/null; then
    echo "docs/make_pictures.sh: '$tool' is missing (Debian package netpbm)" >&2
    exit 1
  fi
done

if [ ! -x "$build/Parlax3d" ] || [ ! -x "$build/tests/make_depth_map" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPARLAX3D_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target Parlax3d make_depth_map -j "$(nproc)" >/dev/null
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Parlax3d takes an argument that begins with "/" for an option, and a "." in
# a directory for an extension: it gets names relative to the scratch folder.
cd "$scratch"
"$build/tests/make_depth_map" depth.pgm 400 300
pgmtoppm white depth.pgm 2>/dev/null | ppmtopcx -8bit 2>/dev/null >depth.pcx
"$build/Parlax3d" depth.pcx >/dev/null
pcxtoppm depth.pcx | pnmtopng >depth.png
pcxtoppm depth3d.pcx | pnmtopng >depth3d.png
mv depth.png depth3d.png "$root/docs/"
echo "wrote docs/depth.png and docs/depth3d.png"
