#!/usr/bin/env bash
# Configures (once) and builds the project into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if command -v ccache >/dev/null 2>&1; then
  # precompiled headers need these to let ccache hit
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  # paths inside the tree are hashed relative to the build folder, so a clone in another folder
  # (CI's fresh clone) hits what an earlier clone compiled
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja "$@"
fi
cmake --build build ${LUMIQO_JOBS:+-j "$LUMIQO_JOBS"}
