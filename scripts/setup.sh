#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Safe to run again.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev zlib1g-dev
  ffmpeg libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libavdevice-dev libvulkan1 mesa-vulkan-drivers
  libyuv-dev libsoxr-dev libebur128-dev libasound2-dev sox libsdl2-dev
  libcairo2-dev libpango1.0-dev nlohmann-json3-dev rapidjson-dev libsimdjson-dev fonts-dejavu-core
  clang libclang-rt-14-dev
  libasio-dev socat python3 libreaderwriterqueue-dev libconcurrentqueue-dev libboost-dev
  nginx libnginx-mod-rtmp
  libltc-dev libxml2-utils libcurl4-openssl-dev
  faketime locales
  libegl-dev libgl-dev libglu1-mesa-dev libglew-dev libegl-mesa0 libgl1-mesa-dri
  lib3ds-dev libfreetype-dev libfontconfig-dev
  libwpewebkit-1.1-dev libwpebackend-fdo-1.0-dev libwpe-1.0-dev libwayland-dev gstreamer1.0-wpe gstreamer1.0-tools
  gstreamer1.0-plugins-good
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
