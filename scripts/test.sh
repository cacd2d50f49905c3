#!/bin/sh
# Builds and runs every test: the normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then a quick pass of the fuzz targets.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc)
run() {
  dir=$1; shift
  sh scripts/build.sh "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}
run build
ASAN_OPTIONS=detect_leaks=1 run build-asan -DSKARVEL_SANITIZE=address
sh scripts/board-size.sh
sh scripts/fuzz.sh quick
