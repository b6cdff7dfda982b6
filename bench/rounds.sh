# The timing rounds both benchmark scripts share; sourced, not run. The caller
# fills labels[] and commands[] (each command's words quoted for eval, see
# their add()), and sets timed to the number of leading commands to time.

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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
