#!/usr/bin/env bash
# Installs every Debian package the project needs that is missing.
# Fast when everything is already present: dpkg is asked once, apt only when needed.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config
  # engine libraries
  libasio-dev libssl-dev zlib1g-dev libbrotli-dev nlohmann-json3-dev libpcre2-dev libspdlog-dev
  libmozjs-102-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (clang with its sanitizer and libFuzzer runtimes)
  clang libclang-rt-14-dev
  # tools the end-to-end tests drive
  curl openssl python3 python3-websockets nghttp2-server
  # platform layer: desktop proxy settings, interface listing, Windows cross-compile check
  libglib2.0-bin gsettings-desktop-schemas iproute2 g++-mingw-w64-x86-64
  # NSS command-line tools: a second certificate verifier for the tests, and the user's trust store
  libnss3-tools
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
  # screen tests: a virtual display and screenshots; xprop reads a window's properties
  xvfb xauth imagemagick xdotool x11-utils
  # the web-page capture's end-to-end test puts text on the clipboard
  xclip
  # the application icon rendered at build time; the desktop entry's and the metadata's checkers
  librsvg2-bin desktop-file-utils appstream
  # QR codes read back from saved images
  zbar-tools
  # independent HPACK peer for the HTTP/2 cross-checks
  python3-hpack
  # independent HTTP/2 client for the loopback codec tests
  nghttp2-client
)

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
