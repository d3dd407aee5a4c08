#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the editor needs, then fetches the interface fonts
# that Debian does not carry. Only what is missing is installed or fetched, and the package lists
# are refreshed only then, so a second run takes seconds. Works as root, or through sudo otherwise.
#   scripts/setup.sh editor   what the editor needs to build and run (scripts/editor run)
#   scripts/setup.sh all      that and what the tests and benchmarks add (scripts/editor test);
#                             the default
set -euo pipefail

# What the editor needs to build and run.
editor_packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config lld
  # core libraries
  libfmt-dev libtbb-dev liblcms2-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  zlib1g-dev libsqlite3-dev libraw-dev libcurl4-openssl-dev nlohmann-json3-dev libeigen3-dev
  # window, interface and GPU (lavapipe, the CPU Vulkan device, where there is no other)
  libsdl2-dev libxext-dev libimgui-dev libicu-dev libgl-dev libvulkan-dev mesa-vulkan-drivers
  libshaderc-dev glslang-dev spirv-tools
  # GLVND's libOpenGL: without it CMake's FindOpenGL links the legacy libGL.so.1 instead, and
  # the program would differ from machine to machine (editor-app requires it)
  libopengl-dev
  # interface fonts (keyboard-key symbols from Inter; DejaVu Sans when a face is missing; Droid
  # Sans Fallback for the characters of CJK file names), and what fetching the others needs
  # besides npm's client (below): woff2_decompress for the web-font packaging
  fonts-inter fonts-dejavu-core fonts-droid-fallback ca-certificates woff2
  # the desktop file chooser behind Open and Place
  zenity
  # the system clipboard's clients for images and file lists (the toolkit's carries text only)
  xclip wl-clipboard
)

# npm's client fetches the fonts. A Node.js installed from elsewhere carries its own, and its
# package conflicts with Debian's npm, so the package is asked for only without a client.
command -v npm >/dev/null 2>&1 || editor_packages+=(npm)

# What the tests and benchmarks add.
test_packages=(
  # test and benchmark frameworks, the format check, and the checks that read the tree
  libgtest-dev libgmock-dev libbenchmark-dev clang-format git python3
  # libFuzzer targets (clang's fuzzing runtime)
  clang-16 libclang-rt-16-dev
  # a display for tests that need one
  xvfb xauth x11-utils
  # simulated input for the tests that zoom and pan the running program
  xdotool
  # independent checkers used by tests
  imagemagick libimage-exiftool-perl liblcms2-utils opencolorio-tools pngcheck webp libtiff-tools
  python3-psd-tools file
  # the installed desktop entry's and AppStream metadata's validators, and the media-type
  # database the entry's types are looked up in
  desktop-file-utils appstream shared-mime-info
  # an independent maximum flow for the graph cut's tests and benchmark
  libboost-graph-dev
  # GIMP's batch mode (gimp-console) as a second independent PSD reader
  gimp
  # a real camera raw (Canon CR2) for the raw decoding tests, and LibRaw's own tools to compare with
  rawtran-doc libraw-bin
  # the lens calibration data that tools/lensdb_gen.py converts into the embedded lens database
  liblensfun-data-v1
  # Hugin's command-line tools, enblend and enfuse: the panorama and HDR merge benchmarks' peers
  hugin-tools enblend enfuse
  # the raw develop's peers in its benchmarks: RawTherapee's and darktable's command-line
  # converters, and hdrmerge for the HDR merge of raws
  rawtherapee darktable hdrmerge
)

# install_packages PACKAGE...
install_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root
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
}

# ---- interface fonts from the npm registry ----
# IBM Plex Sans and the Phosphor icon font are not packaged by Debian. They are fetched once with
# npm's own client, at pinned versions, checked against the hashes below, and kept with their
# licences in third_party/fonts (git-ignored); the build embeds them and the program never
# downloads.
fonts_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/third_party/fonts"
npm_client=npm
plex_package=@ibm/plex-sans@1.1.0
plex_sha512=58f82f3ba61f8f6c3961b87202bd6dbfde51533e0b44996a37e0a662f06095a6d7b5eb9f3f50f513d04004c75ef9920a7516c5243a0a179790cdf8699db81971
phosphor_package=@phosphor-icons/web@2.1.1
phosphor_sha512=423adf6c8b6ee516f68b7ec6cec2b19ab4477d93d3564de85d23c19d0dbea000836d0456180781d00b2f670dbade7d67168b90b9f7fe921382b516eb73afa4f8
# The files the build embeds, as they must come out.
font_sums="85ba90db0065c770a71ae8e7e5a0e967a6bea82eb2029d4b0e6b21fb157a4742  IBMPlexSans-Regular.ttf
d28fb802310bac6d79426966482a06ac817ca2145e2ea93b33fe162e10c61acf  IBMPlexSans-SemiBold.ttf
7e6b2818edbd8f6a01ae80641cc8f16a51080d08fb4e532be3a0b6f74adb07da  IBMPlexSans-LICENSE.txt
06b91e022b7ee899a63efced879392a74f0bacbda54e4467e9f663220d173a10  Phosphor.ttf
81bb1bfd8e3730c19a3895ff4a82839980933504725960c52b1c207b29398f07  Phosphor-LICENSE.txt"

fonts_present() {
  [ -d "$fonts_dir" ] && (cd "$fonts_dir" && printf '%s\n' "$font_sums" | sha256sum --quiet --status -c - 2>/dev/null)
}

# fetch PACKAGE SHA512 FILE: fetches the package's archive with `npm pack` into FILE and refuses
# anything but the pinned archive. A fetch that fails says so with npm's reason (install_fonts
# runs under ||, where set -e does not stop at a failed command, so the failure is checked here
# rather than left to the hash). npm's cache is a temporary folder, so nothing is left in ~/.npm.
fetch() {
  local reason into
  into="$(mktemp -d)"
  if ! reason="$(cd "$into" && "$npm_client" pack "$1" --pack-destination "$into" --cache "$into/.cache" \
    --loglevel=error --no-fund --no-audit --no-update-notifier 2>&1 >/dev/null)"; then
    # npm's own lines ("npm ERR! code E404", "npm error 404 Not Found"), else the shell's
    local said
    said="$(printf '%s\n' "$reason" | sed -n 's/^npm \(ERR!\|error\) *//p' | grep -v '^$' | head -2 | paste -sd' ')"
    reason="${said:-$(printf '%s\n' "$reason" | head -1)}"
    rm -rf "$into"
    echo "setup: npm pack $1 failed: ${reason:-npm exited with an error}; fonts not installed" >&2
    exit 1
  fi
  local packed=("$into"/*.tgz)
  if [ ! -f "${packed[0]}" ]; then
    rm -rf "$into"
    echo "setup: npm pack $1 wrote no archive; fonts not installed" >&2
    exit 1
  fi
  mv "${packed[0]}" "$3"
  rm -rf "$into"
  if ! printf '%s  %s\n' "$2" "$3" | sha512sum --quiet --status -c -; then
    echo "setup: $1 does not match its pinned hash; fonts not installed" >&2
    exit 1
  fi
}

# Runs in a subshell so that its clean-up trap and failures stay inside it.
install_fonts() (
  set -euo pipefail
  fonts_present && exit 0
  echo "setup: fetching IBM Plex Sans 1.1.0 and Phosphor 2.1.1 into $fonts_dir"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  fetch "$plex_package" "$plex_sha512" "$work/plex.tgz"
  fetch "$phosphor_package" "$phosphor_sha512" "$work/phosphor.tgz"
  local woff=package/fonts/complete/woff2
  tar -xzf "$work/plex.tgz" -C "$work" "$woff/IBMPlexSans-Regular.woff2" "$woff/IBMPlexSans-SemiBold.woff2" \
    package/LICENSE.txt
  woff2_decompress "$work/$woff/IBMPlexSans-Regular.woff2"
  woff2_decompress "$work/$woff/IBMPlexSans-SemiBold.woff2"
  mkdir -p "$work/out"
  mv "$work/$woff/IBMPlexSans-Regular.ttf" "$work/$woff/IBMPlexSans-SemiBold.ttf" "$work/out/"
  mv "$work/package/LICENSE.txt" "$work/out/IBMPlexSans-LICENSE.txt"
  rm -rf "$work/package"
  tar -xzf "$work/phosphor.tgz" -C "$work" package/src/regular/Phosphor.ttf package/LICENSE
  mv "$work/package/src/regular/Phosphor.ttf" "$work/out/Phosphor.ttf"
  mv "$work/package/LICENSE" "$work/out/Phosphor-LICENSE.txt"
  if ! (cd "$work/out" && printf '%s\n' "$font_sums" | sha256sum --quiet -c -); then
    echo "setup: the unpacked fonts do not match their pinned hashes; fonts not installed" >&2
    exit 1
  fi
  mkdir -p "$fonts_dir"
  cp "$work"/out/* "$fonts_dir/"
)
# Sourced (by its tests), the script only defines its steps.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  case "${1:-all}" in
    editor) install_packages "${editor_packages[@]}" ;;
    all) install_packages "${editor_packages[@]}" "${test_packages[@]}" ;;
    *)
      echo "usage: scripts/setup.sh [editor|all]" >&2
      exit 2
      ;;
  esac
  # A build without these fonts still works: the program falls back to the system's fonts.
  install_fonts || echo "setup: continuing without the embedded fonts" >&2
fi
