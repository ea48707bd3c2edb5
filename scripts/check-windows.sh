#!/usr/bin/env bash
# Compiles the Windows platform code with mingw-w64 and links it into a throw-away DLL, so that
# it stays buildable (and every symbol it uses resolves) although nothing here runs Windows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "check-windows: $cxx is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

# The portable sources the Windows code builds on.
portable=(base/base64.cpp platform/secret.cpp platform/command_line.cpp)
sources=(platform/windows/*.cpp "${portable[@]}")

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(ccache); fi

out="$root/build/windows-check"
mkdir -p "$out"
objects=()
for src in "${sources[@]}"; do
  obj="$out/$(echo "$src" | tr '/' '_').o"
  "${launcher[@]}" "$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
    -D_WIN32_WINNT=0x0A00 -I"$root" -c "$src" -o "$obj"
  objects+=("$obj")
done
# Engine sources with Windows branches: checked for syntax and types against the header-only
# libraries (asio, nlohmann-json, spdlog, fmt) of this machine.
engine=(network/util/file_util.cpp network/util/system_proxy.cpp network/util/process_info.cpp network/bin/configuration.cpp
        platform/command_runner.cpp network/components/js/file_bridge.cpp network/components/manager/script_manager.cpp)
headers="$out/include"
mkdir -p "$headers"
for lib in asio asio.hpp nlohmann spdlog fmt; do ln -sfn "/usr/include/$lib" "$headers/$lib"; done
# OpenSSL's headers (type declarations only) with this machine's generated configuration beside them.
rm -rf "$headers/openssl" && mkdir -p "$headers/openssl"
for h in /usr/include/openssl/*.h /usr/include/*-linux-gnu/openssl/*.h; do ln -sfn "$h" "$headers/openssl/$(basename "$h")"; done
for src in "${engine[@]}"; do
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00 \
    -DASIO_SEPARATE_COMPILATION -DASIO_NO_DEPRECATED -DSPDLOG_FMT_EXTERNAL -I"$root" -isystem "$headers" \
    -fsyntax-only "$src"
done

"$cxx" -shared -o "$out/lumiqo_platform_check.dll" "${objects[@]}" -static-libgcc -static-libstdc++ \
  -lws2_32 -liphlpapi -lwintrust -lcrypt32 -lwininet -lshell32 -lole32 -luuid -ladvapi32 -luser32 -lgdi32
echo "check-windows: ${#sources[@]} sources compiled and linked, ${#engine[@]} engine sources checked"
