#!/usr/bin/env bash
# Makes the README's example pictures, the PNGs that docs/gallery.txt lists,
# with the commands it gives for them: the 400x300 and 1920x1080 depth maps
# of 256 grey levels from the depth-map tool that the benchmark uses too, and
# the stereograms Parlax3d makes of them, each brought back to PNG at 96 dots
# per inch as the README shows a new user. The PNGs carry no date chunks, so
# that the same sources give the same files, and the tree stays clean after a
# run.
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
PATH="$build:$build/tools:$PATH"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Parlax3d takes an argument that begins with "/" for an option, and a "." in
# a directory for an extension: it gets names relative to the scratch folder.
cd "$scratch"
# With SOURCE_DATE_EPOCH set, ImageMagick writes no date chunks into a PNG.
export SOURCE_DATE_EPOCH=0
# The pattern tile that the -pat= example paints with.
cp "$root/docs/tile.pcx" tile.pcx
made=()
while read -r png program arguments; do
  if [ -z "$png" ] || [ "${png:0:1}" = "#" ]; then
    continue
  fi
  name=${png%.png}
  read -ra words <<<"$arguments"
  case "$program" in
    make_depth_map)
      make_depth_map "${words[@]}"
      convert "$name.pgm" "$png"
      convert "$png" "$name.pcx"
      ;;
    Parlax3d)
      Parlax3d "${words[@]}" >/dev/null
      if [ ! -f "$name.pcx" ]; then
        echo "docs/make_pictures.sh: '$program $arguments' writes no $name.pcx for $png" >&2
        exit 1
      fi
      convert "$name.pcx" -density 96 "$png"
      ;;
    *)
      echo "docs/make_pictures.sh: docs/gallery.txt gives $png the unknown program '$program'" >&2
      exit 1
      ;;
  esac
  made+=("$png")
done <"$root/docs/gallery.txt"
mv "${made[@]}" "$root/docs/"
echo "wrote ${#made[@]} pictures in docs/: ${made[*]}"
