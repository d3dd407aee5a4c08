#!/usr/bin/env bash
# A window that cannot start: the log gets the failure line, standard error "Error: ...", and the
# program exits with 1. No display is reachable, so the message box cannot block.
set -uo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work" SDL_VIDEODRIVER=no-such-driver \
  timeout -s KILL 60 "$bin" >"$work/out" 2>"$work/err"
status=$?
fail() { echo "FAIL: $*"; cat "$work/err"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status"
grep -q '^Error: ' "$work/err" || fail "no Error: line"
grep -Eq '^\[[0-9]+\] interface: couldn.t start \(.+\)$' "$work/.local/state/verdalux/editor.log" || fail "no log line"
echo ok
