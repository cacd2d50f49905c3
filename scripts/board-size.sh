#!/bin/sh
# Compiles the firmware's object modules for the board into build-board/ and
# prints their flash and static RAM against the chip. Fails when a module does
# not compile or the image would not fit.
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
dir=build-board
modules=$(sed -n 's/^set(SKARVEL_FIRMWARE_MODULES \(.*\))$/\1/p' cmake/modules.cmake)
flash_bytes=1048576
ram_bytes=262144
heap_bytes=32768

mkdir -p "$dir"
failed=""
for m in $modules; do
  if ! sh scripts/build.sh --source cmake/board --target "$m" "$dir" \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-none-eabi.cmake" >"$dir/$m.log" 2>&1; then
    grep -E 'error|Error' "$dir/$m.log" >&2 || cat "$dir/$m.log" >&2
    failed="$failed $m"
  fi
done

fits=yes
for m in $modules; do
  case " $failed " in *" $m "*) continue ;; esac
  arm-none-eabi-size -t "$dir/lib$m.a" | awk -v m="$m" 'END { print m, $1, $2, $3 }'
done | awk -v flash="$flash_bytes" -v ram="$ram_bytes" -v heap="$heap_bytes" '
  function row(name, text, data, bss, f, r) { printf "%-18s %8s %8s %8s %9s %9s\n", name, text, data, bss, f, r }
  BEGIN { row("module", "text", "data", "bss", "flash", "RAM") }
  { row($1, $2, $3, $4, $2 + $3, $3 + $4); t += $2; d += $3; b += $4 }
  END {
    row("kernel heap", "", "", "", "", heap)
    f = t + d; r = d + b + heap
    row("total", t, d, b, f, r)
    row("chip", "", "", "", flash, ram)
    printf "flash %.1f%%, RAM %.1f%% of the chip\n", 100 * f / flash, 100 * r / ram
    if (f > flash || r > ram) { print "the firmware does not fit the chip" > "/dev/stderr"; exit 1 }
  }' || fits=no

if [ -n "$failed" ]; then
  echo "not compiled for the board:$failed" >&2
  exit 1
fi
[ "$fits" = yes ]
