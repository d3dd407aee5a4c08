#!/usr/bin/env bash
# The font fetch of the set-up script tells a failed fetch from a wrong archive, and keeps a good
# one. npm's client is played by a script, so no network is needed.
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

# The stand-in for `npm pack PKG --pack-destination DIR ...`: packs $work/<PKG>.tgz, or fails
# as npm does for a package the registry does not have.
cat >"$work/npm" <<'NPM'
#!/usr/bin/env bash
[ "$1" = pack ] || exit 9
package=$2 dest=
while [ $# -gt 0 ]; do [ "$1" = --pack-destination ] && dest=$2; shift; done
src="$(dirname "$0")/$package.tgz"
if [ ! -f "$src" ]; then
  printf 'npm error code E404\nnpm error 404 Not Found - GET %s\n' "$package" >&2
  exit 1
fi
cp "$src" "$dest/packed-1.0.0.tgz"
echo packed-1.0.0.tgz
NPM
chmod +x "$work/npm"
npm_client="$work/npm"

# A fetch that fails names the package and npm's own reason, and never the hash.
(fetch absent 00 "$work/a.tgz") 2>"$work/err"
check "a failed fetch ends the step" "$([ $? -ne 0 ]; echo $?)"
grep -q "npm pack absent failed: code E404 404 Not Found - GET absent;" "$work/err"
check "a failed fetch gives npm's reason: $(cat "$work/err")" $?
grep -q 'pinned hash' "$work/err"
check "a failed fetch is not called a hash mismatch" "$([ $? -ne 0 ]; echo $?)"

# Without npm's client at all, the shell's reason is given.
(npm_client="$work/no-such-npm" fetch absent 00 "$work/a.tgz") 2>"$work/err"
check "a missing client ends the step" "$([ $? -ne 0 ]; echo $?)"
grep -q "npm pack absent failed: .*no-such-npm" "$work/err"
check "a missing client is named: $(cat "$work/err")" $?

# An archive that arrives but is not the pinned one is refused for its hash.
printf 'not the archive' >"$work/other.tgz"
(fetch other 00 "$work/b.tgz") 2>"$work/err"
check "a wrong archive ends the step" "$([ $? -ne 0 ]; echo $?)"
grep -q "other does not match its pinned hash" "$work/err"
check "a wrong archive is named as such: $(cat "$work/err")" $?

# The pinned archive is kept.
sum="$(sha512sum "$work/other.tgz" | cut -d' ' -f1)"
(fetch other "$sum" "$work/c.tgz") 2>"$work/err"
check "the pinned archive is accepted: $(cat "$work/err")" $?
cmp -s "$work/other.tgz" "$work/c.tgz"
check "the pinned archive is written whole" $?

[ "$failures" -eq 0 ] && echo "setup fetch: all checks passed"
exit "$failures"
