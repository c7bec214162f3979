#!/usr/bin/env bash
# Drives the wizard through its pages in a real window under Xvfb, with
# Northwind added, scanned, its schema statements generated and the whole
# migrated into a throwaway PostgreSQL cluster, and saves a PNG of every
# page, at 100 % and 200 %. Prints the folder of the pictures.
#   scripts/screenshots.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$(mktemp -d /tmp/dbshift-screenshots.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
fixtures=${DBSHIFT_FIXTURES_DIR:-$root/../shared/fixtures/access}
[ -f "$fixtures/northwind.mdb" ] || { echo "screenshots: no $fixtures/northwind.mdb" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (Debian package xvfb)" >&2; exit 1; }

scripts/setup.sh dbshift_screenshots >/dev/null

# A settings and data folder of its own, so nothing of the user's is touched.
work=$(mktemp -d /tmp/dbshift-screenshots-home.XXXXXX)
# The server's own folder, where its owner can reach it.
pg=$(mktemp -d /tmp/dbshift-screenshots-pg.XXXXXX)
trap 'scripts/pg-cluster.sh stop "$pg" >/dev/null 2>&1 || true; rm -rf "$work" "$pg"' EXIT
cp "$fixtures/northwind.mdb" "$work/northwind.mdb"
chmod u+w "$work/northwind.mdb"
scripts/pg-cluster.sh start "$pg" >/dev/null
# shellcheck disable=SC1091
. "$pg/env"

# At 100 % and at 200 % (QT_SCALE_FACTOR), each in a folder of its own; each
# run starts from fresh settings and repository at the same paths, so that
# the server takes the second build as the same one again.
# SCALES="1 1.5 2" adds 150 %.
for scale in ${SCALES:-1 2}; do
  percent=$(awk -v s="$scale" 'BEGIN { printf "%d", s * 100 }')
  mkdir -p "$out/$percent"
  rm -rf "$work/cfg" "$work/data"
  width=$(awk -v s="$scale" 'BEGIN { printf "%d", 1280 * s }')
  height=$(awk -v s="$scale" 'BEGIN { printf "%d", 1024 * s }')
  env -u DBSHIFT_REPOSITORY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u QT_STYLE_OVERRIDE \
    QT_SCALE_FACTOR="$scale" \
    XDG_CONFIG_HOME="$work/cfg" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
    PGHOST="$PGHOST" PGUSER="$PGUSER" DBSHIFT_PG_PASSWORD_FILE="$DBSHIFT_PG_PASSWORD_FILE" \
    xvfb-run -a -s "-screen 0 ${width}x${height}x24 -dpi 96" \
    "$root/build/bin/dbshift_screenshots" "$work/northwind.mdb" "$out/$percent"
done
echo "$out"
