#!/usr/bin/env bash
# Installs the Debian packages that are missing: those the program needs to build and run, and
# with --tests also those of the tests, benchmarks and CI.
# Fast when everything is already present: dpkg is asked once, apt only when needed.
set -euo pipefail

# What building and running the program needs (scripts/run.sh, scripts/install.sh).
packages=(
  # build
  cmake ninja-build g++ ccache pkg-config
  # engine libraries
  libasio-dev libssl-dev zlib1g-dev libbrotli-dev nlohmann-json3-dev libpcre2-dev libspdlog-dev
  libmozjs-102-dev
  # platform layer: the desktop's proxy settings (GNOME; KDE's are a file), the trust stores (NSS
  # databases through certutil, the system store through update-ca-certificates, pkexec asking
  # for the administrator when not root)
  libglib2.0-bin gsettings-desktop-schemas libnss3-tools ca-certificates pkexec
  # desktop: Qt 6 screens, the code editor, QR codes, zip archives
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev libgl-dev libqscintilla2-qt6-dev libqrencode-dev libzip-dev
  # picture formats beyond Qt's own (WebP, TIFF and more) for the previews
  qt6-image-formats-plugins
  # the web-page capture's embedded browser (QtWebEngine with its Quick/QML run time)
  qt6-webengine-dev libqt6webenginewidgets6 libqt6webenginecore6-bin qml6-module-qtquick
  # desktop at run time: the media tools, Chinese fonts
  ffmpeg fonts-noto-cjk
  # Qt's own dialogs (folder chooser, standard buttons) in Chinese
  qt6-translations-l10n
  # the media player's GStreamer back end: http sources, mp4 and flv demuxers, parsers, decoders
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # the application icon rendered at build time
  librsvg2-bin
)

# What only the tests, the benchmarks and CI need (scripts/setup.sh --tests, from scripts/test.sh).
test_packages=(
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (clang with its sanitizer and libFuzzer runtimes)
  clang libclang-rt-14-dev
  # tools the end-to-end tests drive
  curl openssl python3 python3-websockets nghttp2-server
  # interface listing and network namespaces, Windows cross-compile check
  iproute2 g++-mingw-w64-x86-64
  # screen tests: a virtual display, a window manager, screenshots, key and mouse input; xprop
  # reads a window's properties
  xvfb xauth openbox imagemagick xdotool x11-utils
  # the accessibility bus and a client that reads it back (the screen-reader test); dbus-send and
  # dbus-monitor, which watch the KDE proxy test's signal
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0
  # the web-page capture's end-to-end test puts text on the clipboard
  xclip
  # the desktop entry's and the metadata's checkers
  desktop-file-utils appstream
  # QR codes read back from saved images
  zbar-tools
  # independent HPACK peer for the HTTP/2 cross-checks
  python3-hpack
  # independent HTTP/2 client for the loopback codec tests
  nghttp2-client
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
while IFS= read -r line; do
  missing+=("$line")
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null \
           | awk '$1 == "ii" { print $2 }' \
           | sort -u | comm -13 - <(printf '%s\n' "${packages[@]}" | sort -u))

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
else
  apt_get=(sudo apt-get)
fi
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
