#!/usr/bin/env bash
# Settings survive a quit: the program is started under Xvfb in Spanish with a picture to open,
# quits cleanly, is started again in English with nothing to open and quits; the store file
# then still holds the language and the picture among the recent files. A damaged store is kept
# aside as a dated copy before it is replaced. Exit 77 means skipped.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
harness_needs Xvfb xwininfo xprop convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 64x48 'xc:rgb(200,20,60)' "$work/kept photo.png"
store="$work/data/verdalux/settings.ron"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Runs the program until its window's title holds the expected text, then asks it to quit.
set -u
bin=$1 work=$2 expect=$3 tag=$4 lang=$5
shift 5
env XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" HOME="$work/home" LANGUAGE="$lang" LANG=C.UTF-8 \
  "$bin" "$@" >"$work/stderr-$tag" 2>&1 &
pid=$!
# A generous deadline: on a busy machine the window may take a minute to show its title.
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "$expect" && { touch "$work/seen-$tag"; break; }
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status-$tag"
INNER
chmod +x "$work/inner.sh"

fail() { echo "FAIL: $*"; cat "$work"/stderr-* "$work"/state/verdalux/editor.log 2>/dev/null || true; exit 1; }

run() {  # expect tag lang words...
  harness_xvfb 200 "$work/inner.sh" "$bin" "$work" "$@" || true
  [ -f "$work/status-$2" ] || fail "the harness did not finish ($2)"
  [ -f "$work/seen-$2" ] || fail "no window titled after \"$1\" ($2)"
  [ "$(cat "$work/status-$2")" = 0 ] || fail "exit status $(cat "$work/status-$2") ($2)"
}

run "kept photo.png" first es "$work/kept photo.png"
[ -f "$store" ] || fail "no store file after a clean quit"
grep -qF '"settings-v1":"(lang:Es,' "$store" || fail "no Spanish settings record after the first run: $(cat "$store")"
grep -qF "kept photo.png" "$store" || fail "the opened picture is not among the recent files: $(cat "$store")"

run "Verdalux" second en
grep -qF '"settings-v1":"(lang:Es,' "$store" || fail "the language was lost by the second run: $(cat "$store")"
grep -qF "kept photo.png" "$store" || fail "the recent files were lost by the second run: $(cat "$store")"

# A damaged store: the readable entries are used, and the file is kept before it is replaced.
sed -i 's/^{"imgui":"/{"imgui":7,"x":"/' "$store"
grep -qF '{"imgui":7,' "$store" || fail "the test could not damage the store: $(head -c 300 "$store")"
cp "$store" "$work/damaged"
run "Verdalux" third en
grep -qF '"settings-v1":"(lang:Es,' "$store" || fail "a damaged store lost the settings: $(cat "$store")"
copies=("$store".unreadable-*)
[ -f "${copies[0]}" ] || fail "no dated copy of the damaged store"
cmp -s "${copies[0]}" "$work/damaged" || fail "the dated copy differs from the damaged file"
grep -qF "unreadable store kept as ${copies[0]}" "$work/state/verdalux/editor.log" || fail "the copy's name is not logged"
echo "ok: settings kept over three runs; damaged store kept as $(basename "${copies[0]}")"
