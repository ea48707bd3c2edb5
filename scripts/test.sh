#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
# The benchmark programs are not built for the test run (scripts/bench.sh makes its own build).
scripts/build.sh -DLUMIQO_BUILD_BENCH=OFF
scripts/check-windows.sh
# A short run of every fuzz target (about a minute in all) before the suite.
scripts/fuzz.sh 12
jobs="${LUMIQO_JOBS:-$(nproc)}"
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
