# What the benchmark scripts share; sourced, not run, right after a script has
# read its options: finding the tools, the Release build, the scratch
# directory, and the timing rounds. The caller fills labels[] and commands[]
# (each command's words quoted for eval, see add()), and sets timed to the
# number of leading commands to time.
# shellcheck shell=bash disable=SC2034,SC2154
# (SC2034, SC2154: parlax, generator, walls and rss are set for the caller,
# timed by it.)

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# bench_build_dir ROOT [DIR]: DIR as an absolute path, by default
# $TMPDIR/parlax3d-bench-build-<hash of ROOT>. One build directory per
# checkout: CMake refuses a build directory that another source tree configured.
bench_build_dir() {
  local tree_id
  tree_id=$(printf '%s' "$1" | md5sum | cut -c1-8)
  realpath -m "${2:-${TMPDIR:-/tmp}/parlax3d-bench-build-$tree_id}"
}

# require_tools PACKAGES TOOL...: stops with a message naming the Debian
# PACKAGES when a TOOL is missing.
require_tools() {
  local packages=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "bench/${0##*/}: '$tool' is missing (Debian packages: $packages)" >&2
      exit 1
    fi
  done
}

# build_parlax ROOT BUILD: brings the Release build of Parlax3d and
# make_depth_map in BUILD up to date with ROOT's sources, with
# $CMAKE_BUILD_PARALLEL_LEVEL jobs (default one per core); sets parlax and
# generator to the two programs.
build_parlax() {
  echo "building Parlax3d and make_depth_map in $2 ..." >&2
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DPARLAX3D_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" --target Parlax3d make_depth_map -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  parlax=$2/Parlax3d
  generator=$2/tools/make_depth_map
}

# parlax_binary DIR-or-BINARY: the Parlax3d of a build directory, or the
# binary itself, as an absolute path; stops when it is not an executable.
parlax_binary() {
  local binary=$1
  if [ -d "$binary" ]; then
    binary=$binary/Parlax3d
  fi
  if [ ! -x "$binary" ]; then
    echo "bench/${0##*/}: '$1' is neither Parlax3d nor a build directory holding it" >&2
    exit 1
  fi
  realpath "$binary"
}

# enter_scratch: changes into a new mktemp -d directory, removed on exit.
# Parlax3d takes names without directories and refuses a '.' before anything
# but 'pcx', so every file of a benchmark lives there.
enter_scratch() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cd "$scratch" || exit 1
}

labels=()
commands=()
# add LABEL COMMAND...: one measured command, its words quoted for eval.
add() {
  labels+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}

run_command() { eval "${commands[$1]}" >/dev/null 2>&1 || true; }

# One run of every command, so that every timed run replaces an existing target.
run_each_once() {
  local i
  for i in "${!labels[@]}"; do
    run_command "$i"
  done
}

# time_rounds RUNS: RUNS rounds of the timed commands, each round in a shuffled
# order; times[i] collects the wall milliseconds of command i, one per round.
declare -A times
time_rounds() {
  local round i start end
  echo "benchmarking: $1 rounds of ${timed} commands in shuffled order ..." >&2
  for ((round = 0; round < $1; round++)); do
    for i in $(shuf -i "0-$((timed - 1))"); do
      start=$EPOCHREALTIME
      run_command "$i"
      end=$EPOCHREALTIME
      times[$i]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }') "
    done
  done
}

# shellcheck disable=SC2086  # the times of one command, split into words
median() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure_each: walls[i], the median wall time of command i ("-" where it was
# not timed), and rss[i], its peak resident memory in KiB from one more run
# under /usr/bin/time -v.
measure_each() {
  local i
  walls=()
  rss=()
  for i in "${!labels[@]}"; do
    walls+=("$(if [ "$i" -lt "$timed" ]; then median "${times[$i]}"; else echo -; fi)")
    eval "/usr/bin/time -v -o time.txt ${commands[$i]}" >/dev/null 2>&1 || true
    rss+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)")
  done
}

# wall_of LABEL: the median wall time of the command of that label.
wall_of() {
  local i
  for i in "${!labels[@]}"; do
    if [ "${labels[$i]}" = "$1" ]; then
      echo "${walls[$i]}"
    fi
  done
}

# print_walls WIDTH: the table of every command's wall time and peak memory,
# in markdown when markdown=1, else in columns, the first WIDTH wide.
print_walls() {
  local i
  if [ "${markdown:-0}" = 1 ]; then
    echo "| command | median wall ms | peak RSS KiB |"
    echo "| --- | ---: | ---: |"
    for i in "${!labels[@]}"; do
      echo "| ${labels[$i]} | ${walls[$i]} | ${rss[$i]} |"
    done
  else
    printf "%-${1}s %10s %9s\n" command "wall ms" "RSS KiB"
    for i in "${!labels[@]}"; do
      printf "%-${1}s %10s %9s\n" "${labels[$i]}" "${walls[$i]}" "${rss[$i]}"
    done
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# machine: the processor, the number of cores and the load average before the
# benchmark and now.
machine() {
  echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load average before and after:" \
    "$load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
}
