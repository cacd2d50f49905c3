#!/bin/sh
# What skarvelctl serve costs with a fleet and one page open: N sweepnodes
# (default 100) on one broker, each sent the README's short job every 10 s
# by the page's form, one chromium page on the first node, for S seconds
# (default 120). Prints rows of the bench table: the tool's processor use,
# its peak memory and the page's median time from a document's arrival at
# the tool to its row.
#   serve_fleet.sh [BUILD_DIR [N [S]]]
set -eu
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}; n=${2:-100}; secs=${3:-120}
dir=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
sh "$root/scripts/broker.sh" "$dir" >"$dir/broker.out" &
pids="$pids $!"
while ! grep -q : "$dir/broker.out" 2>/dev/null; do sleep 0.1; done
broker=$(cat "$dir/broker.out")
i=1
while [ "$i" -le "$n" ]; do
  hex=$(printf '%012x' "$((0x020000000000 + i))")
  mac=$(echo "$hex" | sed 's/../&:/g; s/:$//')
  printf 'mac_text = %s\nmac = %s\nlatitude = %s\nlongitude = %s\n' "$hex" "$mac" \
    "$(awk "BEGIN{print 59.9 + ($i % 10) * 0.01}")" "$(awk "BEGIN{print 10.7 + int($i / 10) * 0.01}")" >"$dir/$i.conf"
  "$build/sweepnode" --broker "$broker" --settings "$dir/$i.conf" >/dev/null 2>&1 </dev/null &
  pids="$pids $!"
  i=$((i + 1))
done
"$build/skarvelctl" --broker "$broker" serve 0 2>"$dir/serve.err" &
tool=$!
pids="$pids $tool"
while ! grep -q '/$' "$dir/serve.err" 2>/dev/null; do sleep 0.1; done
url=$(sed -n 's/^serve: //p' "$dir/serve.err")
first=$(printf '%012x' "$((0x020000000000 + 1))")
ticks0=$(awk '{print $14 + $15}' "/proc/$tool/stat")
{
  echo "{\"open\":\"$url\",\"width\":1280,\"height\":1000}"
  echo "{\"wait\":\"document.querySelectorAll('#nodes tbody tr').length === $n\",\"timeout\":120000}"
  echo "{\"eval\":\"document.getElementById('every').value = '10', document.getElementById('nsamples').value = '400', document.getElementById('scan-send').click(), true\"}"
  echo "{\"eval\":\"document.querySelector('#nodes tr[data-mac=\\\"$first\\\"]').click(), true\"}"
  sleep "$secs"
  echo "{\"eval\":\"JSON.stringify({median: skarvelServe.latencyMedian(), rows: skarvelServe.rows('$first'), missed: skarvelServe.missed(), scan: document.getElementById('scan-result').textContent})\"}"
  echo '{"close":true}'
} | node "$root/tests/browser/driver.mjs" >"$dir/driver.out"
ticks1=$(awk '{print $14 + $15}' "/proc/$tool/stat")
hz=$(getconf CLK_TCK)
rss=$(awk '/VmHWM/{print $2}' "/proc/$tool/status")
page=$(tail -n 2 "$dir/driver.out" | head -n 1 | sed 's/\\//g')
median=$(echo "$page" | sed -n 's/.*"median":\([0-9]*\).*/\1/p')
tab=$(printf '\t')
cpu=$(awk "BEGIN{printf \"%.1f\", 100 * ($ticks1 - $ticks0) / $hz / $secs}")
echo "serve, $n nodes each a job every 10 s, one page: tool processor${tab}$cpu %${tab}$secs s"
echo "serve, same: tool peak memory${tab}$((rss / 1024)) MB${tab}bounds in skarvelctl serve --help"
echo "serve, same: document to waterfall row, page's median${tab}${median:-none} ms${tab}$page"
