#!/usr/bin/env bash
# The window asked to close (SIGTERM, as a desktop logout sends) while a dialog is open and a
# document has unsaved changes: a PNG is inverted (Ctrl+I, seen on screen) and the action search
# opened; SIGTERM must show the unsaved-changes prompt, whose Escape brings the search back. From
# it the merge dialog is opened with two photos from a scripted chooser, and SIGTERM again must
# show the prompt over the dialog and take Enter as Save: the chooser is asked for a PSD, which
# appears, and the program quits. (The search or the dialog and the prompt each took the other's
# place, and neither showed.) Every step waits for its condition up to a
# generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert compare xwininfo xprop
harness_work

# A flat colour whose inverse nothing else on the screen has.
convert -size 300x200 'xc:rgb(20,200,60)' "$work/photo.png"

# The chooser: the save's proposed name inside $work/out, two photos for any other question.
mkdir -p "$work/fakebin" "$work/out"
cat >"$work/fakebin/zenity" <<FAKE
#!/usr/bin/env bash
printf '%s\n' "\$@" >> "$work/zenity-args"
for a in "\$@"; do
  case "\$a" in --filename=*) name=\${a#--filename=}; echo "$work/out/\$(basename "\$name")"; exit 0;; esac
done
printf '%s\n' "$work/a.cr2" "$work/b.cr2"
FAKE
chmod +x "$work/fakebin/zenity"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_start 300 PATH="$work/fakebin:$PATH" -- "$bin" "$work/photo.png"
# Takes shots until two in a row agree, the last kept as $work/$1.png.
settle() {
  import -window root "$work/prev.png" 2>/dev/null
  while alive; do
    sleep 0.4
    import -window root "$work/$1.png" 2>/dev/null || continue
    [ "$(compare -metric AE "$work/prev.png" "$work/$1.png" null: 2>&1 || true)" = 0 ] && return 0
    mv "$work/$1.png" "$work/prev.png"
  done
  return 1
}

# SIGTERM, then shots until the prompt has replaced what the shot $1 showed.
prompt_over() {
  kill -TERM "$pid"
  while alive; do
    settle prompt || finish
    [ "$(compare -metric AE -fuzz 2% "$work/$1.png" "$work/prompt.png" null: 2>&1 || true)" -gt 2000 ] &&
      return 0
  done
  finish
}

step "first frame"
harness_first_frame
harness_window 'photo.png'
step "picture"
while alive && [ "$(harness_pixels 'rgb(20,200,60)')" -lt 5000 ]; do sleep 0.2; done
alive || finish
step "invert"
xdotool mousemove --window "$wid" 700 500
xdotool key --window "$wid" ctrl+i
while alive && [ "$(harness_pixels 'rgb(235,55,195)')" -lt 5000 ]; do sleep 0.3; done
alive || finish
step "the action search"
xdotool key --window "$wid" ctrl+k
settle search || finish
step "the prompt over the action search"
prompt_over search
step "the action search back after Escape"
xdotool key --window "$wid" Escape
settle back || finish
# The search takes the typing again: it runs the merge, whose chooser answers.
step "the merge dialog"
xdotool type --window "$wid" "Merge photos"
sleep 0.5
xdotool key --window "$wid" Return
while alive && [ ! -f "$work/zenity-args" ]; do sleep 0.2; done
settle dialog || finish
step "the prompt over the dialog"
prompt_over dialog
step "saved and quit"
xdotool key --window "$wid" Return
while alive && ! grep -qx 'quit' "$work/stderr"; do sleep 0.2; done
grep -qx 'quit' "$work/stderr" && step "done"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

harness_xvfb 400 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
grep -qx -- '--save' "$work/zenity-args" || fail "the chooser was not asked to save: $(cat "$work/zenity-args")"
[ -s "$work/out/photo.psd" ] || fail "no PSD written"
echo "ok: saved $(stat -c %s "$work/out/photo.psd") bytes from the prompt over the merge dialog"
