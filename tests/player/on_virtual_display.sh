#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb picks a free display number itself, so
# parallel runs never race for one) and ends the display afterwards.
set -uo pipefail
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 400); do
  if grep -q . "$dir/display" 2>/dev/null && [ "$(tail -c1 "$dir/display" | od -An -c | tr -d ' ')" = '\n' ]; then break; fi
  if ! kill -0 "$xvfb" 2>/dev/null; then echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$dir/display")"
unset QT_QPA_PLATFORM
"$@"
