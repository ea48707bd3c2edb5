#!/usr/bin/env bash
# Installs what is missing, builds and starts Lumiqo's proxy engine on your own settings
# (~/.Lumiqo/localServerConfig; the system proxy is switched as that file says).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh
exec build/bin/proxy_host "$@"
