#!/usr/bin/env bash
# Sets up (packages, build) and runs the main job: the repository is created
# when missing and checked; every Access file given is added to a fresh
# session, scanned, and the session shown.
#   scripts/run.sh [ACCESS_FILE...]
# The repository is the DSDB setting (default: the user's data folder), or
# the one named by DBSHIFT_REPOSITORY.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
dbshift=./build/bin/dbshift
repo="${DBSHIFT_REPOSITORY:-${XDG_DATA_HOME:-$HOME/.local/share}/dbshift/ds.mdb}"
mkdir -p "$(dirname "$repo")"
[ -e "$repo" ] || "$dbshift" repository create "$repo"
"$dbshift" repository check "$repo"
[ $# -gt 0 ] || exit 0
session="run $(date +%Y%m%d-%H%M%S)"
"$dbshift" session create "$session" --repository "$repo"
for file in "$@"; do
  "$dbshift" session add-database "$session" "$(realpath "$file")" --repository "$repo"
done
"$dbshift" scan "$session" --repository "$repo"
"$dbshift" session show "$session" --repository "$repo"
