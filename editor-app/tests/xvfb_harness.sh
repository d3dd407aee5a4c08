# Shared by the tests that drive the real program in a virtual X display. A test sources this file,
# makes its work folder with harness_work, writes an inner script that runs inside the display
# (it sources this file again, through $HARNESS) and starts it with harness_xvfb; afterwards
# harness_outcome checks how the inner script and the program ended, whatever harness_xvfb
# returned.
#
# Every wait polls a condition up to a deadline, never a fixed sleep: a loaded machine only makes
# a test slower. Exit 77 means skipped.

HARNESS=${HARNESS:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_harness.sh}
export HARNESS

# The polls below nap between looks. A nap of a plain number of seconds is a read that times out
# on a pipe nobody writes to, in place of starting the sleep program: the suite runs thousands of
# naps side by side, and on a virtual machine a process start costs milliseconds of processor
# time, which the program under test and the other tests then lack. The pipe is made once per
# shell; anything but one plain number goes to the sleep program.
sleep() {
  if [[ $# -ne 1 || ! $1 =~ ^[0-9]*\.?[0-9]+$ ]]; then
    command sleep "$@"
    return
  fi
  if [ "${nap_owner:-}" != "$BASHPID" ]; then
    local pipe="${TMPDIR:-/tmp}/harness-nap.$BASHPID.$RANDOM"
    mkfifo -m 600 "$pipe" || { command sleep "$1"; return; }
    exec {nap_fd}<>"$pipe"
    rm -f "$pipe"
    nap_owner=$BASHPID
  fi
  read -r -t "$1" -u "$nap_fd" _ || true
}

# ---- In the test script ----

# Skips the test when one of the tools it drives the display with is missing.
harness_needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
  done
}

# A fresh work folder ($work) with an empty home for the program; KEEP=1 keeps it for a person
# to look at the screenshots.
harness_work() {
  work=$(mktemp -d)
  trap '[ -n "${KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"' EXIT
  mkdir -p "$work/home/.local/share/verdalux"
  # The program asks the release feed on the internet 10 s after its first frame unless the
  # user said no; tests say no, so that none of them reaches the network. A test that writes its
  # own settings replaces this store.
  printf '{"settings-v1":"(check_updates:false)"}\n' >"$work/home/.local/share/verdalux/settings.ron"
}

# Runs a command in a virtual display of its own, killed after LIMIT seconds:
# harness_xvfb LIMIT COMMAND [ARGS …]; its status is the command's.
# The server picks a free display number itself and writes it once it accepts connections
# (-displayfd), so servers started at once by parallel tests never race for a number and the
# tests need not take turns.
# -noreset: the program under test opens and closes several windows; a server that resets when
# its last client leaves may refuse the next one while it does.
harness_xvfb() {
  local limit=$1
  shift
  local numfile server number status until
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -noreset -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  server=$!
  until=$((SECONDS + 60))
  until number=$(head -n 1 "$numfile") && [ -n "$number" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ $SECONDS -ge $until ]; then
      echo "the virtual X server did not start"
      kill -KILL "$server" 2>/dev/null
      rm -f "$numfile"
      return 1
    fi
    sleep 0.05
  done
  rm -f "$numfile"
  DISPLAY=":$number" timeout -s KILL "$limit" "$@"
  status=$?
  kill -TERM "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return "$status"
}

# A stand-in for the zenity file chooser in $work/fakebin: it records its arguments in
# $work/zenity-args and answers with the proposed file name inside $work/out.
harness_fake_chooser() {
  mkdir -p "$work/fakebin" "$work/out"
  cat >"$work/fakebin/zenity" <<FAKE
#!/usr/bin/env bash
printf '%s\n' "\$@" > "$work/zenity-args"
for a in "\$@"; do
  case "\$a" in --filename=*) name=\${a#--filename=}; echo "$work/out/\$(basename "\$name")";; esac
done
FAKE
  chmod +x "$work/fakebin/zenity"
}

# A stand-in for the zenity file chooser in $work/fakebin that records its arguments in
# $work/zenity-args and answers with the given paths, one a line, whatever it is asked.
harness_chooser_answers() {
  mkdir -p "$work/fakebin"
  {
    echo '#!/usr/bin/env bash'
    printf 'printf "%%s\\n" "$@" > %q\n' "$work/zenity-args"
    printf 'printf "%%s\\n"'
    printf ' %q' "$@"
    echo
  } >"$work/fakebin/zenity"
  chmod +x "$work/fakebin/zenity"
}

# Ends the test as failed, with the step it stopped at and the end of the program's output.
fail() {
  echo "FAIL: $*"
  echo "at: $(cat "$work/step" 2>/dev/null)"
  tail -n 80 "$work/stderr" 2>/dev/null || true
  exit 1
}

# Fails unless the inner script reached its last step ("done") and the program ended cleanly
# on SIGTERM.
harness_outcome() {
  [ -f "$work/status" ] || fail "the harness did not finish"
  [ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
  local status
  status=$(cat "$work/status")
  [ "$status" != hung ] || fail "the program was still running a minute after SIGTERM"
  [ "$status" = 0 ] || fail "exit status $status"
}

# ---- In the inner script, inside the display ----

# Names what the inner script waits for now, for the failure message.
step() { echo "$1" >"$work/step"; }

# Starts the program as a new user would meet it (an empty home, English) with its output in
# $work/stderr, and sets the deadline of the whole run:
# harness_start SECONDS [NAME=value …] -- PROGRAM [ARGS …]
harness_start() {
  local seconds=$1
  shift
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 \
    "${settings[@]}" "$@" >"$work/stderr" 2>&1 &
  pid=$!
  deadline=$((SECONDS + seconds))
}

# The program still runs and the deadline has not passed.
alive() { [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; }

# Ends the program with SIGTERM and the inner script with it, recording how the program ended:
# its exit status, or "hung" when it still ran a minute later (it is killed then).
finish() {
  kill -TERM "$pid" 2>/dev/null
  local until=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $until ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    echo hung >"$work/status"
  else
    wait "$pid"
    echo $? >"$work/status"
  fi
  exit 0
}

# Ends the program outright (SIGKILL) and the inner script with it, recording "killed": for a run
# whose edits are unsaved changes, which a quit would ask about; how it quits is other tests'
# business.
harness_kill() {
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo killed >"$work/status"
  exit 0
}

# Waits for the program's log line saying that its first frame reached the screen.
harness_first_frame() {
  until grep -q 'first frame shown after' "$work/stderr" 2>/dev/null; do
    alive || finish
    sleep 0.1
  done
}

# Pixels of the screen within 4 % of a colour: harness_pixels 'rgb(R,G,B)'; 0 without a shot.
harness_pixels() {
  import -window root "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -fill black -fuzz 4% +opaque "$1" -fill white \
    -opaque "$1" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}

# Prints the id of the program's window whose title (its UTF-8 name, _NET_WM_NAME) matches the
# extended regular expression PATTERN, or nothing. The program's legacy WM_NAME is in the
# locale's encoding, which a tool running in the C locale (xdotool's --name) cannot read.
harness_find_window() {
  local id name
  for id in $(xdotool search --class verdalux 2>/dev/null); do
    name=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^"]*"\(.*\)"$/\1/p')
    if [ -n "$name" ] && printf '%s\n' "$name" | grep -qE -- "$1"; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# Waits for the window whose title matches PATTERN and sets $wid to it.
harness_window() {
  wid=""
  while alive && [ -z "$wid" ]; do
    wid=$(harness_find_window "$1") || true
    [ -n "$wid" ] || sleep 0.2
  done
  alive || finish
}

# ---- Canvas checks: shots of the window read by a probe, and the pointer ----

# In the inner script, once $wid is the program's window: defines the helpers the editing tests
# share. PROBE is chrome_probe.py. The shot "now" is read by:
#   count R G B TOL X0 Y0 X1 Y1          pixels of a box near a colour
#   changed BASE X0 Y0 X1 Y1             pixels of a box that differ from the shot BASE
#   until_shown CHECK ...                takes "now" until CHECK holds; false when the run ended
#   at_least N | at_most N | between LO HI   (then count's arguments)
#   changed_at_least N | changed_at_most N   (then changed's arguments)
#   settled X0 Y0 X1 Y1                  takes shots until two in a row agree on the box (nothing
#                                        is drawn there any more); the last is "now"
# and the pointer: press X Y (a click), drag Y X0 X1 (the primary button along a row), away (off
# the canvas); stop ends the program outright (edits are unsaved changes, which a quit would ask
# about: how it quits is other tests' business).
harness_canvas() {
  probe=$1
  shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }
  count() { python3 -S "$probe" "$work/now.ppm" count "$@"; }
  changed() { python3 -S "$probe" "$work/now.ppm" changed "$work/$1.ppm" "${@:2}"; }
  until_shown() {
    while alive; do
      shot now && "$@" && return 0
      sleep 0.2
    done
    return 1
  }
  at_least() { [ "$(count "${@:2}")" -ge "$1" ]; }
  at_most() { [ "$(count "${@:2}")" -le "$1" ]; }
  between() { local n; n=$(count "${@:3}") && [ "$n" -ge "$1" ] && [ "$n" -le "$2" ]; }
  changed_at_least() { [ "$(changed "${@:2}")" -ge "$1" ]; }
  changed_at_most() { [ "$(changed "${@:2}")" -le "$1" ]; }
  settled() {
    shot prev || return 1
    while alive; do
      sleep 0.3
      shot now && changed_at_most 0 prev "$@" && return 0
      mv "$work/now.ppm" "$work/prev.ppm"
    done
    return 1
  }
  # The pointer reaches a point a moment before the click.
  press() {
    xdotool mousemove --window "$wid" "$1" "$2"
    sleep 0.2
    xdotool click 1
  }
  drag() {
    local x
    xdotool mousemove --window "$wid" "$2" "$1"
    sleep 0.2
    xdotool mousedown 1
    for x in $(seq "$2" 30 "$3"); do
      xdotool mousemove --window "$wid" "$x" "$1"
      sleep 0.03
    done
    xdotool mousemove --window "$wid" "$3" "$1"
    xdotool mouseup 1
  }
  away() { xdotool mousemove --window "$wid" 1300 845; }
  stop() {
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo killed >"$work/status"
    exit 0
  }
}

# ---- Camera raw windows: the Canon CR2 of rawtran-doc ----

# In the test script: skips without the file or the tools, and copies the photo (its develop
# settings are kept beside it, so a copy keeps the original's folder clean) and the screen box
# reader into $work.
harness_raw_work() {
  local cr2=/usr/share/doc/rawtran/IMG_5952.CR2
  [ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
  harness_needs Xvfb xdotool import python3
  harness_work
  cp "$cr2" "$work/IMG_5952.CR2"
  cp "$(dirname "$HARNESS")/screen_box.py" "$work/box.py"
}

# In the inner script: starts the program on the copy with its profile lines, waits for its
# window, the full size of the opened photo and a settled picture, kept as $work/before.ppm.
# Defines $log, count (the log's lines matching an extended pattern), $full_made, shot NAME
# (the window into $work/NAME.ppm) and box NAME (the mean "r g b" of the left half of the photo
# on the canvas, clear of the panel's tooltips).
harness_raw_settled() {
  log="$work/home/.local/state/verdalux/editor.log"
  harness_start 600 EDITOR_PROFILE=1 -- "$bin" "$work/IMG_5952.CR2"
  count() { grep -c -E "$1" "$log" 2>/dev/null || true; }
  full_made='RAW full size: [0-9]+×[0-9]+, [0-9]+ ms$'
  shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }
  box() { python3 -S "$work/box.py" "$work/$1.ppm" 0.1 0.3 0.4 0.6 | cut -d' ' -f1-3; }
  step "window titled after the photo"
  harness_window '^IMG_5952.CR2'
  step "the full size of the opened photo"
  until [ "$(count "$full_made")" -ge 1 ]; do alive || finish; sleep 0.2; done
  step "a settled picture"
  # Two shots a moment apart that agree: nothing is being drawn any more.
  shot a
  while alive; do
    sleep 0.5
    shot b && [ "$(box a)" = "$(box b)" ] && break
    mv "$work/b.ppm" "$work/a.ppm"
  done
  alive || finish
  mv "$work/b.ppm" "$work/before.ppm"
}
