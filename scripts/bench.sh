#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and prints one table of the
# whole node's figures, each against its goal, then the command behind each
# row. About eight minutes: the --hw-timing job at time scale 1 lasts as long
# as on the board.
#   BENCH_NODE_CAP=N    most nodes the fleet row starts (default 64)
#   BENCH_IDLE_NODES=N  idle nodes on one broker (default 1000)
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
dir=build-bench
sh scripts/build.sh --target sweepnode --target skarvelctl --target bench_node --target bench_scan "$dir" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null

tab=$(printf '\t')
rows=$(mktemp)
commands=$(mktemp)
trap 'rm -f "$rows" "$commands"' EXIT

# Runs one benchmark; its rows join the table, a failure becomes a row too.
bench() {
  echo "  $*" >>"$commands"
  "$@" >>"$rows" || echo "$*${tab}FAILED${tab}see the messages above" >>"$rows"
}

node=$dir/bench/bench_node
bench "$node" job --runs 25
bench "$node" hw-timing
bench "$node" terminal --runs 30
bench "$node" idle --seconds 30
bench "$node" idle-fleet --count "${BENCH_IDLE_NODES:-1000}"
bench "$node" console
bench "$node" heap
bench "$node" fleet --cap "${BENCH_NODE_CAP:-64}"
bench "$node" monitor --runs 100
bench "$node" store --runs 10000
bench "$node" monitor-pace --runs 200 --count 16
bench "$node" export --runs 10000
bench "$node" panel --seconds 20 --runs 30
bench sh bench/serve_fleet.sh "$dir" 100 60
echo "  $dir/bench/bench_scan --no-hw-timing" >>"$commands"
"$dir/bench/bench_scan" --no-hw-timing |
  sed -n "s/^no hw timing: wall \([0-9.]*\) s, \(.*\)$/scan engine alone, example job${tab}\1 s${tab}\2/p" >>"$rows"

{ echo "measure${tab}figure${tab}against"; cat "$rows"; } | column -t -s "$tab"
echo
echo "commands:"
cat "$commands"
