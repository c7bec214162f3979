#!/usr/bin/env bash
# Sets up (packages, build) and runs the main job. Until the migration
# command lands, the main job creates the repository when it is missing and
# checks it: scripts/run.sh [REPOSITORY]   (default: the user's data folder)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
repo="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/dbshift/ds.mdb}"
mkdir -p "$(dirname "$repo")"
if [ ! -e "$repo" ]; then
  ./build/bin/dbshift repository create "$repo"
fi
./build/bin/dbshift repository check "$repo"
