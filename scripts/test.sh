#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh
scripts/check-windows.sh
jobs="${LUMIQO_JOBS:-$(nproc)}"
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
