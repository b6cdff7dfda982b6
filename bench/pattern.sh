#!/usr/bin/env bash
# Times Parlax3d with a pattern tile (-pat=) against the same runs with random
# dots, on the benchmark's 4000x3000 depth map (bench/run.sh): -sym and the
# default mode, with the README's 256-colour tile (docs/tile.pcx) and its
# 24-bit twin; then the peak memory of -sym -pat= at 1000 and 16000 rows, and
# with a 1024x1024 24-bit tile, the largest a tile may be.
#
# Usage: bash bench/pattern.sh [--markdown] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>,
# the build directory of bench/run.sh. Every round runs all timed commands
# once in a shuffled order; the table gives each command's median wall time
# over $RUNS rounds (default 11) and its peak resident memory from one further
# run under /usr/bin/time -v.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
read_bench_options 14 "" "$@"
# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
build=$(bench_build_dir "$root" "$build")
runs=${RUNS:-11}
require_tools "imagemagick coreutils time" convert shuf /usr/bin/time
build_parlax "$root" "$build"
enter_scratch

"$generator" benchmark.pcx 4000 3000
cp "$root/docs/tile.pcx" tile.pcx
convert tile.pcx -type TrueColor tile24.pcx
convert tile.pcx -type TrueColor -filter point -resize 1024x1024 large24.pcx

add "Parlax3d -sym" "$parlax" benchmark sym -sym
add "Parlax3d -sym -pat=tile.pcx" "$parlax" benchmark sym_tile -sym -pat=tile.pcx
add "Parlax3d -sym -pat=tile24.pcx" "$parlax" benchmark sym_tile24 -sym -pat=tile24.pcx
add "Parlax3d" "$parlax" benchmark default
add "Parlax3d -pat=tile.pcx" "$parlax" benchmark default_tile -pat=tile.pcx
add "Parlax3d -sym -dot=3" "$parlax" benchmark sym_dot -sym -dot=3
timed=${#labels[@]}
for height in 1000 16000; do
  "$generator" "tall$height.pcx" 4000 "$height"
  add "4000x$height -sym -pat=tile.pcx (memory)" "$parlax" "tall$height" "tall${height}_tile" -sym -pat=tile.pcx
done
add "4000x3000 -sym -pat=large24.pcx (memory)" "$parlax" benchmark sym_large -sym -pat=large24.pcx

run_each_once
time_rounds "$runs"
measure_each

print_walls 44
echo
echo "-sym -pat=tile.pcx / -sym $(ratio "$(wall_of "Parlax3d -sym -pat=tile.pcx")" "$(wall_of "Parlax3d -sym")");" \
  "-sym -pat=tile24.pcx / -sym $(ratio "$(wall_of "Parlax3d -sym -pat=tile24.pcx")" "$(wall_of "Parlax3d -sym")");" \
  "-pat=tile.pcx / default $(ratio "$(wall_of "Parlax3d -pat=tile.pcx")" "$(wall_of "Parlax3d")")"
echo "machine: $(machine)"
