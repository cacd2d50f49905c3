#!/bin/sh
# Builds the libFuzzer targets into build-fuzz with clang and runs each one
# from its committed seeds.
#   fuzz.sh quick            a bounded number of runs per target (the test suite's)
#   fuzz.sh long [SECONDS]   each target for SECONDS (default 300)
#   fuzz.sh build            only build
# New inputs go to build-fuzz/corpus/<target>; crashes to build-fuzz/crashes.
set -e
cd "$(dirname "$0")/.."
mode=${1:-quick}
dir=build-fuzz
seeds=tests/fuzz/corpus
targets="fuzz_broker_events fuzz_scan_request fuzz_parse_time fuzz_console fuzz_tune_pll"

cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSKARVEL_FUZZ=ON -DSKARVEL_SANITIZE=address >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_targets

# Runs of each target in quick mode: a sweep costs a thousand retunes, so the
# broker target gets fewer.
quick_runs() {
  case $1 in
    fuzz_broker_events) echo 10000 ;;
    *) echo 20000 ;;
  esac
}

run() {
  target=$1; shift
  mkdir -p "$dir/corpus/$target" "$dir/crashes"
  echo "== $target $*"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/tests/fuzz/$target" "$@" -artifact_prefix="$dir/crashes/$target-" -print_final_stats=1 \
    "$dir/corpus/$target" "$seeds/$target" 2>"$dir/$target.log" || {
      tail -n 60 "$dir/$target.log"
      echo "$target failed: see $dir/$target.log and $dir/crashes/"
      return 1
    }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE' "$dir/$target.log" || true
}

case $mode in
  build) ;;
  quick) for t in $targets; do run "$t" -runs="$(quick_runs "$t")"; done ;;
  long) for t in $targets; do run "$t" -max_total_time="${2:-300}"; done ;;
  *) echo "usage: $0 [quick|long [SECONDS]|build]" >&2; exit 2 ;;
esac
