#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# step NAME COMMAND...: runs one step and says how long it took, so that a run's log shows where
# its time goes (ctest prints its own total last).
step() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s"
}

step setup scripts/setup.sh --tests
# A tree that scripts/run.sh configured before the test packages were there takes them in now.
if [ -f build/build.ninja ]; then
  cmake -S . -B build >/dev/null
fi
step build scripts/build.sh
step check-windows scripts/check-windows.sh
# A short run of every fuzz target (about a minute in all) before the suite.
step fuzz scripts/fuzz.sh 12
jobs="${LUMIQO_JOBS:-$(nproc)}"
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
