#!/usr/bin/env bash
# Makes the README's example pictures with the commands the README gives a new
# user: docs/depth.png, a 400x300 depth map of 256 grey levels from the
# depth-map tool that the benchmark uses too, and docs/depth3d.png, the
# stereogram Parlax3d makes of it with the default options, and
# docs/depth3d-sym.png, the one it makes with -sym, both brought back to PNG at
# 96 dots per inch; and docs/depth-1920.png, the same scene 1920x1080, with
# docs/depth3d-1920.png, its stereogram sized for a 96-dpi screen with guide
# marks (-dpi=96 -guide). The PNGs carry no date chunks, so that the same
# sources give the same files, and the tree stays clean after a run.
#
# Usage: bash docs/make_pictures.sh [build-dir]   (default build/default;
# Parlax3d and the depth-map tool are built there when missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/default}")

if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "docs/make_pictures.sh: ImageMagick's 'convert' is missing (Debian package imagemagick)" >&2
  exit 1
fi

if [ ! -x "$build/Parlax3d" ] || [ ! -x "$build/tools/make_depth_map" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPARLAX3D_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target Parlax3d make_depth_map -j "$(nproc)" >/dev/null
fi
PATH="$build:$PATH"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Parlax3d takes an argument that begins with "/" for an option, and a "." in
# a directory for an extension: it gets names relative to the scratch folder.
cd "$scratch"
# With SOURCE_DATE_EPOCH set, ImageMagick writes no date chunks into a PNG.
export SOURCE_DATE_EPOCH=0
"$build/tools/make_depth_map" depth.pgm 400 300
convert depth.pgm depth.png
convert depth.png depth.pcx && Parlax3d depth.pcx >/dev/null
convert depth3d.pcx -density 96 depth3d.png
Parlax3d depth.pcx depthsym -sym >/dev/null
convert depthsym.pcx -density 96 depth3d-sym.png
"$build/tools/make_depth_map" depth-1920.pgm 1920 1080
convert depth-1920.pgm depth-1920.png
convert depth-1920.png depth-1920.pcx && Parlax3d depth-1920.pcx screen -dpi=96 -guide >/dev/null
convert screen.pcx -density 96 depth3d-1920.png
mv depth.png depth3d.png depth3d-sym.png depth-1920.png depth3d-1920.png "$root/docs/"
echo "wrote docs/depth.png, docs/depth3d.png, docs/depth3d-sym.png, docs/depth-1920.png and docs/depth3d-1920.png"
