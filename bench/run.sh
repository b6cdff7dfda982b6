#!/usr/bin/env bash
# Benchmarks Parlax3d against its peers and a fair floor on generated depth maps.
#
# Usage: bash bench/run.sh [--markdown] [--reference BINARY] [build-dir]
#
# build-dir defaults to $TMPDIR/parlax3d-bench-build-<hash of the source path>
# (outside the source tree, one per checkout);
# Parlax3d and the depth-map tool are built there as a Release build, brought
# up to date with the sources first, and the floor program bench/floor.cpp is
# compiled beside them, static. Every round runs all commands once, in a shuffled
# order, and the table gives each command's median wall time over $RUNS rounds
# (default 11) and its peak resident memory from one further run under
# /usr/bin/time -v. With --reference, the md5 of each Parlax3d target is
# compared with that of the given binary's target, and that binary's default,
# -16 and 24-bit source conversions are timed in the same rounds. The scratch
# files live in a mktemp -d directory, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
read_bench_options 16 --reference "$@"
reference=${option_value:+$(realpath "$option_value")}
# shellcheck source=bench/rounds.sh
source "$root/bench/rounds.sh"
build=$(bench_build_dir "$root" "$build")
runs=${RUNS:-11}
require_tools "netpbm imagemagick time coreutils" pamstereogram pgmtoppm ppmtopcx pcxtoppm convert md5sum shuf \
  /usr/bin/time
build_parlax "$root" "$build"
floor=$build/bench_floor
# Static, so that it pays no more for starting than Parlax3d does.
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -static -o "$floor" "$root/bench/floor.cpp"

enter_scratch

# make_map NAME WIDTH HEIGHT: NAME.pgm and NAME.pcx (256 grey levels, 8 bits).
make_map() {
  "$generator" "$1.pgm" "$2" "$3"
  pgmtoppm white "$1.pgm" 2>/dev/null | ppmtopcx -8bit 2>/dev/null >"$1.pcx"
}

# The measured commands: a label, the file their output goes to, the command.
labels=()
outputs=()
commands=()
# add LABEL OUTPUT COMMAND...: one measured command, its words quoted for eval.
add() {
  labels+=("$1")
  outputs+=("$2")
  shift 2
  commands+=("$(printf '%q ' "$@")")
}

add_size() {
  local name=$1 size="$2x$3"
  make_map "$name" "$2" "$3"
  add "$size Parlax3d" "${name}_out.pcx" "$parlax" "$name" "${name}_out"
  # The same map as a 24-bit source (8 bits in 3 planes).
  pgmtoppm white "$name.pgm" 2>/dev/null | ppmtopcx -24bit 2>/dev/null >"${name}_rgb.pcx"
  add "$size Parlax3d 24-bit source" "${name}_rgb_out.pcx" "$parlax" "${name}_rgb" "${name}_rgb_out"
  add "$size Parlax3d -16" "${name}_16.pcx" "$parlax" "$name" "${name}_16" -16
  add "$size Parlax3d -reduce" "${name}_reduce.pcx" "$parlax" "$name" "${name}_reduce" -reduce
  add "$size Parlax3d -ebene" "${name}_ebene.pcx" "$parlax" "$name" "${name}_ebene" -ebene
  add "$size pamstereogram" "${name}_stereo.pam" sh -c 'exec pamstereogram "$1" >"$2"' _ "$name.pgm" \
    "${name}_stereo.pam"
  add "$size convert round trip" "${name}_im.pcx" convert "$name.pcx" "${name}_im.pcx"
  add "$size netpbm round trip" "${name}_netpbm.pcx" sh -c 'pcxtoppm "$1" | ppmtopcx -8bit >"$2"' _ \
    "$name.pcx" "${name}_netpbm.pcx"
  add "$size fair floor" "${name}_floor.pcx" "$floor" "$name.pcx" "${name}_floor.pcx"
  if [ -n "$reference" ]; then
    add "$size reference Parlax3d" "${name}_ref_out.pcx" "$reference" "$name" "${name}_ref_out"
    add "$size reference Parlax3d -16" "${name}_ref_16.pcx" "$reference" "$name" "${name}_ref_16" -16
    add "$size reference Parlax3d 24-bit source" "${name}_ref_rgb_out.pcx" "$reference" "${name}_rgb" \
      "${name}_ref_rgb_out"
  fi
}

add_size small 640 480
add_size large 4000 3000
timed=${#labels[@]}
for height in 1000 16000; do
  make_map "tall$height" 4000 "$height"
  add "4000x$height Parlax3d (memory)" "tall${height}_out.pcx" "$parlax" "tall$height" "tall${height}_out"
done

# The first run of everything creates each target, so that every timed run
# replaces an existing file, as the fair floor does with a copy of Parlax3d's
# target.
run_each_once
for size in small large; do
  cp "${size}_out.pcx" "${size}_floor.pcx"
done
time_rounds "$runs"
measure_each

sums=()
for i in "${!labels[@]}"; do
  sum=-
  case "${labels[$i]}" in
    *reference*) ;;
    *Parlax3d*)
      sum=$(md5sum <"${outputs[$i]}" | cut -d' ' -f1)
      if [ -n "$reference" ]; then
        eval "words=(${commands[$i]})"
        "$reference" "${words[1]}" "${words[2]}_ref" "${words[@]:3}" >/dev/null 2>&1 || true
        want=$(md5sum <"${words[2]}_ref.pcx" | cut -d' ' -f1)
        [ "$sum" = "$want" ] && sum+=" (= reference)" || sum+=" (DIFFERS from reference $want)"
      fi
      ;;
  esac
  sums+=("$sum")
done

index_of() {
  local i
  for i in "${!labels[@]}"; do
    if [ "${labels[$i]}" = "$1" ]; then
      echo "$i"
    fi
  done
}

print_row() {
  if [ "$markdown" = 1 ]; then
    printf '| %s | %s | %s | %s | %s |\n' "$@"
  else
    printf '%-34s %10s %9s %10s  %s\n' "$@"
  fi
}

if [ "$markdown" = 1 ]; then
  print_row "command" "median wall ms" "peak RSS KiB" "time / Parlax3d default" "md5 of output"
  print_row "---" "---:" "---:" "---:" "---"
else
  print_row "command" "wall ms" "RSS KiB" "/ default" "md5 of output"
fi
for i in "${!labels[@]}"; do
  vs="-"
  if [ "$i" -lt "$timed" ]; then
    vs="$(ratio "${walls[$i]}" "${walls[$(index_of "${labels[$i]%% *} Parlax3d")]}")x"
  fi
  print_row "${labels[$i]}" "${walls[$i]}" "${rss[$i]}" "$vs" "${sums[$i]}"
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
  p=$(wall_of "$size Parlax3d")
  note "$size: Parlax3d default / fair floor $(ratio "$p" "$(wall_of "$size fair floor")");" \
    "-16 / default $(ratio "$(wall_of "$size Parlax3d -16")" "$p");" \
    "pamstereogram / Parlax3d $(ratio "$(wall_of "$size pamstereogram")" "$p");" \
    "ImageMagick round trip / Parlax3d $(ratio "$(wall_of "$size convert round trip")" "$p");" \
    "netpbm round trip / Parlax3d $(ratio "$(wall_of "$size netpbm round trip")" "$p");" \
    "peak RSS ${rss[$(index_of "$size Parlax3d")]} KiB"
  if [ -n "$reference" ]; then
    note "$size: Parlax3d default / reference default $(ratio "$p" "$(wall_of "$size reference Parlax3d")");" \
      "-16 / reference -16 $(ratio "$(wall_of "$size Parlax3d -16")" "$(wall_of "$size reference Parlax3d -16")");" \
      "24-bit source / reference 24-bit source" \
      "$(ratio "$(wall_of "$size Parlax3d 24-bit source")" "$(wall_of "$size reference Parlax3d 24-bit source")")"
  fi
done
note "4000 wide: Parlax3d peak RSS ${rss[$(index_of "4000x1000 Parlax3d (memory)")]} KiB at 1000 rows," \
  "${rss[$(index_of "4000x16000 Parlax3d (memory)")]} KiB at 16000 rows"
note "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) of $(nproc --all) cores," \
  "$(. /etc/os-release && echo "$PRETTY_NAME"); load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
