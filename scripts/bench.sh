#!/usr/bin/env bash
# Benchmarks the proxy side by side with the direct path and its peers (mitmdump, http-mitm-proxy,
# nginx re-encrypting), all on loopback against a local nginx origin; then the desktop's start-up
# and its capture view over 100,000 exchanges.
# Options are passed to bench/bench.py (see: scripts/bench.sh --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

for arg in "$@"; do
  if [ "$arg" = "-h" ] || [ "$arg" = "--help" ]; then
    exec python3 bench/bench.py --help
  fi
done

scripts/setup.sh --tests
# Measured as users run it: a release build, whose logger prints nothing. Only the engine, its
# console host and the benchmark tools are needed.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIQO_BUILD_TESTS=OFF \
  -DLUMIQO_BUILD_APP=OFF >/dev/null
cmake --build build-release -j "${LUMIQO_JOBS:-3}"

# The desktop part measures the app's programs, from a release tree of their own (the proxy's tree
# stays without the app); not built when the part is left out or another build is named.
desktop=1
previous=""
for arg in "$@"; do
  case "$arg" in
    --no-desktop|--desktop-build|--desktop-build=*) desktop=0 ;;
    --parts=*) [[ ",${arg#--parts=}," == *,desktop,* ]] || desktop=0 ;;
  esac
  if [ "$previous" = "--parts" ] && [[ ",$arg," != *,desktop,* ]]; then desktop=0; fi
  previous="$arg"
done
if [ "$desktop" = 1 ]; then
  cmake -S . -B build-release-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIQO_BUILD_TESTS=OFF >/dev/null
  cmake --build build-release-app -j "${LUMIQO_JOBS:-3}" --target Lumiqo app_player app_webcap \
    bench_bare_window bench_capture_view
fi

# The origin, the peers and strace are needed only here, so they are installed here rather than
# by setup.sh.
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v mitmdump >/dev/null 2>&1 || need+=(mitmproxy)
command -v strace >/dev/null 2>&1 || need+=(strace)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: installing ${need[*]}"
  # Installing nginx would start the system's own nginx on port 80 for all interfaces; the
  # benchmark runs its own on loopback, so services are kept from starting while installing.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${as_root[@]}" chmod 755 /usr/sbin/policy-rc.d
    trap '"${as_root[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# http-mitm-proxy at the version of its package-lock.json, in a git-ignored node_modules.
peer="bench/tools/http-mitm-proxy"
if [ ! -d "$peer/node_modules/http-mitm-proxy" ] || \
   [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
  echo "bench: installing http-mitm-proxy into $peer/node_modules"
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
fi

# 1000 connections through a proxy take about 3000 descriptors among the load generator, the
# proxy and the origin; leave room for the churn run as well.
want=65536
hard="$(ulimit -Hn)"
if [ "$hard" != "unlimited" ] && [ "$hard" -lt "$want" ]; then want="$hard"; fi
ulimit -n "$want"
if [ "$want" -lt 4096 ]; then
  echo "bench: warning: only $want file descriptors allowed; the 1000-connection runs may fail"
fi

exec python3 bench/bench.py --build "$root/build-release/bin" "$@"
