#!/usr/bin/env bash
# How long `dbshift migrate` takes to end after Ctrl-C while its rows go by
# COPY over a slow link (bench/slowlink.py: RATE bytes a second towards the
# server, 15000 unless given), Northwind into a throwaway cluster. ROAD
# `odbc` sends the rows through psqlODBC (a data source over the same link)
# instead of COPY.
#
#   bench/cancel-slow-link.sh [BUILD_DIR] [RATE] [copy|odbc]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rate=${2:-15000}
road=${3:-copy}
mdb=$here/../shared/fixtures/access/northwind.mdb
[ -f "$mdb" ] || mdb=/work/shared/fixtures/access/northwind.mdb
dbshift=$build/bin/dbshift
[ -x "$dbshift" ] || { echo "no $dbshift: build the dbshift target first" >&2; exit 1; }

work=$(mktemp -d); chmod 755 "$work"
proxy=""
trap '[ -n "$proxy" ] && kill "$proxy" 2>/dev/null; bash "$here/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir "$work/pg"; chmod 755 "$work/pg"
bash "$here/scripts/pg-cluster.sh" start "$work/pg" >/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/bench/slowlink.py" "$port" "$PGHOST/.s.PGSQL.$PGPORT" "$rate" &
proxy=$!
sleep 0.5
cp "$mdb" "$work/nw.mdb"; chmod u+w "$work/nw.mdb"
server="postgresql://127.0.0.1:$port/postgres"
busy="query LIKE 'COPY %' AND state = 'active'"
if [ "$road" = odbc ]; then
  printf '[bench_pg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\n' "$port" \
    >"$work/odbc.ini"
  export ODBCINI=$work/odbc.ini
  server=bench_pg
  # The link holds a statement back: the server names it before it runs it.
  busy="query LIKE 'INSERT %'"
fi
DBSHIFT_BENCH_PW=$(cat "$DBSHIFT_PG_PASSWORD_FILE") XDG_CONFIG_HOME=$work/cfg XDG_DATA_HOME=$work/data \
  "$dbshift" migrate "$work/nw.mdb" --session s --target postgresql \
  --server "$server" --account "$PGUSER" --password-env DBSHIFT_BENCH_PW \
  >"$work/out.log" 2>&1 &
pid=$!
export DBSHIFT_BENCH_PW=
# Ctrl-C a second after the first COPY (or INSERT) is under way.
for _ in $(seq 1 600); do
  n=$(psql -X -At -c "SELECT count(*) FROM pg_stat_activity WHERE $busy")
  [ "${n:-0}" -ge 1 ] && break
  sleep 0.1
done
sleep 1
t0=$(date +%s.%N)
kill -INT "$pid"
rc=0; wait "$pid" || rc=$?
t1=$(date +%s.%N)
left=$(psql -X -At -c "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'dbshift'")
echo "exit $rc; $(echo "$t1 - $t0" | bc) s from Ctrl-C to the end; $left dbshift connections left on the server"
