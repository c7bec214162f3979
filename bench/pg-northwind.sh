#!/usr/bin/env bash
# Migrates Northwind into PostgreSQL twice in one run: with dbshift (session
# create --target postgresql, add-database, scan, generate, build with data)
# and the way a Linux user does it with mdbtools (mdb-schema ... postgres |
# psql, then mdb-export -I postgres of every table into psql). Prints both
# wall times, their ratio and what each carried over.
#
#   bench/pg-northwind.sh [BUILD_DIR] [ACCESS_FILE]
#
# Starts a throwaway cluster of its own (scripts/pg-cluster.sh) and stops it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
mdb=${2:-$here/../shared/fixtures/access/northwind.mdb}
[ -f "$mdb" ] || mdb=/work/shared/fixtures/access/northwind.mdb
dbshift=$build/bin/dbshift
[ -x "$dbshift" ] || { echo "no $dbshift: build the dbshift target first" >&2; exit 1; }

work=$(mktemp -d); chmod 755 "$work"
trap 'bash "$here/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir "$work/pg"; chmod 755 "$work/pg"
bash "$here/scripts/pg-cluster.sh" start "$work/pg" >/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
psql -qX -c "CREATE DATABASE viadbshift" -c "CREATE DATABASE viamdbtools"

now() { date +%s.%N; }

# dbshift
odbc="${DBSHIFT_PG_ODBC/Database=postgres/Database=viadbshift}"
repo=$work/repo.mdb
t0=$(now)
"$dbshift" session create nw --target postgresql --repository "$repo"
"$dbshift" session add-database nw "$mdb" --repository "$repo"
"$dbshift" scan nw --repository "$repo" 2>/dev/null
"$dbshift" generate nw --repository "$repo" 2>/dev/null
"$dbshift" build nw --server "$odbc" --account "$PGUSER" --password-file "$DBSHIFT_PG_PASSWORD_FILE" \
  --repository "$repo" >/dev/null 2>&1
t1=$(now)

# mdbtools
t2=$(now)
mdb-schema "$mdb" postgres | PGDATABASE=viamdbtools psql -qX >/dev/null 2>"$work/mdbtools-schema.err" || true
mdb-tables -1 "$mdb" | while IFS= read -r table; do
  mdb-export -I postgres -q "'" "$mdb" "$table" | PGDATABASE=viamdbtools psql -qX >/dev/null 2>>"$work/mdbtools-data.err" || true
done
t3=$(now)

ours=$(echo "$t1 - $t0" | bc -l); theirs=$(echo "$t3 - $t2" | bc -l)
printf 'dbshift:  %.2f s\nmdbtools: %.2f s\nratio dbshift/mdbtools: %.2f\n\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"

# What arrived. dbshift puts the tables in the schema of the file's user.
q() { PGDATABASE=$1 psql -qXAt -c "$2"; }
where="n.nspname NOT IN ('pg_catalog','information_schema','pg_toast')"
report() {
  local db=$1
  echo "tables=$(q "$db" "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid=c.relnamespace WHERE c.relkind='r' AND $where")"
  echo "types=$(q "$db" "SELECT string_agg(DISTINCT format_type(a.atttypid,a.atttypmod), ', ') FROM pg_attribute a JOIN pg_class c ON c.oid=a.attrelid JOIN pg_namespace n ON n.oid=c.relnamespace WHERE c.relkind='r' AND a.attnum>0 AND NOT a.attisdropped AND $where")"
  for k in p u f c; do
    echo "constraints_$k=$(q "$db" "SELECT count(*) FROM pg_constraint x JOIN pg_namespace n ON n.oid=x.connamespace WHERE x.contype='$k' AND $where")"
  done
  echo "indexes=$(q "$db" "SELECT count(*) FROM pg_indexes WHERE schemaname NOT IN ('pg_catalog','information_schema')")"
  echo "cascades=$(q "$db" "SELECT count(*) FILTER (WHERE confdeltype='c') || ' on delete, ' || count(*) FILTER (WHERE confupdtype='c') || ' on update' FROM pg_constraint WHERE contype='f'")"
  echo "counters=$(q "$db" "SELECT count(*) FROM information_schema.columns WHERE (is_identity='YES' OR column_default LIKE 'nextval%') AND table_schema NOT IN ('pg_catalog','information_schema')")"
  echo "defaults=$(q "$db" "SELECT count(*) FROM information_schema.columns WHERE column_default IS NOT NULL AND column_default NOT LIKE 'nextval%' AND table_schema NOT IN ('pg_catalog','information_schema')")"
  echo "rows=$(q "$db" "SELECT quote_ident(schemaname)||'.'||quote_ident(tablename) FROM pg_tables WHERE schemaname NOT IN ('pg_catalog','information_schema') ORDER BY lower(tablename)" |
    while IFS= read -r t; do printf '%s:%s ' "${t#*.}" "$(q "$db" "SELECT count(*) FROM $t")"; done)"
  echo "photo_sha256=$(q "$db" "SELECT encode(sha256(string_agg(photo, ''::bytea ORDER BY employeeid)), 'hex') FROM (SELECT * FROM $(q "$db" "SELECT quote_ident(schemaname)||'.'||quote_ident(tablename) FROM pg_tables WHERE lower(tablename)='employees'")) e" 2>&1 | head -1)"
  echo "notes_chars=$(q "$db" "SELECT sum(length(notes)) FROM $(q "$db" "SELECT quote_ident(schemaname)||'.'||quote_ident(tablename) FROM pg_tables WHERE lower(tablename)='employees'")" 2>&1 | head -1)"
}
echo "== dbshift"; report viadbshift
echo "== mdbtools"; report viamdbtools
echo "mdbtools schema errors: $(grep -c ERROR "$work/mdbtools-schema.err" || true); data errors: $(grep -c ERROR "$work/mdbtools-data.err" || true)"
grep -h ERROR "$work/mdbtools-schema.err" "$work/mdbtools-data.err" | cut -c1-160 | sort | uniq -c || true
