#!/usr/bin/env bash
# Compiles the Windows code with mingw-w64 so that it stays buildable although nothing here runs
# Windows: the platform code is linked into a throw-away DLL (so every symbol it uses resolves),
# and the program is built, with its resources, as build/windows-check/Lumiqo.exe beside a stub
# app library in data/app.dll. Every warning is an error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
for tool in "$cxx" "$windres" rsvg-convert python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-windows: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

source scripts/ccache_env.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(ccache); fi
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN
       -D_WIN32_WINNT=0x0A00 -I"$root")

out="$root/build/windows-check"
mkdir -p "$out/data"

# object <source>: the object file a source compiles to.
object() { echo "$out/$(echo "$1" | tr '/' '_').o"; }
# compile <source>...: compiles the sources, as many at once as there are cores, through the
# compiler cache where there is one.
compile_one() {
  local -a flag_list launcher_list
  mapfile -t flag_list <<<"$flags_text"
  [ -n "$launcher_text" ] && mapfile -t launcher_list <<<"$launcher_text"
  "${launcher_list[@]}" "$cxx" "${flag_list[@]}" "$@"
}
export -f compile_one object
export cxx out
export flags_text="$(printf '%s\n' "${flags[@]}")" launcher_text="${launcher[*]}"
compile() {
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} bash -c 'compile_one -O1 -c "$1" -o "$(object "$1")"' _ {}
}

# ---- the platform code, with the portable sources it builds on ----
platform_sources=(platform/windows/*.cpp base/base64.cpp base/bytes.cpp platform/secret.cpp platform/command_line.cpp)
compile "${platform_sources[@]}"
platform_objects=()
for src in "${platform_sources[@]}"; do platform_objects+=("$(object "$src")"); done

# Engine sources with Windows branches: checked for syntax and types against the header-only
# libraries (asio, nlohmann-json, spdlog, fmt) of this machine.
engine=(network/util/file_util.cpp network/services/system_proxy.cpp network/services/process_info.cpp network/bin/configuration.cpp
        platform/command_runner.cpp platform/root_trust.cpp network/components/js/file_bridge.cpp network/components/manager/script_manager.cpp)
headers="$out/include"
mkdir -p "$headers"
for lib in asio asio.hpp nlohmann spdlog fmt; do ln -sfn "/usr/include/$lib" "$headers/$lib"; done
# OpenSSL's headers, with its build configuration from the machine's own folder.
mkdir -p "$headers/openssl"
for header in /usr/include/openssl/*.h /usr/include/*-linux-gnu/openssl/*.h; do
  ln -sfn "$header" "$headers/openssl/$(basename "$header")"
done
# Compiled without optimisation into objects nobody links, so the compiler cache keeps them.
mkdir -p "$out/engine"
export headers
printf '%s\n' "${engine[@]}" | xargs -P "$(nproc)" -I{} bash -c 'compile_one -O0 -DASIO_SEPARATE_COMPILATION \
  -DASIO_NO_DEPRECATED -DSPDLOG_FMT_EXTERNAL -isystem "$headers" -c "$1" -o "$out/engine/$(basename "$(object "$1")")"' _ {}

system_libs=(-lws2_32 -liphlpapi -lwintrust -lcrypt32 -lwininet -lshell32 -lole32 -luuid -ladvapi32 -luser32 -lgdi32 -ldwmapi)
"$cxx" -shared -o "$out/lumiqo_platform_check.dll" "${platform_objects[@]}" -static-libgcc -static-libstdc++ "${system_libs[@]}"

# ---- the program: a GUI-subsystem Lumiqo.exe with its icon, version block and manifest ----
runner_sources=(runner/*.cpp platform/windows/paths.cpp platform/windows/console.cpp platform/windows/window_frame.cpp base/bytes.cpp)
compile "${runner_sources[@]}"
runner_objects=()
for src in "${runner_sources[@]}"; do runner_objects+=("$(object "$src")"); done
# The icon: desktop/lumiqo.svg rendered at 256 px, stored as the single PNG image of app_icon.ico.
mkdir -p "$out/resources"
rsvg-convert --width 256 --height 256 --output "$out/resources/app_icon.png" desktop/lumiqo.svg
python3 - "$out/resources/app_icon.png" "$out/resources/app_icon.ico" <<'EOF'
import struct, sys
png = open(sys.argv[1], "rb").read()
# ICONDIR (icon, one image), then its entry: 0 x 0 means 256 x 256, 32 bits, the PNG right after.
header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
open(sys.argv[2], "wb").write(header + png)
EOF
"$windres" -I"$out/resources" -I"$root/runner/resources" --input-format=rc --output-format=coff \
  -i runner/resources/Runner.rc -o "$out/runner_resources.o"
"$cxx" -o "$out/Lumiqo.exe" "${runner_objects[@]}" "$out/runner_resources.o" -municode -mwindows \
  -static -static-libgcc -static-libstdc++ -lole32 -luuid -lshell32 -luser32 -lgdi32 -ladvapi32 -ldwmapi

# A stub app library that records what it is given (tests/runner), and a console program that
# checks the glue on Windows itself; both are run only where wine is installed.
"$cxx" "${flags[@]}" -shared -o "$out/data/app.dll" tests/runner/stub_app.cpp -static -static-libgcc -static-libstdc++ -luser32
glue_sources=(tests/runner/windows_glue_check.cpp runner/command_line.cpp runner/glue.cpp platform/windows/window_frame.cpp base/bytes.cpp)
compile "${glue_sources[@]}"
glue_objects=()
for src in "${glue_sources[@]}"; do glue_objects+=("$(object "$src")"); done
"$cxx" -o "$out/runner_glue_check.exe" "${glue_objects[@]}" -municode -static -static-libgcc -static-libstdc++ \
  -lshell32 -ladvapi32 -luser32 -lgdi32 -ldwmapi

echo "check-windows: ${#platform_sources[@]} platform sources linked, ${#engine[@]} engine sources checked, Lumiqo.exe built"
