#!/usr/bin/env bash
# `verdalux --help` prints a short usage on standard output and ends at once with status 0: no
# window (no display is given, so a window could not even start), nothing logged.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for word in --help -h; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_STATE_HOME="$work/state" \
    XDG_DATA_HOME="$work/data" timeout -s KILL 60 "$bin" "$word" >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" = 0 ] || { echo "FAIL: $word: exit status $status"; cat "$work/out" "$work/err"; exit 1; }
  head -n 1 "$work/out" | grep -q '^Usage: verdalux ' ||
    { echo "FAIL: $word: no usage on standard output"; cat "$work/out"; exit 1; }
  [ ! -s "$work/err" ] || { echo "FAIL: $word: wrote to standard error"; cat "$work/err"; exit 1; }
  [ ! -e "$work/state/verdalux/editor.log" ] || { echo "FAIL: $word: the program started"; exit 1; }
done
echo "ok: $(head -n 1 "$work/out")"
