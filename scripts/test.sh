#!/bin/sh
# Builds and runs every test: the normal build and its style checks, then
# AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer, then
# a quick pass of the fuzz targets. SKARVEL_JOBS sets the parallelism (default: every processor).
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
jobs=${SKARVEL_JOBS:-$(nproc)}
run() {
  dir=$1; shift
  sh scripts/build.sh "$dir" "$@"
  $wrap ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}
wrap=
run build
sh scripts/lint.sh build
ASAN_OPTIONS=detect_leaks=1 run build-asan -DSKARVEL_SANITIZE=address
# ThreadSanitizer cannot place its shadow memory where the kernel spreads
# mappings over more than 28 random bits: the tests then run without that.
[ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -le 28 ] || wrap="setarch $(uname -m) -R"
# Every report, also from the nodes and tools the tests start, lands in one
# directory; any report fails the stage, even one from a passing test.
reports=$PWD/build-tsan/tsan-reports
rm -rf "$reports" && mkdir -p "$reports"
trap 'cat "$reports"/report.* 2>/dev/null || true' EXIT
TSAN_OPTIONS="log_path=$reports/report" run build-tsan -DSKARVEL_SANITIZE=thread
trap - EXIT
if ls "$reports"/report.* >/dev/null 2>&1; then cat "$reports"/report.*; exit 1; fi
wrap=
sh scripts/board-size.sh
sh scripts/fuzz.sh quick
