#!/usr/bin/env bash
# Installs what is missing, builds and starts the Lumiqo desktop application on your own
# settings (~/.Lumiqo; the system proxy is switched as localServerConfig says).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh
exec build/bin/Lumiqo "$@"
