#!/usr/bin/env bash
# Opening a camera raw on a machine with no Vulkan device at all (the loader is pointed at a
# driver list that does not exist): the open fails with the no-GPU reason and makes no document,
# rather than a mid-gray placeholder standing for the photo. The window keeps the library and
# shows the reason. Exit 77: skipped.
set -euo pipefail
bin=$1
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xprop
harness_work
cp "$cr2" "$work/IMG_5952.CR2"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
log="$work/home/.local/state/verdalux/editor.log"
. "$HARNESS"
harness_start 400 VK_ICD_FILENAMES=/nonexistent/icd.json VK_DRIVER_FILES=/nonexistent/icd.json \
  -- "$bin" "$work/IMG_5952.CR2"
logged() { grep -q -E "$1" "$log" 2>/dev/null; }
step "the open's failure"
until logged 'IMG_5952.CR2: GPU: Unavailable$'; do alive || finish; sleep 0.1; done
step "the window with the library only"
# A document made all the same would title the window after the photo and log its open.
until logged 'RAW opened: ' || harness_find_window '^Verdalux' >/dev/null; do
  alive || finish
  sleep 0.2
done
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
log="$work/home/.local/state/verdalux/editor.log"
! grep -q -F 'RAW opened: ' "$log" || fail "a document was made without a GPU"
echo ok
