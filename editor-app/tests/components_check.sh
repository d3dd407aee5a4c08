#!/bin/sh
# Checks the settings window's component list against the program as built: every shared library
# it needs has a row in the table (by its name's prefix), and every listed component has a version.
# Usage: components_check.sh PROGRAM TABLE LIST
set -eu
program=$1 table=$2 list=$3
prefixes=$(grep -v '^#' "$table" | cut -f1 | grep -v '^-$')
missing=0
for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  found=0
  for p in $prefixes; do
    case "$lib" in "$p".so* | "$p"-*.so* | "$p"[0-9]*.so* | "$p"demux.so* | "$p"mux.so* | "$p"uc.so* | "$p"i18n.so* | "$p"data.so*) found=1 ;; esac
  done
  if [ $found = 0 ]; then
    echo "components_check: $lib is linked but has no row in $table" >&2
    missing=1
  fi
done
if grep -q '(version unknown)' "$list"; then
  echo "components_check: a component's version could not be found:" >&2
  grep '(version unknown)' "$list" >&2
  missing=1
fi
rows=$(grep -v '^#' "$table" | grep -c .)
lines=$(grep -c . "$list")
if [ "$rows" != "$lines" ]; then
  echo "components_check: $rows rows in the table but $lines lines in the list" >&2
  missing=1
fi
exit $missing
