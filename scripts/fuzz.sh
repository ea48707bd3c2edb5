#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers into
# build-fuzz/ and runs each for a bounded time (default 60 s per target), as many at once as there
# are cores (or LUMIQO_JOBS).
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
source scripts/ccache_env.sh

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${cache_configure[@]}" -DLUMIQO_FUZZ=ON -DLUMIQO_BUILD_TESTS=OFF -DLUMIQO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz --target fuzz_targets ${LUMIQO_JOBS:+-j "$LUMIQO_JOBS"}

mkdir -p build-fuzz/artifacts
# fuzz_one TARGET: runs one target for the time given; its verdict is one line, its log a file.
fuzz_one() {
  local target="$1" corpus="build-fuzz/corpus/$1" log="build-fuzz/$1.log"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "tests/fuzz/corpus/$target" ] && seeds=("tests/fuzz/corpus/$target")
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
              -artifact_prefix="build-fuzz/artifacts/$target-")
  case "$target" in http_request|http_response) args+=(-dict=tests/fuzz/http.dict) ;; esac
  if "build-fuzz/bin/${target}_fuzz" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz $target: ok ($(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#') runs in ${seconds}s)"
  else
    echo "fuzz $target: FAILED (see $log and build-fuzz/artifacts/)"
    tail -n 40 "$log"
    return 1
  fi
}
export -f fuzz_one
export seconds
# Each target is one process on one core: as many run at once as there are cores, or LUMIQO_JOBS.
printf '%s\n' http_request http_response tls_domain websocket der h2_frame http2_codec hpack huffman uri \
  | xargs -P "${LUMIQO_JOBS:-$(nproc)}" -I{} bash -c 'fuzz_one "$1"' _ {}
