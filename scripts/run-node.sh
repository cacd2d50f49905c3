#!/bin/sh
# Runs sweepnode in the foreground with its console. The broker is the one
# given with --broker HOST:PORT or in SKARVEL_BROKER; without one, a mosquitto
# of its own (scripts/broker.sh) listens on a free loopback port until the
# node ends. The node serves its panel on a free loopback port (--panel
# [HOST:]PORT chooses another) and prints the panel's address as its first
# line, right below the skarvelctl line. Every other argument goes to
# sweepnode. SKARVEL_BUILD_DIR names the build directory (default: build at
# the top of the project).
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

me=run-node.sh
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SKARVEL_BUILD_DIR:-$root/build}
broker=${SKARVEL_BROKER:-}
panel=0

# Takes --broker and --panel out of the arguments and keeps the rest, in order.
n=$#
while [ "$n" -gt 0 ]; do
  arg=$1; shift; n=$((n - 1))
  case $arg in
    --broker)
      if [ "$n" -eq 0 ]; then echo "$me: --broker needs HOST:PORT" >&2; exit 2; fi
      broker=$1; shift; n=$((n - 1)) ;;
    --broker=*) broker=${arg#--broker=} ;;
    --panel)
      if [ "$n" -eq 0 ]; then echo "$me: --panel needs [HOST:]PORT" >&2; exit 2; fi
      panel=$1; shift; n=$((n - 1)) ;;
    --panel=*) panel=${arg#--panel=} ;;
    *) set -- "$@" "$arg" ;;
  esac
done

node=$build/sweepnode
if [ ! -x "$node" ]; then
  echo "$me: $node is missing; build first (sh scripts/build.sh)" >&2
  exit 1
fi

dir=""
broker_pid=""
cleanup() {
  if [ -n "$broker_pid" ]; then
    kill "$broker_pid" 2>/dev/null
    wait "$broker_pid" 2>/dev/null
  fi
  if [ -n "$dir" ]; then rm -rf "$dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The broker of the tests, in a directory of its own; it prints its address
# once it listens.
if [ -z "$broker" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/skarvel-run.XXXXXX") || exit 1
  sh "$root/scripts/broker.sh" --name "$me" "$dir" >"$dir/address" &
  broker_pid=$!
  until [ -s "$dir/address" ]; do
    if ! kill -0 "$broker_pid" 2>/dev/null; then
      broker_pid=""
      exit 1
    fi
    sleep 0.05
  done
  broker=$(cat "$dir/address")
  echo "$me: mosquitto listens on $broker until the node ends"
fi

echo "$me: scan with:"
echo "$build/skarvelctl --broker $broker scan --fmin 157000000 --fmax 1100000000 --nsamples 4096 --out scan.svg"
"$node" --broker "$broker" --panel "$panel" "$@"
