#!/usr/bin/env bash
# Runs many conversions at once into one target name, as scripts that save
# into one file do, and checks that every run ends well and that the target
# ends as one complete picture of one of the runs, with no temporary file
# left. Not a timed test: it reports the whole process's wall time.
#
# Usage: bash bench/one_name.sh [Parlax3d] [make_depth_map]
#   Parlax3d        the program (default: build/dev/Parlax3d of this tree)
#   make_depth_map  the depth-map tool (default: build/dev/tools/make_depth_map)
#   COUNT=n         conversions (default 15000)
#   JOBS=n          conversions at once (default 3)
#   LINKED=1        the target has a second hard link, so that every run copies
#                   its picture into it in place, under the lock
# Exit status 0 when every conversion succeeded and the target is whole.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h | --help)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
program=$(realpath "${1:-$root/build/dev/Parlax3d}")
generator=$(realpath "${2:-$root/build/dev/tools/make_depth_map}")
count=${COUNT:-15000}
jobs=${JOBS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Three sources of different sizes, so that the runs' pictures differ, and
# the picture each gives alone.
sources=(a b c)
widths=(96 128 160)
for i in 0 1 2; do
  name=${sources[$i]}
  "$generator" "$name.pcx" "${widths[$i]}" 48 >/dev/null
  "$program" "$name" "alone-$name" >/dev/null
done
if [ "${LINKED:-0}" = 1 ]; then
  cp alone-a.pcx out.pcx
  ln out.pcx other.pcx
fi

# Conversion i converts source i mod 3 into out.pcx, and appends a line to
# failures unless it ends with exit status 0 and the plain progress line.
cat >convert_one.sh <<'ONE'
names=(a b c)
name=${names[$(($2 % 3))]}
want="PARLAX3d is converting '$name.pcx' to 3d-picture 'out.pcx'...
 "
if ! output=$("$1" "$name" out 2>&1) || [ "$output" != "$want" ]; then
  printf '%s: %s\n' "$2" "$output" >>failures
fi
ONE
start=$(date +%s.%N)
seq 1 "$count" | xargs -P "$jobs" -n 1 bash convert_one.sh "$program"
end=$(date +%s.%N)

failures=0
[ ! -f failures ] || failures=$(wc -l <failures)
whole=none
for name in "${sources[@]}"; do
  if cmp -s out.pcx "alone-$name.pcx"; then
    whole=$name
  fi
done
leftovers=$(find . -name '*.Parlax3d-*' | wc -l)
if [ "${LINKED:-0}" = 1 ] && [ "$(stat -c %i out.pcx)" != "$(stat -c %i other.pcx)" ]; then
  whole=none
fi
printf '%d conversions, %d at a time, into one name%s: %d failed; the target is %s; %d temporary files left; %.1f s\n' \
  "$count" "$jobs" "$([ "${LINKED:-0}" = 1 ] && echo ' (hard-linked)')" "$failures" \
  "$([ "$whole" = none ] && echo 'no complete picture' || echo "the complete picture of $whole.pcx")" \
  "$leftovers" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
if [ "$failures" -gt 0 ]; then
  head -5 failures >&2
fi
[ "$failures" -eq 0 ] && [ "$whole" != none ] && [ "$leftovers" -eq 0 ]
