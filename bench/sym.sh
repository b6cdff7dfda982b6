#!/usr/bin/env bash
# Times Parlax3d -sym (and -sym -steady, -sym -sub=2, 4 and 8) against the
# default conversion and netpbm's pamstereogram, which also links symmetrically
# and removes hidden surfaces, on the four 4000x3000 depth maps of
# bench/sym_maps.sh: the benchmark's map (bench/run.sh), a text map, a terrain
# and a rough terrain; with --baseline, against another build's -sym too.
#
# Usage: bash bench/sym.sh [--markdown] [--baseline DIR-or-binary] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>,
# the build directory of bench/run.sh. --baseline names another build of
# Parlax3d (its build directory or the binary), whose -sym is timed in the same
# rounds and whose targets are compared with this build's. Every round runs all
# commands once in a shuffled order; the table gives each command's median wall
# time over $RUNS rounds (default 11) and its peak resident memory from one
# further run under /usr/bin/time -v, then the peak memory of -sym at 1000 and
# 16000 rows. For one core: taskset -c N bash bench/sym.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
read_bench_options 17 --baseline "$@"
baseline=$option_value
# shellcheck source=bench/sym_maps.sh
source "$root/bench/sym_maps.sh"
# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
build=$(bench_build_dir "$root" "$build")
runs=${RUNS:-11}
if [ -n "$baseline" ]; then
  baseline=$(parlax_binary "$baseline")
fi
require_tools "netpbm time coreutils diffutils" pamstereogram "${sym_maps_tools[@]}" cmp shuf /usr/bin/time
build_parlax "$root" "$build"
enter_scratch
make_sym_maps "$generator"

for map in "${sym_maps[@]}"; do
  add "$map Parlax3d -sym" "$parlax" "$map" "${map}_sym" -sym
  if [ -n "$baseline" ]; then
    add "$map baseline -sym" "$baseline" "$map" "${map}_baseline_sym" -sym
  fi
  add "$map Parlax3d -sym -steady" "$parlax" "$map" "${map}_steady" -sym -steady
  for n in 2 4 8; do
    add "$map Parlax3d -sym -sub=$n" "$parlax" "$map" "${map}_sub$n" -sym "-sub=$n"
  done
  add "$map Parlax3d" "$parlax" "$map" "${map}_default"
  # shellcheck disable=SC2016  # sh expands $1 and $2
  add "$map pamstereogram" sh -c 'exec pamstereogram "$1" >"$2"' _ "$map.pgm" "${map}_stereo.pam"
done
timed=${#labels[@]}
for height in 1000 16000; do
  "$generator" "tall$height.pgm" "$sym_width" "$height"
  pgmtoppm white "tall$height.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"tall$height.pcx"
  add "${sym_width}x$height Parlax3d -sym (memory)" "$parlax" "tall$height" "tall${height}_sym" -sym
  add "${sym_width}x$height Parlax3d -sym -steady (memory)" "$parlax" "tall$height" "tall${height}_steady" \
    -sym -steady
  add "${sym_width}x$height Parlax3d -sym -sub=8 (memory)" "$parlax" "tall$height" "tall${height}_sub8" -sym -sub=8
done

run_each_once
time_rounds "$runs"
measure_each

print_walls 42
echo
for map in "${sym_maps[@]}"; do
  sym=$(wall_of "$map Parlax3d -sym")
  line="$map:"
  if [ -n "$baseline" ]; then
    line+=" -sym / baseline -sym $(ratio "$sym" "$(wall_of "$map baseline -sym")");"
  fi
  echo "$line -sym / default $(ratio "$sym" "$(wall_of "$map Parlax3d")");" \
    "-sym / pamstereogram $(ratio "$sym" "$(wall_of "$map pamstereogram")");" \
    "-sym -steady / -sym $(ratio "$(wall_of "$map Parlax3d -sym -steady")" "$sym");" \
    "-sub=2, 4, 8 / -sym $(ratio "$(wall_of "$map Parlax3d -sym -sub=2")" "$sym")," \
    "$(ratio "$(wall_of "$map Parlax3d -sym -sub=4")" "$sym")," \
    "$(ratio "$(wall_of "$map Parlax3d -sym -sub=8")" "$sym")"
done
if [ -n "$baseline" ]; then
  differing=()
  for map in "${sym_maps[@]}"; do
    if ! cmp -s "${map}_sym.pcx" "${map}_baseline_sym.pcx"; then
      differing+=("$map")
    fi
  done
  if [ ${#differing[@]} = 0 ]; then
    echo "-sym targets identical to the baseline's on all ${#sym_maps[@]} maps"
  else
    echo "-sym targets DIFFER from the baseline's on: ${differing[*]}"
  fi
  echo "baseline: $baseline"
fi
echo "machine: $(machine)"
