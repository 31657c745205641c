#!/usr/bin/env bash
# Installs every Debian package that building and testing need, and only
# those that are missing, so that a fresh Debian 12 machine needs no manual
# step. Safe to run again: with everything present it does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libicu-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev
  # The strict JSON reader's first read of the large documents (a manifest,
  # an installed state of 200,000 files), in a quarter of nlohmann's time.
  rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # Release signatures: libsodium verifies and signs; minisign checks that
  # our signatures and keys interoperate with the reference tool.
  libsodium-dev minisign
  # Chunked updates: chunks are stored and fetched as zstd frames.
  libzstd-dev zstd
  nginx
  # A FUSE file system of the tests' own that keeps only what was flushed,
  # to cut the power under a running update.
  fuse3 python3-fusepy
  chromium
  # The window: GTK 3 and WebKitGTK to build it; Mesa's drivers, without
  # which the web process aborts (WebKitGTK only recommends them).
  libgtk-3-dev libwebkit2gtk-4.1-dev libgl1-mesa-dri
  # Driving the real window in tests: a virtual display, a small window
  # manager, a session bus, WebKit's WebDriver and its Python client, X tools.
  xvfb xauth jwm dbus-daemon webkit2gtk-driver python3-selenium xdotool x11-utils imagemagick
  # Checking the package's desktop entry and software-centre metadata.
  desktop-file-utils appstream
)

# Node.js 20 and npm come with the machine image (the page's tools need
# Node.js 20.19 or later); Debian's own packages are only a fall-back.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
