#!/bin/sh
# Builds into DIR (default build) with extra cmake arguments.
set -e
dir=${1:-build}; [ $# -gt 0 ] && shift
cmake -S "$(dirname "$0")/.." -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
