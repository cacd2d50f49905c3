#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and prints one table of the
# whole node's figures, each against its goal, then the command behind each
# row. About eight minutes: the --hw-timing job at time scale 1 lasts as long
# as on the board.
#   BENCH_NODE_CAP=N    most nodes the fleet row starts (default 64)
#   BENCH_IDLE_NODES=N  idle nodes on one broker, identical and distinct (default 1000)
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
dir=build-bench
sh scripts/build.sh --target sweepnode --target skarvelctl --target sweepfleet --target bench_node --target bench_scan "$dir" \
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
bench "$node" sweepfleet --count "${BENCH_IDLE_NODES:-1000}"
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

# Instructions of the example job against the limit loop's, counted by
# callgrind in one run of bench_scan: counts do not swing with the machine.
scan_cmd="$dir/bench/bench_scan --no-hw-timing --limit"
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  counts=$(mktemp)
  echo "  valgrind --tool=callgrind --toggle-collect='*run_job*' --toggle-collect='bench::limit_sweep*' $scan_cmd" >>"$commands"
  # shellcheck disable=SC2086
  if valgrind --tool=callgrind --callgrind-out-file="$counts" --toggle-collect='*run_job*' \
       --toggle-collect='bench::limit_sweep*' $scan_cmd >/dev/null 2>&1; then
    callgrind_annotate --inclusive=yes "$counts" | tr -d , | awk -v tab="$tab" '
      /::run_job\(\)/ { job = $1 } /::limit_sweep\(/ { limit = $1 }
      END { if (job && limit) printf "example job against the limit loop, instructions%s%.3f (%.1f M / %.1f M)%sgoal <= 1.15; callgrind, same readings\n", tab, job / limit, job / 1e6, limit / 1e6, tab
            else printf "example job against the limit loop, instructions%sFAILED%sno counts\n", tab, tab }' >>"$rows"
  else
    echo "example job against the limit loop, instructions${tab}FAILED${tab}see $scan_cmd" >>"$rows"
  fi
  rm -f "$counts" "$counts".*
else
  echo "example job against the limit loop, instructions${tab}skipped${tab}valgrind is not installed" >>"$rows"
fi

{ echo "measure${tab}figure${tab}against"; cat "$rows"; } | column -t -s "$tab"
echo
echo "commands:"
cat "$commands"
