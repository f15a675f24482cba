#!/usr/bin/env bash
# Fails when a C++ source of the tree does not match .clang-format (Debian's clang-format).
# With --fix, formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: the files above do not match .clang-format; run bash scripts/check-format.sh --fix" >&2
  exit 1
fi
