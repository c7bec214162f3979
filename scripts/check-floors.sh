#!/usr/bin/env bash
# Checks that no folder includes a folder beside or above it. Every source
# and header below SOURCE_DIR (tests and their support included) is read;
# a line `#include "folder/..."` names the folder it uses.
# Usage: scripts/check-floors.sh [SOURCE_DIR]; exit 1 with one line per
# include that breaks the floors.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Floors from the bottom; folders on one floor stand beside each other. The
# components other than the program sit above what they use; the program's
# entry joins the two front ends.
declare -A floor=(
  [platform]=0 [namecheck]=0
  [diagnostics]=10
  [pipeadapter]=15 [odbcreg]=15
  [repository]=20
  [scanner]=30 [exprconv]=30
  [ddlgen]=40
  [mover]=50 [rewriter]=50 [reports]=50
  [pool]=55
  [engine]=60
  [cli]=70 [wizard]=70
  [program]=80
)

status=0
while IFS= read -r -d '' file; do
  from=${file%%/*}
  [[ -n ${floor[$from]+set} ]] || continue
  while IFS=: read -r line to; do
    [[ -n ${floor[$to]+set} ]] || continue
    [[ $to == "$from" ]] && continue
    if (( floor[$to] >= floor[$from] )); then
      echo "$file:$line: $from/ includes $to/, which is not below it"
      status=1
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$file" |
           sed -E 's/^([0-9]+):.*"([A-Za-z0-9_]+)\/$/\1:\2/')
done < <(find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
           -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) -printf '%P\0')
exit $status
