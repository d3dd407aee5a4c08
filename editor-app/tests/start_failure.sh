#!/usr/bin/env bash
# A window that cannot start: the log gets the failure line, standard error "Error: ..." and
# (no box can show without a display) the message text, and the program exits with 1. Runs
# twice: with a video driver that does not exist, and with no display at all, where SDL would
# fall back to a driver that shows nothing and the program must refuse it rather than run
# invisibly. No display is reachable, so the message box cannot block.
set -uo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/err"; exit 1; }

check() {  # tag env-words...
  local tag=$1
  shift
  rm -rf "$work/home" && mkdir -p "$work/home"
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" \
    LANGUAGE=en LANG=en_US.UTF-8 "$@" timeout -s KILL 60 "$bin" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" = 1 ] || fail "exit status $status ($tag)"
  grep -q '^Error: ' "$work/err" || fail "no Error: line ($tag)"
  grep -q "couldn't open its window" "$work/err" || fail "the message text is not on standard error ($tag)"
  grep -Eq '^\[[0-9]+\] interface: couldn.t start \(.+\)$' "$work/home/.local/state/verdalux/editor.log" ||
    fail "no log line ($tag)"
}

check "unknown driver" SDL_VIDEODRIVER=no-such-driver
check "no display"
grep -q 'offscreen\|dummy' "$work/err" || fail "the refused driver is not named (no display)"
echo ok
