#!/usr/bin/env bash
# Counts the instructions and mispredicted branches of Parlax3d -sym per
# column of the picture (width x height) on the four 4000x3000 depth maps of
# bench/sym_maps.sh, with cachegrind (valgrind --tool=cachegrind --cache-sim=no
# --branch-sim=yes): of the whole process (user space: start, conversion,
# exit) and of the synthesis alone, the functions compiled from
# src/three_dim_sym*.cpp; with --baseline, of another build too, and the ratio.
#
# Usage: bash bench/sym_counts.sh [--markdown] [--baseline DIR-or-binary] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>,
# the build directory of bench/run.sh. --baseline names another build of
# Parlax3d (its build directory or the binary). The synthesis's functions are
# the text symbols (templates' weak ones too) of the objects CMakeFiles/*/src/SOURCE.o for each glob
# SOURCE of $SYM_SOURCES (default three_dim_sym*.cpp; several globs split by
# spaces) in the build directory, or in the binary's directory;
# what the compiler inlined into them counts as theirs. A build without those
# objects gets "-" for the synthesis. Counts do not vary from run to run, so
# each conversion runs once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
read_bench_options 19 --baseline "$@"
baseline=$option_value
# shellcheck source=bench/sym_maps.sh
source "$root/bench/sym_maps.sh"
# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
build=$(bench_build_dir "$root" "$build")
sources=${SYM_SOURCES:-three_dim_sym*.cpp}
if [ -n "$baseline" ]; then
  baseline=$(parlax_binary "$baseline")
fi
require_tools "valgrind netpbm binutils diffutils" valgrind nm "${sym_maps_tools[@]}" cmp
build_parlax "$root" "$build"
enter_scratch
make_sym_maps "$generator"
columns=$((sym_width * sym_height))

# synthesis_symbols BINARY FILE: writes to FILE the mangled names of the
# functions that the synthesis's objects beside BINARY define; fails when
# there are none.
synthesis_symbols() {
  local objects=() globs source
  read -r -a globs <<<"$sources"
  for source in "${globs[@]}"; do
    mapfile -t -O ${#objects[@]} objects < <(find "$(dirname "$1")/CMakeFiles" -path "*/src/$source.o" 2>/dev/null)
  done
  [ ${#objects[@]} -gt 0 ] || return 1
  nm --defined-only "${objects[@]}" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u >"$2"
  [ -s "$2" ]
}

# count BINARY TAG: runs BINARY MAP TAG_MAP -sym under cachegrind for every
# map and sets counts[TAG MAP] to "instructions mispredicts synthesis's
# instructions synthesis's mispredicts" per column ("-" for the synthesis
# when its functions are unknown).
declare -A counts
count() {
  local map symbols=$2.symbols
  synthesis_symbols "$1" "$symbols" || : >"$symbols"
  for map in "${sym_maps[@]}"; do
    echo "cachegrind: $2 -sym on $map ..." >&2
    valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --demangle=no \
      --cachegrind-out-file="$2_$map.cg" "$1" "$map" "$2_$map" -sym >/dev/null 2>&1
    # Data lines are a line number and the events Ir Bc Bcm Bi Bim, trailing
    # zeros possibly left out; fn= starts a function's lines.
    counts["$2 $map"]=$(awk -v columns="$columns" -v known="$([ -s "$symbols" ] && echo 1 || echo 0)" '
      FILENAME == ARGV[1] { synthesis[$0] = 1; next }
      /^fn=/ { inside = (substr($0, 4) in synthesis); next }
      /^[0-9]/ {
        ir += $2; miss += $4 + $6
        if (inside) { sym_ir += $2; sym_miss += $4 + $6 }
      }
      END {
        if (known) printf "%.2f %.4f %.2f %.4f", ir / columns, miss / columns, sym_ir / columns, sym_miss / columns
        else printf "%.2f %.4f - -", ir / columns, miss / columns
      }' "$symbols" "$2_$map.cg")
  done
}

count "$parlax" new
tags=(new)
if [ -n "$baseline" ]; then
  count "$baseline" baseline
  tags+=(baseline)
fi

print_row() {
  if [ "$markdown" = 1 ]; then
    printf '| %s | %s | %s | %s | %s | %s |\n' "$@"
  else
    printf '%-10s %-16s %14s %14s %14s %14s\n' "$@"
  fi
}
# of_ratio A B: A / B, "-" when either is unknown.
of_ratio() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else ratio "$1" "$2"; fi; }

echo "-sym per column ($sym_width x $sym_height = $columns columns), cachegrind; synthesis: src/$sources"
print_row map build "instr whole" "instr synth" "mispred whole" "mispred synth"
if [ "$markdown" = 1 ]; then
  print_row --- --- ---: ---: ---: ---:
fi
for map in "${sym_maps[@]}"; do
  for tag in "${tags[@]}"; do
    read -r -a figures <<<"${counts["$tag $map"]}"
    print_row "$map" "$tag" "${figures[0]}" "${figures[2]}" "${figures[1]}" "${figures[3]}"
  done
  if [ -n "$baseline" ]; then
    read -r -a new <<<"${counts["new $map"]}"
    read -r -a old <<<"${counts["baseline $map"]}"
    print_row "$map" "new / baseline" "$(of_ratio "${new[0]}" "${old[0]}")" "$(of_ratio "${new[2]}" "${old[2]}")" \
      "$(of_ratio "${new[1]}" "${old[1]}")" "$(of_ratio "${new[3]}" "${old[3]}")"
  fi
done
if [ -n "$baseline" ]; then
  differing=()
  for map in "${sym_maps[@]}"; do
    cmp -s "new_$map.pcx" "baseline_$map.pcx" || differing+=("$map")
  done
  if [ ${#differing[@]} = 0 ]; then
    echo "-sym targets identical to the baseline's on all ${#sym_maps[@]} maps"
  else
    echo "-sym targets DIFFER from the baseline's on: ${differing[*]}"
  fi
  echo "new: $parlax; baseline: $baseline"
fi
