#!/usr/bin/env bash
# Formats the project's C++ sources with .clang-format, or with --check lists what differs and
# fails (the test suite runs the check).
#   scripts/format.sh [--check]
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$src"
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' | grep -v '^third_party/' \
  | grep -v '^editor-core/src/cmyk/profile.cpp$')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files as .clang-format says"
else
  clang-format -i "${files[@]}"
fi
