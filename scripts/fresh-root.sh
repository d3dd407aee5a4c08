#!/usr/bin/env bash
# Runs the README's commands on a fresh Debian 12 root (debootstrap, minbase, bookworm), to catch
# a set-up that works only on a machine where packages were added by hand. Run it before a
# landing; a first run (debootstrap, the set-up, the full build, the suite) takes 30-45 minutes.
# Needs root (debootstrap, chroot, mounts); installs debootstrap with apt-get when it is missing.
#
# Usage: scripts/fresh-root.sh [COMMIT] [-- COMMAND...]
#   COMMIT    the commit whose tree is copied to /src in the root (default HEAD), as a clone has it:
#             untracked and git-ignored files (the fetched fonts, build folders) stay behind
#   COMMAND   run in /src as root. Default: the README's two commands, `scripts/editor run --help`
#             first (the editor's packages alone build the program, which then prints its usage
#             and ends, as there is no display), then `bash .ci/run` (scripts/editor test)
# Environment:
#   FRESH_ROOT=DIR      the root's folder; kept after the run and reused by the next one (its
#                       packages stay installed, so that run shows nothing about a fresh set-up).
#                       Default: a new temporary folder, removed after the run.
#   FRESH_ROOT_CPUS=N   run everything in the root on N processors (the build and the suite count
#                       theirs with nproc, which heeds it), for a shared machine. Default: all.
#   FRESH_ROOT_LOG=FILE where debootstrap's output goes (default: beside the root).
set -euo pipefail
# The whole script is read before it runs (the braces, closed by the last line), so that editing
# it in the checkout during an hour-long run cannot change what the running one does next.
{
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=HEAD
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  commit=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
command=${*:-bash scripts/editor run --help && bash .ci/run}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
tree=$(git -C "$project" rev-parse --verify "$commit^{commit}")

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "fresh-root: installing debootstrap"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

keep=1
if [ -n "${FRESH_ROOT:-}" ]; then
  root=$FRESH_ROOT
  mkdir -p "$root"
else
  root=$(mktemp -d /var/tmp/fresh-root.XXXXXX)
  keep=0
fi
root=$(cd "$root" && pwd)
log=${FRESH_ROOT_LOG:-$root.debootstrap.log}

# The same Debian mirror this machine uses, as its apt sources name it.
sources=/etc/apt/sources.list.d/debian.sources
mirror=$(sed -n 's/^URIs: *//p' "$sources" 2>/dev/null | head -1)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\)  *bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
fi
if [ -z "$mirror" ]; then
  echo "fresh-root: no Debian mirror in $sources or /etc/apt/sources.list" >&2
  exit 1
fi

unmount_all() {
  # Deepest first; a process left running in the root (a display server) would keep a mount
  # busy, so fall back to a lazy unmount.
  local m
  for m in $(findmnt -rn -o TARGET | grep -F "$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
}
finish() {
  local status=$?
  unmount_all
  if [ "$keep" = 0 ]; then
    if findmnt -rn -o TARGET | grep -qF "$root/"; then
      echo "fresh-root: $root still has mounts; left in place" >&2
    else
      rm -rf --one-file-system "$root" "$log"
    fi
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
if [ ! -x "$root/bin/bash" ]; then
  echo "fresh-root: debootstrap bookworm (minbase) from $mirror into $root"
  if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "fresh-root: debootstrap failed (log: $log)" >&2
    exit 1
  fi
  # The suites a Debian 12 installation reads (updates and security too), as this machine has them.
  if [ -f "$sources" ]; then
    mkdir -p "$root/etc/apt/sources.list.d"
    cp "$sources" "$root/etc/apt/sources.list.d/debian.sources"
    rm -f "$root/etc/apt/sources.list"
  fi
  echo "fresh-root: root made in $(($(date +%s) - start)) s"
fi

cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# This machine may reach the network through a proxy whose certificate authority only the host
# trusts: hand the root the same local authorities (ca-certificates, once the set-up installs it,
# adds them to the root's store). A real fresh machine needs none.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi

mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

rm -rf "$root/src"
mkdir -p "$root/src"
git -C "$project" archive "$tree" | tar -x -C "$root/src"

cpus=()
if [ -n "${FRESH_ROOT_CPUS:-}" ]; then
  # The last N processors this process may use.
  all=()
  for part in $(taskset -pc $$ | sed 's/.*: //' | tr , ' '); do
    first=${part%-*} last=${part#*-}
    for ((c = first; c <= last; c++)); do all+=("$c"); done
  done
  n=$FRESH_ROOT_CPUS
  [ "$n" -gt ${#all[@]} ] && n=${#all[@]}
  cpu_list=$(IFS=,; echo "${all[*]: -$n}")
  [ -n "$cpu_list" ] && cpus=(taskset -c "$cpu_list")
fi

echo "fresh-root: running '$command' on $(git -C "$project" log -1 --format='%h %s' "$tree")"
run_start=$(date +%s)
set +e
"${cpus[@]}" chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /src && $command"
status=$?
set -e
echo "fresh-root: '$command' ended with status $status after $(($(date +%s) - run_start)) s" \
  "($(($(date +%s) - start)) s in all)"
exit "$status"
}
