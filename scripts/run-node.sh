#!/bin/sh
# Runs sweepnode in the foreground with its console. The broker is the one
# given with --broker HOST:PORT or in SKARVEL_BROKER; without one, a mosquitto
# of its own listens on a free loopback port until the node ends. The node
# serves its panel on a free loopback port (--panel [HOST:]PORT chooses
# another) and prints the panel's address as its first line, right below the
# skarvelctl line. Every other argument goes to sweepnode. SKARVEL_BUILD_DIR
# names the build directory (default: build at the top of the project).
set -u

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

# Starts mosquitto on PORT; true once it listens, false when it gave up
# (the port was taken, most likely).
start_broker() {
  port=$1
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" \
    >"$dir/mosquitto.conf"
  : >"$dir/mosquitto.log"
  "$mosquitto" -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 &
  broker_pid=$!
  tries=0
  while [ "$tries" -lt 100 ]; do
    if grep -q " running" "$dir/mosquitto.log"; then return 0; fi
    if ! kill -0 "$broker_pid" 2>/dev/null; then
      wait "$broker_pid" 2>/dev/null
      broker_pid=""
      return 1
    fi
    sleep 0.05
    tries=$((tries + 1))
  done
  kill "$broker_pid" 2>/dev/null
  wait "$broker_pid" 2>/dev/null
  broker_pid=""
  return 1
}

if [ -z "$broker" ]; then
  mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  if [ ! -x "$mosquitto" ]; then
    echo "$me: mosquitto is not installed (sh scripts/setup.sh installs it)" >&2
    exit 1
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/skarvel-run.XXXXXX") || exit 1
  attempt=0
  until [ -n "$broker_pid" ]; do
    attempt=$((attempt + 1))
    if [ "$attempt" -gt 10 ]; then
      echo "$me: could not start mosquitto:" >&2
      cat "$dir/mosquitto.log" >&2
      exit 1
    fi
    # A random port above the usual services and below the ephemeral range.
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 12000))
    start_broker "$port" || true
  done
  broker=127.0.0.1:$port
  echo "$me: mosquitto listens on $broker until the node ends"
fi

echo "$me: scan with:"
echo "$build/skarvelctl --broker $broker scan --fmin 157000000 --fmax 1100000000 --nsamples 4096 --out scan.svg"
"$node" --broker "$broker" --panel "$panel" "$@"
