# The options that the timing scripts share; sourced, not run, before
# bench/rounds.sh, which notes the load when it is sourced.
# shellcheck shell=bash disable=SC2034  # the caller reads what is set here

# read_bench_options HELP_END VALUE_OPTION ARG...: reads the ARGs into
# markdown (1 with --markdown, else 0), option_value (the word after
# VALUE_OPTION, such as --baseline; "" to take none) and build (any other
# word); -h prints lines 2 to HELP_END of the calling script, its head
# comment, and exits.
read_bench_options() {
  local help_end=$1 value_option=$2
  shift 2
  markdown=0
  option_value=""
  build=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --markdown) markdown=1 ;;
      -h | --help)
        sed -n "2,${help_end}p" "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
      *)
        if [ -n "$value_option" ] && [ "$1" = "$value_option" ]; then
          option_value=${2:?$value_option needs a value}
          shift
        else
          build=$1
        fi
        ;;
    esac
    shift
  done
}
