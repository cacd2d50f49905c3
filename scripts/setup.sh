#!/bin/sh
# Installs what the node, its tools and its tests need on Debian (as root),
# and the browser tests' npm packages (pinned by tests/browser/package-lock.json)
# into tests/browser/node_modules. No browser is downloaded: the tests drive
# Debian's chromium.
set -e
case ${1:-} in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
packages="build-essential cmake pkg-config libmosquitto-dev mosquitto mosquitto-clients
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev iproute2 nftables
  gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib libnewlib-arm-none-eabi
  libsqlite3-dev sqlite3 zlib1g-dev libpq-dev postgresql-15 gnuplot-nox librsvg2-bin
  libcivetweb-dev libyaml-cpp-dev nlohmann-json3-dev chromium clang-format clang-tidy sigrok-cli nodejs systemd
  valgrind pandoc dpkg-dev man-db bash-completion"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Debian's nodejs comes without npm; other builds of nodejs bring their own.
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# The lock file's versions, installed again only when they changed.
browser=tests/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
  cp "$browser/package-lock.json" "$browser/node_modules/.package-lock.json.installed"
fi
