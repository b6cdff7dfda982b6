#!/usr/bin/env bash
# Times Parlax3d -sym (and -sym -steady, -sym -sub=2, 4 and 8) against netpbm's pamstereogram, which also links
# symmetrically and removes hidden surfaces, on three 4000x3000 depth maps:
# the benchmark's map (bench/run.sh), a text map and a rough terrain map.
#
# Usage: bash bench/sym.sh [--markdown] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>,
# the build directory of bench/run.sh. Every round runs all commands once in a
# shuffled order; the table gives each command's median wall time over $RUNS
# rounds (default 11) and its peak resident memory from one further run under
# /usr/bin/time -v, then the peak memory of -sym at 1000 and 16000 rows.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
markdown=0
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --markdown) markdown=1 ;;
    -h | --help)
      sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) build=$1 ;;
  esac
  shift
done
tree_id=$(printf '%s' "$root" | md5sum | cut -c1-8)
build=$(realpath -m "${build:-${TMPDIR:-/tmp}/parlax3d-bench-build-$tree_id}")
runs=${RUNS:-11}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

for tool in pamstereogram pbmtext pnminvert pamdepth pamscale ppmforge ppmtopgm pgmtoppm ppmtopcx shuf /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/sym.sh: '$tool' is missing (Debian packages: netpbm time coreutils)" >&2
    exit 1
  fi
done

echo "building Parlax3d and make_depth_map in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPARLAX3D_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target Parlax3d make_depth_map -j "$(nproc)" >/dev/null
parlax=$build/Parlax3d
generator=$build/tools/make_depth_map

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# The maps, as PGM for pamstereogram and as 8-bit PCX of 256 greys for Parlax3d.
"$generator" benchmark.pgm 4000 3000
# White letters on black, blown up from netpbm's built-in font: flat depths
# with sharp edges, where one-sided linking echoes most.
printf '3D TEXT\nWITHOUT\nECHOES\n' | pbmtext | pnminvert | pamdepth 255 2>/dev/null |
  pamscale -xsize 4000 -ysize 3000 -filter point >text.pgm
# A fractal height field: every column's depth differs from its neighbours'.
ppmforge -clouds -width 4000 -height 3000 -seed 7 2>/dev/null | ppmtopgm >terrain.pgm
maps=(benchmark text terrain)
for map in "${maps[@]}"; do
  pgmtoppm white "$map.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"$map.pcx"
done

labels=()
commands=()
add() {
  labels+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}
for map in "${maps[@]}"; do
  add "$map Parlax3d -sym" "$parlax" "$map" "${map}_sym" -sym
  add "$map Parlax3d -sym -steady" "$parlax" "$map" "${map}_steady" -sym -steady
  for n in 2 4 8; do
    add "$map Parlax3d -sym -sub=$n" "$parlax" "$map" "${map}_sub$n" -sym "-sub=$n"
  done
  add "$map Parlax3d" "$parlax" "$map" "${map}_default"
  add "$map pamstereogram" sh -c 'exec pamstereogram "$1" >"$2"' _ "$map.pgm" "${map}_stereo.pam"
done
timed=${#labels[@]}
for height in 1000 16000; do
  "$generator" "tall$height.pgm" 4000 "$height"
  pgmtoppm white "tall$height.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"tall$height.pcx"
  add "4000x$height Parlax3d -sym (memory)" "$parlax" "tall$height" "tall${height}_sym" -sym
  add "4000x$height Parlax3d -sym -steady (memory)" "$parlax" "tall$height" "tall${height}_steady" -sym -steady
  add "4000x$height Parlax3d -sym -sub=8 (memory)" "$parlax" "tall$height" "tall${height}_sub8" -sym -sub=8
done

# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
run_each_once
time_rounds "$runs"
measure_each

wall_of() {
  local i
  for i in "${!labels[@]}"; do
    if [ "${labels[$i]}" = "$1" ]; then
      echo "${walls[$i]}"
    fi
  done
}
if [ "$markdown" = 1 ]; then
  echo "| command | median wall ms | peak RSS KiB |"
  echo "| --- | ---: | ---: |"
  for i in "${!labels[@]}"; do
    echo "| ${labels[$i]} | ${walls[$i]} | ${rss[$i]} |"
  done
else
  printf '%-36s %10s %9s\n' command "wall ms" "RSS KiB"
  for i in "${!labels[@]}"; do
    printf '%-36s %10s %9s\n' "${labels[$i]}" "${walls[$i]}" "${rss[$i]}"
  done
fi
echo
for map in "${maps[@]}"; do
  echo "$map: -sym / pamstereogram $(ratio "$(wall_of "$map Parlax3d -sym")" "$(wall_of "$map pamstereogram")");" \
    "-sym / default $(ratio "$(wall_of "$map Parlax3d -sym")" "$(wall_of "$map Parlax3d")");" \
    "-sym -steady / -sym $(ratio "$(wall_of "$map Parlax3d -sym -steady")" "$(wall_of "$map Parlax3d -sym")");" \
    "-sub=2, 4, 8 / -sym $(ratio "$(wall_of "$map Parlax3d -sym -sub=2")" "$(wall_of "$map Parlax3d -sym")")," \
    "$(ratio "$(wall_of "$map Parlax3d -sym -sub=4")" "$(wall_of "$map Parlax3d -sym")")," \
    "$(ratio "$(wall_of "$map Parlax3d -sym -sub=8")" "$(wall_of "$map Parlax3d -sym")")"
done
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load average before and after:" \
  "$load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
