#!/usr/bin/env bash
# The rooms of the house and which of them each may include (docs/HOUSE.md draws it): every arrow
# runs down, none back up, and the core (service/, storage/, modes/) has no Qt. Windows and POSIX
# code sits only in the files named for their platform (…_windows.cpp, …_posix.cpp).
# Prints each include or line that breaks a rule; exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

declare -A may=(
  [service]="service"
  [storage]="storage service"
  [modes]="modes storage service"
  [panels]="panels modes storage service"
  [app]="app panels modes storage service"
  [cli]="cli modes storage service"
  [standin]="standin service"
)
bad=0
for room in "${!may[@]}"; do
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$text")
    if ! grep -qw "$target" <<<"${may[$room]}"; then
      echo "$file:$line: $room/ may not include $target/: $text"
      bad=1
    fi
  done < <(grep -nE '^#include "[a-z_]+/' -r "$room" --include='*.cpp' --include='*.h' /dev/null || true)
done

for room in service storage modes; do
  if grep -nE '^#include <Q' -r "$room" --include='*.cpp' --include='*.h'; then
    echo "the core ($room/) includes Qt"
    bad=1
  fi
done

while IFS= read -r found; do
  echo "$found: platform code outside a …_windows or …_posix file"
  bad=1
done < <(grep -lE '^#if.*(_WIN32|__linux__|__APPLE__)' -r service storage modes panels app cli \
  --include='*.cpp' --include='*.h' | grep -vE '_(windows|posix)\.(cpp|h)$' || true)

exit "$bad"
