#!/usr/bin/env bash
# Prints the md5 of the target of every conversion in a matrix of sources and
# option sets, one "md5  source options" line each, so that two builds (two
# processors, or the two versions of extended precision) can be compared with
# diff. The PCX targets come first; then the PNG targets (-png) of some of the
# PCX sources and of a PGM and a PNG depth map, whose targets are PNG.
#
# Usage: bash tests/target_matrix.sh <make_depth_map> <directory> <Parlax3d> [runner...]
#
# The sources are made in <directory> by <make_depth_map> when they are not
# there yet; each conversion runs as "runner... Parlax3d source target options"
# (the runner is, for example, "qemu-aarch64 -L /usr/aarch64-linux-gnu").
set -euo pipefail

if [ "$#" -lt 3 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
generator=$(realpath "$1")
program=$(realpath "$3")
mkdir -p "$2"
# The program reads a name that begins with "/" as an option: work inside the
# directory with plain names.
cd "$2"
shift 3

# name width height [planes]: every layout at a common size, and sizes whose
# separations or level colours come out differently unless every step is
# rounded to a 64-bit significand (noted beside them).
sources=(
  "p256 640 480"
  "p16 640 480 4"
  "p8 640 480 3"
  "p4 640 480 2"
  "p2 640 480 1"
  # -delta=5,7 gives mindist 14, not 15; row 126 has level colour 127, not 128
  "q256 301 254"
  "q16 301 254 4"
  "q2 301 254 1"
  # -delta=10,6.5 gives separations 116 and 178, not 117 and 180
  "r256 1801 96"
  "r4 1801 96 2"
)
# The option sets of the usage text and more; the -delta values of the second
# half need the extended rounding (with -delta=15,10, -delta=10,20 and
# -delta=10,6.5 shrinking moves some columns one place).
option_sets=(
  ""
  "-2" "-4" "-16" "-mono"
  "-red" "-green" "-blue" "-grey" "-rainbow" "-random"
  "-delta=5,20" "-delta=20,5" "-overlap=3.5" "-nocompress"
  "-reduce" "-reduce -4" "-ebene" "-ebene -16"
  "-16 -random -nocompress" "-4 -grey -delta=12.5,17.5"
  "-delta=5,7" "-delta=10,6.5" "-delta=15,10" "-delta=10,20" "-delta=10,6.5 -nocompress -16"
  # Symmetric linking
  "-sym" "-sym -16 -random" "-sym -2" "-sym -delta=15,10" "-sym -delta=10,6.5 -mono"
  # Sizing at a dpi and guide rows
  "-dpi=96" "-dpi=163 -delta=15,10" "-eyesep=2 -dpi=100 -nocompress" "-guide" "-guide=3 -2" "-dpi=96 -guide -16"
  "-sym -dpi=300 -guide" "-guide -reduce"
  # Pattern tiles (two of the depth maps as tiles, made below) and dot sizes
  "-pat=tile8.pcx" "-sym -pat=tile8.pcx" "-sym -steady -pat=tile4.pcx -guide" "-pat=tile4.pcx -nocompress"
  "-dot=3" "-sym -dot=2 -16"
)
# The tiles of the pattern option sets: a 256-colour one and a 16-colour one
# in one-bit planes.
tiles=(
  "tile8 96 64"
  "tile4 50 40 4"
)

for source in "${sources[@]}" "${tiles[@]}"; do
  read -r name width height planes <<<"$source"
  [ -f "$name.pcx" ] || "$generator" "$name.pcx" "$width" "$height" ${planes:+"$planes"}
done

for source in "${sources[@]}"; do
  name=${source%% *}
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086 # the option set splits into its options
    rm -f target.pcx
    "$@" "$program" "$name.pcx" target.pcx $options >/dev/null
    echo "$(md5sum <target.pcx | cut -d' ' -f1)  $name ${options:-(default)}"
  done
done

# PNG: PCX sources with -png, and netpbm and PNG sources, under the options
# that change what the PNG holds (bit depth, guide rows, pHYs).
png_sources=("p256 640 480" "q16 301 254 4" "r4 1801 96 2" "g256.pgm 640 480" "h256.png 301 254")
png_option_sets=("" "-sym" "-16" "-4 -random" "-2" "-mono -sym" "-guide" "-dpi=96" "-sym -dpi=96 -guide" "-pcx")
for source in "${png_sources[@]}"; do
  read -r name width height planes <<<"$source"
  case "$name" in
    *.*) [ -f "$name" ] || "$generator" "$name" "$width" "$height" ;;
  esac
done
for source in "${png_sources[@]}"; do
  name=${source%% *}
  file=$name
  case "$name" in *.*) ;; *) file=$name.pcx ;; esac
  for options in "${png_option_sets[@]}"; do
    rm -f target.png target.pcx
    # shellcheck disable=SC2086 # the option set splits into its options
    "$@" "$program" "$file" target -png $options >/dev/null
    echo "$(md5sum <target.png | cut -d' ' -f1)  $name -png ${options:-(default)}"
  done
done
