#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the editor needs to build, run and test.
# Only what is missing is installed, and the package lists are refreshed only then, so a
# second run takes seconds. Works as root, or through sudo otherwise.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libFuzzer targets (clang's fuzzing runtime)
  clang-16 libclang-rt-16-dev
  # core libraries
  libfmt-dev libtbb-dev liblcms2-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  zlib1g-dev libsqlite3-dev libraw-dev libcurl4-openssl-dev nlohmann-json3-dev libeigen3-dev
  # window, interface and GPU (lavapipe is the CPU Vulkan device the tests use)
  libsdl2-dev libimgui-dev libgl-dev libvulkan-dev mesa-vulkan-drivers
  libshaderc-dev glslang-dev spirv-tools
  # interface fonts (keyboard-key symbols from Inter; DejaVu Sans when a face is missing)
  fonts-inter fonts-dejavu-core
  # a display for tests that need one
  xvfb xauth x11-utils
  # independent checkers used by tests
  imagemagick libimage-exiftool-perl liblcms2-utils opencolorio-tools pngcheck webp libtiff-tools
  # a real camera raw (Canon CR2) for the raw decoding tests, and LibRaw's own tools to compare with
  rawtran-doc libraw-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
