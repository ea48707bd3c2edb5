#!/usr/bin/env bash
# Benchmarks the proxy side by side with the direct path and mitmdump, all on loopback.
# Options are passed to bench/bench.py (see: scripts/bench.sh --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

for arg in "$@"; do
  if [ "$arg" = "-h" ] || [ "$arg" = "--help" ]; then
    exec python3 bench/bench.py --help
  fi
done

scripts/setup.sh
# Measured as users run it: a release build, whose logger prints nothing.
if [ ! -f build-release/build.ninja ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIQO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build-release -j "${LUMIQO_JOBS:-3}"

# mitmdump is only needed here, so it is installed here rather than by setup.sh.
if ! command -v mitmdump >/dev/null 2>&1; then
  echo "bench: installing mitmproxy (for mitmdump)"
  if [ "$(id -u)" -eq 0 ]; then apt_get=(apt-get); else apt_get=(sudo apt-get); fi
  export DEBIAN_FRONTEND=noninteractive
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends mitmproxy
fi

# 1000 connections through a proxy take about 3000 descriptors in the load generator and the
# proxy together; leave room for the churn run as well.
want=16384
hard="$(ulimit -Hn)"
if [ "$hard" != "unlimited" ] && [ "$hard" -lt "$want" ]; then want="$hard"; fi
ulimit -n "$want"
if [ "$want" -lt 4096 ]; then
  echo "bench: warning: only $want file descriptors allowed; the 1000-connection runs may fail"
fi

exec python3 bench/bench.py --build "$root/build-release/bin" "$@"
