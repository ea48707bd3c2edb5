#!/usr/bin/env bash
# Installs what is missing, builds and starts the Lumiqo desktop application on your own
# settings (~/.Lumiqo; the system proxy is switched as localServerConfig says). Only the program
# and the libraries it loads are built: the tests and benchmarks are scripts/test.sh's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
source scripts/ccache_env.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja "${cache_configure[@]}"
fi
cmake --build build --target Lumiqo ${LUMIQO_JOBS:+-j "$LUMIQO_JOBS"}
exec build/bin/Lumiqo "$@"
