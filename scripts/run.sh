#!/usr/bin/env bash
# Sets up (packages, a build of the program and the libraries it loads) and
# runs the main job: the repository is created when missing and checked;
# every Access file given is added to a fresh session, scanned, and the
# session shown. The build's output goes to build/run-setup.log.
#   scripts/run.sh [ACCESS_FILE...]
# The repository is the one dbshift uses: DBSHIFT_REPOSITORY, else the DSDB
# setting (default: the user's data folder).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/run-setup.log
if ! ./scripts/setup.sh dbshift >"$log" 2>&1; then
  echo "run.sh: setting up failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
dbshift=./build/bin/dbshift
"$dbshift" -q repository check >/dev/null 2>&1 || "$dbshift" repository create
"$dbshift" repository check
[ $# -gt 0 ] || exit 0
session="run $(date +%Y%m%d-%H%M%S)"
"$dbshift" session create "$session"
for file in "$@"; do
  "$dbshift" session add-database "$session" "$file"
done
"$dbshift" scan "$session"
"$dbshift" session show "$session"
