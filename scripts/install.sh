#!/usr/bin/env bash
# Builds Lumiqo and installs it as a desktop application for the current user:
#   scripts/install.sh [prefix]      (default ~/.local)
# The program lands in <prefix>/bin/Lumiqo, its launcher entry in <prefix>/share/applications.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${1:-$HOME/.local}"

"$root/scripts/setup.sh"
source "$root/scripts/ccache_env.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja "${cache_configure[@]}"
fi
# Only the program and what it loads: the tests and benchmarks are not installed.
cmake --build "$root/build" --target Lumiqo ${LUMIQO_JOBS:+-j "$LUMIQO_JOBS"}
cmake --install "$root/build" --prefix "$prefix"
# Let the launcher see the new entry and icon at once where the desktop keeps caches.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "install: Lumiqo is in $prefix/bin/Lumiqo"
