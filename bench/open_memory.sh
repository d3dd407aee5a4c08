#!/usr/bin/env bash
# Resident memory of the program once a 4000 x 3000 JPEG is open and the window has settled:
# starts the program under Xvfb on a photo made here, waits for its title to name the photo,
# then reads VmRSS every half second until it has stayed within 1 MB for 10 s (at most 120 s).
# Prints the settled figure, /proc/PID/smaps_rollup and the largest mappings.
#   bench/open_memory.sh build/editor-app/verdalux
set -euo pipefail
bin=$(realpath "$1")
for tool in xvfb-run convert xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 4000x3000 plasma:fractal -seed 7 -quality 90 "$work/photo.jpg"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
mkdir -p "$work/home"
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 \
  "$bin" "$work/photo.jpg" >"$work/stderr" 2>&1 &
pid=$!
id=
for _ in $(seq 1 2400); do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "photo" && break
  id=
  sleep 0.05
done
[ -n "$id" ] || { echo "no window"; kill -KILL "$pid"; exit 1; }
rss() { awk '/^VmRSS:/{print int($2 / 1024)}' "/proc/$pid/status"; }
last=$(rss) since=$SECONDS deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
  now=$(rss)
  if [ $((now - last)) -gt 1 ] || [ $((last - now)) -gt 1 ]; then since=$SECONDS; fi
  last=$now
  [ $((SECONDS - since)) -ge 10 ] && break
done
echo "settled VmRSS: $last MB"
grep -a -E 'memory:|open' "$work/home/.local/state/verdalux/editor.log" || true
grep -E '^(Rss|Pss_Anon|Pss_File|Anonymous)' "/proc/$pid/smaps_rollup"
# The largest single mappings, then the resident memory summed by what is mapped (anonymous
# mappings as one line), in MB.
echo "largest mappings (MB):"
awk '/^[0-9a-f]+-[0-9a-f]+ /{name = (NF >= 6 ? $6 : "[anonymous]"); range = $1}
  /^Rss:/{printf "%d %s %s\n", $2 / 1024, name, range}' "/proc/$pid/smaps" | sort -rn | head -n 8
echo "resident by mapping (MB):"
awk '/^[0-9a-f]+-[0-9a-f]+ /{name = (NF >= 6 ? $6 : "[anonymous]")}
  /^Rss:/{sum[name] += $2} END{for (n in sum) printf "%d %s\n", sum[n] / 1024, n}' \
  "/proc/$pid/smaps" | sort -rn | head -n 8
kill -TERM "$pid"
sleep 1
kill -KILL "$pid" 2>/dev/null || true
INNER
chmod +x "$work/inner.sh"
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$work/inner.sh" "$bin" "$work"
