#!/usr/bin/env bash
# Benchmarks Parlax3d against its peers on generated depth maps.
#
# Usage: bash bench/run.sh [--markdown] [build-dir]
#
# build-dir defaults to build/default; when Parlax3d or the depth-map generator
# is missing there, the Release build is configured (with the benchmarks on)
# and built first. Every command runs $RUNS times (default 11) and its median
# wall time is reported, with its peak resident memory from one further run
# under /usr/bin/time -v. The scratch files live in a mktemp -d directory that
# is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
markdown=0
build=""
for arg in "$@"; do
  case "$arg" in
    --markdown) markdown=1 ;;
    -h | --help)
      sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) build=$arg ;;
  esac
done
build=$(realpath -m "${build:-$root/build/default}")
runs=${RUNS:-11}

for tool in pamstereogram pgmtoppm ppmtopcx pcxtoppm convert md5sum /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/run.sh: '$tool' is missing (Debian packages: netpbm imagemagick time)" >&2
    exit 1
  fi
done

parlax=$build/Parlax3d
generator=$build/bench/make_bench_map

build_binaries() {
  if [ "$build" = "$root/build/default" ]; then
    (cd "$root" && cmake --preset default -DPARLAX3D_BUILD_BENCHMARKS=ON >/dev/null)
  else
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPARLAX3D_BUILD_BENCHMARKS=ON >/dev/null
  fi
  cmake --build "$build" --target Parlax3d make_bench_map -j "$(nproc)" >/dev/null
}

if [ ! -x "$parlax" ] || [ ! -x "$generator" ]; then
  echo "building Parlax3d and make_bench_map in $build ..." >&2
  build_binaries
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# make_map NAME WIDTH HEIGHT: NAME.pgm and NAME.pcx (256 grey levels, 8 bits).
make_map() {
  "$generator" "$1.pgm" "$2" "$3"
  pgmtoppm white "$1.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"$1.pcx"
}

# Results, one entry per measured command.
labels=()
walls=()
rss=()
sums=()

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# measure LABEL STDOUT-FILE COMMAND...: median wall time in ms and peak RSS in KiB.
measure() {
  local label=$1 out=$2
  shift 2
  local times=() start end i
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >"$out" 2>/dev/null
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) * 1000 }')")
  done
  /usr/bin/time -v -o time.txt "$@" >"$out" 2>/dev/null
  labels+=("$label")
  walls+=("$(median "${times[@]}")")
  rss+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)")
  sums+=("")
}

# parlax LABEL SOURCE TARGET OPTIONS...: measures Parlax3d and keeps the md5 of its target.
parlax() {
  local label=$1 source=$2 target=$3
  shift 3
  measure "$label" /dev/null "$parlax" "$source" "$target" "$@"
  sums[${#sums[@]} - 1]=$(md5sum <"$target" | cut -d' ' -f1)
}

# bench_size NAME WIDTH HEIGHT: all commands on one depth map.
bench_size() {
  local name=$1 size="$2x$3"
  make_map "$name" "$2" "$3"
  parlax "$size Parlax3d" "$name.pcx" "${name}_out.pcx"
  # The same map as a 24-bit source (8 bits in 3 planes), timed against the 8-bit one above.
  pgmtoppm white "$name.pgm" 2>/dev/null | ppmtopcx -24bit 2>/dev/null >"${name}_rgb.pcx"
  parlax "$size Parlax3d 24-bit source" "${name}_rgb.pcx" "${name}_rgb_out.pcx"
  parlax "$size Parlax3d -16" "$name.pcx" "${name}_16.pcx" -16
  parlax "$size Parlax3d -reduce" "$name.pcx" "${name}_reduce.pcx" -reduce
  parlax "$size Parlax3d -ebene" "$name.pcx" "${name}_ebene.pcx" -ebene
  measure "$size pamstereogram" "${name}_stereo.pam" pamstereogram "$name.pgm"
  measure "$size convert round trip" /dev/null convert "$name.pcx" "${name}_im.pcx"
  measure "$size netpbm round trip" /dev/null sh -c 'pcxtoppm "$1" | ppmtopcx -8bit >"$2"' _ \
    "$name.pcx" "${name}_netpbm.pcx"
  measure "$size floor (cat)" "${name}_copy" cat "$name.pcx" "${name}_out.pcx"
}

echo "benchmarking with $runs runs per command ..." >&2
bench_size small 640 480
bench_size large 4000 3000
for height in 1000 16000; do
  make_map "tall$height" 4000 "$height"
  parlax "4000x$height Parlax3d (memory)" "tall$height.pcx" "tall${height}_out.pcx"
done

index_of() {
  local i
  for i in "${!labels[@]}"; do
    if [ "${labels[$i]}" = "$1" ]; then
      echo "$i"
    fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The reference of a row: Parlax3d default of the same picture size.
reference_of() { index_of "${1%% *} Parlax3d"; }

print_row() {
  if [ "$markdown" = 1 ]; then
    printf '| %s | %s | %s | %s | %s |\n' "$@"
  else
    printf '%-36s %12s %10s %10s  %s\n' "$@"
  fi
}

if [ "$markdown" = 1 ]; then
  print_row "command" "median wall ms" "peak RSS KiB" "time / Parlax3d default" "md5 of output"
  print_row "---" "---:" "---:" "---:" "---"
else
  print_row "command" "wall ms" "RSS KiB" "/ default" "md5 of output"
fi
for i in "${!labels[@]}"; do
  ref=$(reference_of "${labels[$i]}")
  vs="-"
  if [ -n "$ref" ]; then
    vs="$(ratio "${walls[$i]}" "${walls[$ref]}")x"
  fi
  print_row "${labels[$i]}" "${walls[$i]}" "${rss[$i]}" "$vs" "${sums[$i]:--}"
done

# note TEXT...: a line of the summary, a list item in markdown.
note() {
  if [ "$markdown" = 1 ]; then
    echo "- $*"
  else
    echo "$*"
  fi
}

echo
for size in 640x480 4000x3000; do
  p=$(index_of "$size Parlax3d")
  s=$(index_of "$size pamstereogram")
  f=$(index_of "$size floor (cat)")
  note "$size: Parlax3d default is $(ratio "${walls[$s]}" "${walls[$p]}")x faster than pamstereogram" \
    "and takes $(ratio "${walls[$p]}" "${walls[$f]}")x the floor; peak RSS ${rss[$p]} KiB"
done
note "4000 wide: Parlax3d peak RSS ${rss[$(index_of "4000x1000 Parlax3d (memory)")]} KiB at 1000 rows," \
  "${rss[$(index_of "4000x16000 Parlax3d (memory)")]} KiB at 16000 rows"
note "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores," \
  "$(. /etc/os-release && echo "$PRETTY_NAME")"
