#!/usr/bin/env bash
# Quitting while a raw photo develops: the Canon CR2 is opened under Xvfb and, once its full-size
# develop has started, the program gets SIGTERM (what a desktop logout sends). The quit goes as
# Ctrl+Q would; the running develop is cancelled and waited for, and the program exits with
# status 0, having logged "quit", with no crash of a thread left running while its statics go.
# Exit 77: skipped.
set -euo pipefail
bin=$1
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb
harness_work
cp "$cr2" "$work/IMG_5952.CR2"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
log="$work/home/.local/state/verdalux/editor.log"
. "$HARNESS"
harness_start 400 EDITOR_PROFILE=1 -- "$bin" "$work/IMG_5952.CR2"
logged() { grep -q -E "$1" "$log" 2>/dev/null; }
step "RAW opened"
until logged 'RAW opened: '; do alive || finish; sleep 0.1; done
step "the full-size develop under way"
until logged 'RAW full size: [0-9]+×[0-9]+ started$'; do alive || finish; sleep 0.1; done
# Still running: its end is logged as "RAW full size: W×H, N ms".
logged 'RAW full size: [0-9]+×[0-9]+, [0-9]+ ms' && echo "the develop ended before the quit"
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
log="$work/home/.local/state/verdalux/editor.log"
grep -q -F '] quit' "$log" || fail "no \"quit\" in the log"
! grep -q -E 'PANIC|double free|corruption' "$log" "$work/stderr" || fail "the exit crashed"
# The develop under way was cancelled, not left running on while the program ended: after the
# quit it can only end as not made.
if sed -n '/\] quit$/,$p' "$log" | grep -E 'RAW full size: [0-9]+×[0-9]+, [0-9]+ ms$' >/dev/null; then
  fail "the full-size develop ran on after the quit"
fi
echo "ok: $(grep -o -E 'RAW full size: .*' "$log" | tr '\n' ';')"
