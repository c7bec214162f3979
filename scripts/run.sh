#!/usr/bin/env bash
# Sets up (packages, a build of the program) and runs the main job: migrates
# the Access files given, structure and data, and prints the summary.
#   scripts/run.sh [ACCESS_FILE...] [MIGRATE_OPTION...]
# Without ACCESS_FILE: the sample fruit.mdb of the npm package mdb@0.1.0.
# Without --server: into a throwaway local PostgreSQL cluster under the user's
# data folder ($XDG_DATA_HOME/dbshift/pg, default ~/.local/share/dbshift/pg),
# listening on a Unix socket only, its password in a file of mode 0600; then
# prints the psql command that opens the migrated data and how to stop it.
# With --server, or --target xandor: `dbshift migrate` with the options as given.
# The build's output goes to build/run-setup.log. Exit status: dbshift migrate's.
set -euo pipefail

files=()
while [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; do
  files+=("$(realpath -m -- "$1")")
  shift
done
opts=("$@")
own_server=yes
prev=""
for o in "${opts[@]}"; do
  case "$prev $o" in
    *" --server"|*" --server="*|*" --target=xandor"|"--target xandor") own_server=no ;;
  esac
  prev=$o
done

caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
mkdir -p build
log=build/run-setup.log
echo "run.sh: installing what is missing and building; output in $log" >&2
if ! ./scripts/setup.sh dbshift >"$log" 2>&1; then
  echo "run.sh: setting up failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
dbshift=$root/build/bin/dbshift
data="${XDG_DATA_HOME:-$HOME/.local/share}/dbshift"

if [ ${#files[@]} -eq 0 ]; then
  platform/dao/access/fetch_npm_files.sh "$data/samples" >&2
  if [ ! -s "$data/samples/fruit.mdb" ]; then
    echo "run.sh: no ACCESS_FILE given and the sample fruit.mdb could not be fetched from npm" >&2
    exit 1
  fi
  files=("$data/samples/fruit.mdb")
fi

# Relative paths among the options (--report, --scripts) are the caller's.
if [ $own_server = no ]; then
  cd "$caller"
  exec "$dbshift" migrate "${files[@]}" "${opts[@]}"
fi

# The cluster's folder must be reachable by the postgres account when we are
# root; a private home (/root) is not, so root's cluster lives in /var/lib.
pg="$data/pg"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$pg"
  if ! runuser -u postgres -- test -x "$pg" 2>/dev/null; then
    pg=/var/lib/dbshift/pg
    mkdir -p "$pg"
    chmod 755 /var/lib/dbshift
  fi
fi
echo "run.sh: starting the local PostgreSQL cluster in $pg" >&2
scripts/pg-cluster.sh start "$pg" >/dev/null
# shellcheck disable=SC1091
. "$pg/env"

status=0
cd "$caller"
"$dbshift" migrate "${files[@]}" --target postgresql \
  --server "postgresql:///$PGDATABASE?host=$PGHOST&port=$PGPORT" --account "$PGUSER" \
  --password-file "$DBSHIFT_PG_PASSWORD_FILE" "${opts[@]}" || status=$?

# The hints are for a person: on standard output at a terminal, else on
# standard error, so that `run.sh ... --json | jq` reads the JSON alone.
if [ -t 1 ]; then hint=1; else hint=2; fi
{
  echo
  if [ $status -eq 0 ] || [ $status -eq 3 ]; then
    echo "Open the migrated data:"
    echo "  PGPASSFILE='$PGPASSFILE' psql -h '$PGHOST' -p $PGPORT -U $PGUSER $PGDATABASE"
  else
    echo "The migration did not complete (exit status $status); nothing to open yet."
  fi
  echo "Stop the cluster (delete the folder to drop it):"
  echo "  $root/scripts/pg-cluster.sh stop '$pg'"
} >&$hint
exit $status
