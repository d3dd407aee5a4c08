#!/usr/bin/env bash
# `cmake --install` into a temporary prefix installs what a desktop needs: the desktop entry and
# the AppStream metadata pass their validators, every media type the entry claims is known to
# the desktop's database or to the installed one, each hicolor icon has its size, and the
# installed program, started from an empty folder, opens the sample in its window
# (window_smoke.sh). Exit 77 means skipped.
# Usage: install_smoke.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log"; fail "cmake --install"; }
share=$prefix/usr/share
entry=$share/applications/verdalux.desktop
[ -x "$prefix/usr/bin/verdalux" ] || fail "no program in $prefix/usr/bin"
# Raw files are parsed first by the check program, which the program finds from where it runs.
[ -x "$prefix/usr/libexec/verdalux/verdalux-rawcheck" ] || fail "no raw check program in libexec"

# The validators' hints and warnings count too: a desktop shows such an entry oddly or not at all.
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"
appstreamcli validate --no-net --pedantic "$share/metainfo/verdalux.metainfo.xml" ||
  fail "appstreamcli validate"
grep -qx 'Exec=verdalux %F' "$entry" || fail "the entry does not start the program with its files"

# Each claimed media type is in the shared database or in the one the install adds.
known=$(cat /usr/share/mime/packages/*.xml "$share/mime/packages/verdalux.xml" |
  grep -o '<\(mime-type\|alias\) type="[^"]*"' | sed 's/.*type="//; s/"$//')
for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
  grep -qxF "$type" <<<"$known" || fail "media type $type is not in any database"
done
for type in image/jpeg image/png image/tiff image/webp image/vnd.adobe.photoshop image/x-canon-cr2 \
  image/x-adobe-dng image/x-nikon-nef image/x-sony-arw image/x-fuji-raf; do
  grep -q "[=;]$type;" "$entry" || fail "the entry does not open $type"
done

# Every icon is a PNG of its folder's size (its header's width and height).
for size in 16 22 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/verdalux.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  read -r w h < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

# The installed program away from the source and build trees: its fonts, texts and kernels are
# inside it.
cd "$prefix"
bash "$here/window_smoke.sh" "$prefix/usr/bin/verdalux" -- --sample
