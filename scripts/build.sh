#!/bin/sh
# Configures and builds: the one way every script builds.
#   build.sh [--source DIR] [--target NAME]... [BUILD_DIR [CMAKE_ARGUMENT]...]
# BUILD_DIR defaults to build at the top of the project, the source to the
# project (cmake/board for the board's size check); without --target,
# everything. SKARVEL_JOBS sets the build's parallelism (default: every
# processor). Warnings are errors here (a plain configure keeps them
# warnings). The configure step is quiet; the build's errors show.
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
source=$root
targets=""
while [ $# -gt 0 ]; do
  case $1 in
    --source) source=$root/$2; shift 2 ;;
    --target) targets="$targets --target $2"; shift 2 ;;
    *) break ;;
  esac
done
dir=${1:-$root/build}; [ $# -gt 0 ] && shift
cmake -S "$source" -B "$dir" -DSKARVEL_WERROR=ON "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j"${SKARVEL_JOBS:-$(nproc)}" $targets
