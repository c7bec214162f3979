#!/usr/bin/env bash
# The floor check names each include that breaks the floors, and only those:
# a small tree with one upward and one sideways include, and one allowed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/../check-floors.sh" "$here/floors")
status=$?
if [[ $status -ne 1 ]]; then
  echo "check-floors.sh exited $status, not 1"
  exit 1
fi
if ! diff <(printf "%s\n" "$out" | sort) <(sort "$here/floors/expected.txt"); then
  echo "check-floors.sh did not name exactly the expected includes"
  exit 1
fi
