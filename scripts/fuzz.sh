#!/bin/sh
# Builds the libFuzzer targets into build-fuzz with clang and runs each one
# from its committed seeds.
#   fuzz.sh quick            a bounded number of runs per target (the test suite's)
#   fuzz.sh long [SECONDS]   each target for SECONDS (default 300)
#   fuzz.sh coverage         line coverage of the firmware by the corpora so far
#                            (a second build in build-fuzz-cov)
#   fuzz.sh build            only build
# New inputs go to build-fuzz/corpus/<target>, crashes to build-fuzz/crashes;
# an input that runs 30 s counts as a hang.
# To follow one input: SKARVEL_FUZZ_ECHO=1 build-fuzz/tests/fuzz/<target> FILE
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
mode=${1:-quick}
dir=build-fuzz
seeds=tests/fuzz/corpus
targets="fuzz_broker_events fuzz_scan_request fuzz_parse_time fuzz_console fuzz_tune_pll fuzz_scene
  fuzz_settings_file fuzz_panel_request fuzz_ctl_json fuzz_ctl_document fuzz_scenario"

build() {
  into=$1; shift
  sh scripts/build.sh --target fuzz_targets "$into" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSKARVEL_FUZZ=ON -DSKARVEL_SANITIZE=address "$@" >/dev/null
}

# Runs of each target in quick mode: a sweep costs a thousand retunes, so the
# broker target gets fewer.
quick_runs() {
  case $1 in
    fuzz_broker_events) echo 10000 ;;
    fuzz_settings_file) echo 5000 ;;
    *) echo 20000 ;;
  esac
}

# Seeds of a target beside its committed ones: the shipped files it reads.
shipped() {
  case $1 in
    fuzz_scenario) echo scenarios ;;
  esac
}

run() {
  target=$1; shift
  mkdir -p "$dir/corpus/$target" "$dir/crashes"
  echo "== $target $*"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/tests/fuzz/$target" "$@" -max_len=16384 -timeout=30 -artifact_prefix="$dir/crashes/$target-" \
    -print_final_stats=1 "$dir/corpus/$target" "$seeds/$target" $(shipped "$target") 2>"$dir/$target.log" || {
      tail -n 60 "$dir/$target.log"
      echo "$target failed: see $dir/$target.log and $dir/crashes/"
      return 1
    }
  grep -E '^Done [0-9]+ runs' "$dir/$target.log" || true
}

coverage() {
  cov=build-fuzz-cov
  build "$cov" "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate"
  rm -f "$cov"/*.profraw
  objects=
  for t in $targets; do
    LLVM_PROFILE_FILE="$cov/$t.profraw" "$cov/tests/fuzz/$t" -runs=0 "$dir/corpus/$t" "$seeds/$t" $(shipped "$t") \
      >"$cov/$t.log" 2>&1
    objects="${objects:+$objects -object }$cov/tests/fuzz/$t"
  done
  llvm-profdata merge -o "$cov/fuzz.profdata" "$cov"/*.profraw
  # shellcheck disable=SC2086
  llvm-cov report $objects -instr-profile="$cov/fuzz.profdata" messaging/broker_events.cpp \
    messaging/commands.cpp messaging/clock.cpp scan/scan.cpp scan/scan_data.cpp rf/pll.cpp \
    uart_term/uart_term.cpp node/work_queue.cpp
}

case $mode in
  build) build "$dir" ;;
  quick) build "$dir"; for t in $targets; do run "$t" -runs="$(quick_runs "$t")"; done ;;
  long) build "$dir"; for t in $targets; do run "$t" -max_total_time="${2:-300}"; done ;;
  coverage) coverage ;;
  *) echo "usage: $0 [quick|long [SECONDS]|coverage|build]" >&2; exit 2 ;;
esac
