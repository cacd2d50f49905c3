#!/bin/sh
# Checks the sources against the house style (.clang-format) and the checks
# of .clang-tidy, over the compile commands of a build.
#   lint.sh [BUILD_DIR]    BUILD_DIR defaults to build; it is configured with
#                          compile commands and built when it has none
# The format check covers the files of scripts/formatted.txt: the ones
# written in the house style so far. A file joins the list once it is.
# SKARVEL_JOBS sets clang-tidy's parallelism (default: every processor).
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
dir=${1:-build}
# shellcheck disable=SC2046
clang-format --dry-run --Werror $(grep -v '^#' scripts/formatted.txt)
# The firmware sees the port contract (platform/include) and nothing else of
# the platform: the project root on its include path would let it.
# shellcheck disable=SC2046
if git grep -n '#include "platform/' -- $(sed -n 's/^set(SKARVEL_FIRMWARE_DIRS \(.*\))$/\1/p' cmake/modules.cmake); then
  echo "firmware sources include the platform's own headers (above)" >&2
  exit 1
fi
if [ ! -f "$dir/compile_commands.json" ]; then
  cmake -S . -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  SKARVEL_JOBS=${SKARVEL_JOBS:-$(nproc)} sh scripts/build.sh "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
fi
# Every translation unit of the tree that the build compiles; the headers
# come with them (HeaderFilterRegex of .clang-tidy).
files=$(git ls-files "*.cpp" | grep -v "^tests/fuzz/" | sed "s|^|$PWD/|")
# clang reads the GCC flags of the build: it does not know all its warnings.
run-clang-tidy -quiet -p "$dir" -j "${SKARVEL_JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
  -extra-arg=-Wno-ignored-optimization-argument \
  $files >"$dir/clang-tidy.log" 2>&1 || { grep -E 'warning:|error:' "$dir/clang-tidy.log" | sort -u; exit 1; }
