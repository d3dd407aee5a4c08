#!/usr/bin/env bash
# Starts the program under Xvfb, takes a screenshot of its window, closes it with SIGTERM (SDL
# turns that into a quit request) and checks the log, the window size, the picture and that the
# store was written on the way out. Exit 77 means skipped.
# Further arguments are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 77; }
command -v import >/dev/null || { echo "ImageMagick import missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" "$@" "$bin" >"$work/stderr" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  if command -v xwininfo >/dev/null; then
    xwininfo -root -tree 2>/dev/null | grep -q '"Verdalux"' && break
  else
    grep -q 'start 1.2.2' "$work/stderr" 2>/dev/null && break
  fi
  sleep 0.05
done
sleep 1
command -v xwininfo >/dev/null && xwininfo -root -tree | grep '"Verdalux"' >"$work/windows" || true
import -window root "$work/shot.png"
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

timeout -s KILL 90 xvfb-run -a -s "-screen 0 1600x1000x24" "$work/inner.sh" "$bin" "$work" "$@" || true

fail() { echo "FAIL: $*"; cat "$work/stderr" 2>/dev/null || true; exit 1; }
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
log="$work/home/.local/state/verdalux/editor.log"
grep -Eq '^\[[0-9]+\] start 1\.2\.2 \(x86_64\)$' "$log" || fail "no start line in the log"
grep -q '"imgui"' "$work/home/.local/share/verdalux/settings.ron" || fail "the store was not saved at exit"
if [ -s "$work/windows" ]; then
  grep -q ' 1360x860+' "$work/windows" || fail "window size: $(cat "$work/windows")"
fi
# Not blank: the window's clear colour differs from Xvfb's black root.
colours=$(convert "$work/shot.png" -format '%k' info:)
[ "$colours" -ge 2 ] || fail "the screenshot is blank"
echo "ok: $(cat "$work/windows" 2>/dev/null) colours=$colours"
