#!/usr/bin/env bash
# The font download of the set-up script tells a failed download from a wrong archive, and keeps
# a good one. Uses file:// addresses, so no network is needed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../setup.sh
source "$here/../setup.sh"
set +e
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME CONDITION-RESULT
  if [ "$2" -ne 0 ]; then
    echo "FAIL: $1" >&2
    failures=$((failures + 1))
  fi
}

# A download that fails names the address and curl's own reason, and never the hash.
(fetch "file://$work/absent.tgz" 00 "$work/a.tgz") 2>"$work/err"
check "a failed download ends the step" "$([ $? -ne 0 ]; echo $?)"
grep -q "download of file://$work/absent.tgz failed: (37) Couldn't open file" "$work/err"
check "a failed download gives curl's reason: $(cat "$work/err")" $?
grep -q 'pinned hash' "$work/err"
check "a failed download is not called a hash mismatch" "$([ $? -ne 0 ]; echo $?)"

# A file that arrives but is not the pinned one is refused for its hash.
printf 'not the archive' >"$work/other.tgz"
(fetch "file://$work/other.tgz" 00 "$work/b.tgz") 2>"$work/err"
check "a wrong archive ends the step" "$([ $? -ne 0 ]; echo $?)"
grep -q "does not match its pinned hash" "$work/err"
check "a wrong archive is named as such: $(cat "$work/err")" $?

# The pinned archive is kept.
sum="$(sha512sum "$work/other.tgz" | cut -d' ' -f1)"
(fetch "file://$work/other.tgz" "$sum" "$work/c.tgz") 2>"$work/err"
check "the pinned archive is accepted: $(cat "$work/err")" $?
cmp -s "$work/other.tgz" "$work/c.tgz"
check "the pinned archive is written whole" $?

[ "$failures" -eq 0 ] && echo "setup fetch: all checks passed"
exit "$failures"
