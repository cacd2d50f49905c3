#!/bin/sh
# Runs a mosquitto of its own on a free loopback port until it is stopped
# (SIGTERM, SIGINT or SIGHUP): the broker of scripts/run-node.sh, of the
# tests and of the benchmarks.
#   broker.sh [--name NAME] [--port PORT] DIR [LINE]...
# DIR holds the configuration (mosquitto.conf, with each LINE added) and the
# log (broker.log, appended to). Once mosquitto listens, prints
# "127.0.0.1:PORT" on standard output. --port takes that port (waiting a
# moment for it to come free); otherwise a random one above the usual
# services and below the ephemeral range, another when it is taken. NAME
# heads its messages (default broker.sh). Exit status 0 once stopped, 1 when
# mosquitto could not be started.
set -u
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

me=broker.sh
port=""
while [ $# -gt 0 ]; do
  case $1 in
    --name) me=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then echo "usage: broker.sh [--name NAME] [--port PORT] DIR [LINE]..." >&2; exit 2; fi
dir=$1; shift

mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
if [ ! -x "$mosquitto" ]; then
  echo "$me: mosquitto is not installed (sh scripts/setup.sh installs it)" >&2
  exit 1
fi

pid=""
stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  exit 0
}
trap stop TERM INT HUP

# Starts mosquitto on port $1; true once it listens, false when it gave up
# (the port was taken, most likely).
start() {
  listen=$1; shift
  {
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n' "$listen"
    printf 'log_dest stderr\nlog_timestamp false\nconnection_messages true\n'
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$dir/mosquitto.conf"
  log="$dir/broker.log"
  touch "$log"
  seen=$(wc -l <"$log")
  "$mosquitto" -c "$dir/mosquitto.conf" >>"$log" 2>&1 &
  pid=$!
  tries=0
  while [ "$tries" -lt 500 ]; do
    if tail -n +"$((seen + 1))" "$log" | grep -q " running"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      pid=""
      return 1
    fi
    sleep 0.02
    tries=$((tries + 1))
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
  return 1
}

attempt=0
until [ -n "$pid" ]; do
  attempt=$((attempt + 1))
  if [ -n "$port" ]; then
    [ "$attempt" -le 20 ] || break
    [ "$attempt" -eq 1 ] || sleep 0.1
    start "$port" "$@" || true
  else
    [ "$attempt" -le 10 ] || break
    try=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 12000))
    start "$try" "$@" && port=$try
  fi
done
if [ -z "$pid" ]; then
  echo "$me: could not start mosquitto:" >&2
  cat "$dir/broker.log" >&2
  exit 1
fi

echo "127.0.0.1:$port"
# wait returns early when a signal comes: the trap then stops mosquitto.
while kill -0 "$pid" 2>/dev/null; do wait "$pid"; done
