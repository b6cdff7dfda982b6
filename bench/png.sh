#!/usr/bin/env bash
# Times Parlax3d from a PNG depth map to a PNG stereogram against netpbm's
# route to the same kind of picture, pngtopnm | pamstereogram | pnmtopng, on a
# 1920x1080 grey PNG at 96 dpi, every command on one core; compares the size
# of Parlax3d's PNG with what pnmtopng writes for the same pixels; and gives
# the peak memory of Parlax3d at 1000 and 16000 rows.
#
# Usage: bash bench/png.sh [--markdown] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>,
# the build directory of bench/run.sh. Every round runs all commands once in a
# shuffled order; the table gives each command's median wall time over $RUNS
# rounds (default 11) and its peak resident memory from one further run under
# /usr/bin/time -v.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
read_bench_options 14 "" "$@"
# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
build=$(bench_build_dir "$root" "$build")
runs=${RUNS:-11}
require_tools "netpbm imagemagick util-linux time coreutils" pamstereogram pngtopnm pnmtopng convert taskset shuf \
  /usr/bin/time
build_parlax "$root" "$build"
enter_scratch

# The map as pnmtopng writes it: 8-bit grey, as a user's PNG depth map is.
"$generator" map.pgm 1920 1080
pnmtopng map.pgm >map.png 2>/dev/null
# Every command runs on the same one core, a pipeline's three programs too.
core=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')

# add_pinned LABEL COMMAND...: one measured command, run on that core.
add_pinned() {
  local label=$1
  shift
  add "$label" taskset -c "$core" "$@"
}
add_pinned "Parlax3d map.png -sym -dpi=96" "$parlax" map.png sym.png -sym -dpi=96
add_pinned "Parlax3d map.png -dpi=96" "$parlax" map.png default.png -dpi=96
add_pinned "pngtopnm | pamstereogram -dpi=96 | pnmtopng" sh -c \
  'pngtopnm map.png | pamstereogram -dpi=96 2>/dev/null | pnmtopng >peer.png 2>/dev/null'
add_pinned "convert, Parlax3d, convert (the PCX route)" sh -c \
  'convert map.png map.pcx && "$1" map.pcx >/dev/null && convert map3d.pcx -density 96 route.png' _ "$parlax"
timed=${#labels[@]}
for height in 1000 16000; do
  "$generator" "tall$height.png" 1920 "$height"
  add_pinned "1920x$height Parlax3d -sym -dpi=96 (memory)" "$parlax" "tall$height.png" "tall${height}_sym.png" \
    -sym -dpi=96
  add_pinned "1920x$height Parlax3d -dpi=96 (memory)" "$parlax" "tall$height.png" "tall${height}.png" -dpi=96
done

run_each_once
time_rounds "$runs"
measure_each

print_walls 48
echo
peer=$(wall_of "pngtopnm | pamstereogram -dpi=96 | pnmtopng")
echo "-sym / netpbm: $(ratio "$(wall_of "Parlax3d map.png -sym -dpi=96")" "$peer");" \
  "default / netpbm: $(ratio "$(wall_of "Parlax3d map.png -dpi=96")" "$peer")"
# The same pixels through pnmtopng: what Parlax3d's PNG weighs against it.
for target in sym default; do
  pngtopnm "$target.png" 2>/dev/null | pnmtopng >"$target-pnmtopng.png" 2>/dev/null
  echo "$target.png: $(stat -c %s "$target.png") bytes, pnmtopng of its pixels $(stat -c %s "$target-pnmtopng.png")" \
    "bytes, ratio $(ratio "$(stat -c %s "$target.png")" "$(stat -c %s "$target-pnmtopng.png")")"
done
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), one of $(nproc) cores; load average before and after:" \
  "$load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
