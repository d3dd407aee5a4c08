#!/usr/bin/env bash
# Starts the program under Xvfb, waits for its first frame, takes screenshots of its window until
# one shows more than the clear colour, closes it with SIGTERM (SDL turns that into a quit
# request) and checks the log, the window size, the picture, the quit line and that the store
# was written on the way out. Every wait is for a condition, with a generous deadline: a loaded
# machine may take many seconds to draw its first frame. Exit 77 means skipped.
# Further arguments are NAME=value settings for the program's environment, then, after --, the
# program's own arguments.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
shift
settings=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  settings+=("$1")
  shift
done
[ $# -gt 0 ] && shift
harness_needs Xvfb import
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
printf '%s\n' "$@" >"$work/args"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
mapfile -t args < <(grep . "$work/args")
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" "$@" "$bin" "${args[@]}" >"$work/stderr" 2>&1 &
pid=$!
deadline=$((SECONDS + 120))
until grep -q 'first frame shown after' "$work/stderr" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# Not blank: the window's clear colour differs from Xvfb's black root. The first frames may
# still be on their way to the screen, so shoot until one is, or the deadline passes.
while :; do
  import -window root "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -format '%k' info: 2>/dev/null || echo 0)" -ge 2 ] && break
  [ $SECONDS -lt $deadline ] || break
  sleep 0.2
done
command -v xwininfo >/dev/null && xwininfo -root -tree | grep -E '"([^"]* — )?Verdalux"' >"$work/windows" || true
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

harness_xvfb 240 "$work/inner.sh" "$bin" "$work" "${settings[@]}" || true

fail() { echo "FAIL: $*"; cat "$work/stderr" 2>/dev/null || true; exit 1; }
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
grep -q 'first frame shown after' "$work/stderr" || fail "no frame was shown"
log="$work/home/.local/state/verdalux/editor.log"
grep -Eq '^\[[0-9]+\] start 1\.2\.2 \(x86_64\)$' "$log" || fail "no start line in the log"
grep -Eq '^\[[0-9]+\] quit$' "$log" || fail "no quit line in the log"
grep -q '"imgui"' "$work/home/.local/share/verdalux/settings.ron" || fail "the store was not saved at exit"
if [ -s "$work/windows" ]; then
  grep -q ' 1360x860+' "$work/windows" || fail "window size: $(cat "$work/windows")"
fi
colours=$(convert "$work/shot.png" -format '%k' info:)
[ "$colours" -ge 2 ] || fail "the screenshot is blank"
echo "ok: $(cat "$work/windows" 2>/dev/null) colours=$colours"
