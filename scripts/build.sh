#!/usr/bin/env bash
# Configures (once) and builds the project into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

source scripts/ccache_env.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja "${cache_configure[@]}" "$@"
fi
cmake --build build ${LUMIQO_JOBS:+-j "$LUMIQO_JOBS"}
