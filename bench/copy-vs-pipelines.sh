#!/usr/bin/env bash
# Moves Access files into PostgreSQL along every road side by side, on one
# throwaway cluster, each road into a database of its own, ROUNDS times:
#   dbshift      dbshift migrate --target postgresql, its default --jobs
#   dbshift-j1   the same with --jobs 1
#   dbshift-j2   the same with --jobs 2
#   verify       the same with --verify (only when dbshift has it)
#   bare-copy    only psql \copy of every table, in one psql, from CSV files
#                mdb-export wrote beforehand, into tables made beforehand
#                without indexes or keys (mdb-schema --no-indexes
#                --no-relations): the server's limit for these rows
#   csv-copy     mdb-schema | psql, then mdb-export (CSV) | psql \copy per table
#   inserts      mdb-schema | psql, then mdb-export -I postgres | psql per table
# Prints each run, then per file and road the median wall time, its ratios
# to bare-copy and csv-copy, dbshift's peak memory (/usr/bin/time -v) and
# the rows per second of its data step alone (from its line per table).
#
#   bench/copy-vs-pipelines.sh [BUILD_DIR] [ROUNDS] [ACCESS_FILE...]
#   ROADS="dbshift bare-copy csv-copy" bench/copy-vs-pipelines.sh ...   some roads only
#   taskset -c 0,1 bench/copy-vs-pipelines.sh ...   everything (the server too) on 2 cores
#   BEFORE=OTHER_BUILD_DIR ...   adds the road "before": that build's dbshift, its default --jobs
#
# Without files: Northwind, and a large Northwind whose Orders holds
# 498,830 rows with unique keys (platform/dao/access/make_large_northwind.py).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build}")
rounds=${2:-3}
shift $(( $# > 2 ? 2 : $# ))
dbshift=$build/bin/dbshift
[ -x "$dbshift" ] || { echo "no $dbshift: build the dbshift target first" >&2; exit 1; }
command -v mdb-export >/dev/null || { echo "mdb-export is not installed (Debian package mdbtools)" >&2; exit 1; }

work=$(mktemp -d); chmod 755 "$work"
trap 'bash "$here/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
northwind=$here/../shared/fixtures/access/northwind.mdb
[ -f "$northwind" ] || northwind=/work/shared/fixtures/access/northwind.mdb
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  python3 "$here/platform/dao/access/make_large_northwind.py" "$northwind" "$work/large.mdb" 600 >/dev/null
  files=("$northwind" "$work/large.mdb")
fi

mkdir "$work/pg"; chmod 755 "$work/pg"
bash "$here/scripts/pg-cluster.sh" start "$work/pg" >/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$dbshift" repository create "$work/ds.mdb" >/dev/null

if [ -n "${ROADS:-}" ]; then
  read -r -a roads <<<"$ROADS"
else
  roads=(dbshift dbshift-j1 dbshift-j2)
  "$dbshift" migrate --help 2>/dev/null | grep -q -- '--verify' && roads+=(verify)
  roads+=(bare-copy csv-copy inserts)
fi
if [ -n "${BEFORE:-}" ]; then
  [ -x "$BEFORE/bin/dbshift" ] || { echo "no $BEFORE/bin/dbshift" >&2; exit 1; }
  roads=(before "${roads[@]}")
fi
echo "cores: $(nproc) of $(nproc --all)"

fresh() {  # an empty database of that name
  psql -qX -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1" >/dev/null
  # dbshift's roles are the cluster's; a run before may have left them.
  psql -qXAt -c "SELECT quote_ident(rolname) FROM pg_roles WHERE NOT rolsuper AND rolname NOT LIKE 'pg\_%'" |
    while IFS= read -r r; do psql -qX -c "DROP OWNED BY $r CASCADE" -c "DROP ROLE $r" >/dev/null 2>&1 || true; done
}

dbshift_road() {  # file database extra-options...; stderr holds its line per table
  local file=$1 db=$2; shift 2
  local rc=0 program=$dbshift
  [ "${1:-}" = --before ] && { program=$BEFORE/bin/dbshift; shift; }
  /usr/bin/time -v -o "$work/time" "$program" migrate "$file" --target postgresql --repository "$work/ds.mdb" \
    --session bench --replace --scripts "$work/sql" --server "${DBSHIFT_PG_ODBC/Database=postgres/Database=$db}" \
    --account "$PGUSER" --password-file "$DBSHIFT_PG_PASSWORD_FILE" "$@" >/dev/null 2>"$work/lines" || rc=$?
  # 3: moved, with problems logged (mdbtools' own refusals are not counted either)
  [ $rc -eq 0 ] || [ $rc -eq 3 ] || { cat "$work/lines" >&2; exit $rc; }
}

csv_road() {  # file database
  local file=$1 db=$2 t
  mdb-schema "$file" postgres | PGDATABASE=$db psql -qX >/dev/null 2>>"$work/csv.err" || true
  mdb-tables -1 "$file" | while IFS= read -r t; do
    mdb-export -D '%Y-%m-%d %H:%M:%S' "$file" "$t" |
      PGDATABASE=$db psql -qX -c "\\copy \"${t,,}\" FROM STDIN WITH (FORMAT csv, HEADER true)" >/dev/null 2>>"$work/csv.err" || true
  done
}

# bare-copy's CSV files and its \copy script, made before any road is timed.
csv_beforehand() {  # file -> $work/bare/NAME/{schema.sql,load.psql}
  local file=$1 dir=$work/bare/$(basename "$1") t
  mkdir -p "$dir"
  mdb-schema --no-indexes --no-relations "$file" postgres >"$dir/schema.sql" 2>/dev/null
  : >"$dir/load.psql"
  while IFS= read -r t; do
    mdb-export -D '%Y-%m-%d %H:%M:%S' "$file" "$t" >"$dir/$t.csv"
    printf '\\copy "%s" FROM %s WITH (FORMAT csv, HEADER true)\n' "${t,,}" "'$dir/$t.csv'" >>"$dir/load.psql"
  done < <(mdb-tables -1 "$file")
}

bare_prepare() {  # file database: the tables, untimed
  PGDATABASE=$2 psql -qX -f "$work/bare/$(basename "$1")/schema.sql" >/dev/null 2>>"$work/bare.err" || true
}

bare_road() {  # file database: the rows alone, timed
  PGDATABASE=$2 psql -qX -f "$work/bare/$(basename "$1")/load.psql" >/dev/null 2>>"$work/bare.err" || true
}

insert_road() {  # file database
  local file=$1 db=$2 t
  mdb-schema "$file" postgres | PGDATABASE=$db psql -qX >/dev/null 2>>"$work/insert.err" || true
  mdb-tables -1 "$file" | while IFS= read -r t; do
    mdb-export -I postgres -q "'" -D '%Y-%m-%d %H:%M:%S' "$file" "$t" |
      PGDATABASE=$db psql -qX >/dev/null 2>>"$work/insert.err" || true
  done
}

results=$work/results
: >"$results"
for f in "${files[@]}"; do
  name=$(basename "$f")
  [[ " ${roads[*]} " == *" bare-copy "* ]] && csv_beforehand "$f"
  for i in $(seq "$rounds"); do
    for road in "${roads[@]}"; do
      db=b_$(echo "$road" | tr -c 'a-z0-9\n' '_')
      fresh "$db"
      [ "$road" = bare-copy ] && bare_prepare "$f" "$db"
      start=$(date +%s.%N)
      case $road in
        dbshift) dbshift_road "$f" "$db" ;;
        before) dbshift_road "$f" "$db" --before ;;
        dbshift-j1) dbshift_road "$f" "$db" --jobs 1 ;;
        dbshift-j2) dbshift_road "$f" "$db" --jobs 2 ;;
        verify) dbshift_road "$f" "$db" --jobs 2 --verify ;;
        bare-copy) bare_road "$f" "$db" ;;
        csv-copy) csv_road "$f" "$db" ;;
        inserts) insert_road "$f" "$db" ;;
      esac
      end=$(date +%s.%N)
      wall=$(python3 -c "print(f'{$end - $start:.3f}')")
      rss=-; rate=-
      if [[ $road == dbshift* || $road == verify || $road == before ]]; then
        rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
        # The data step alone: every table's rows over its seconds (tables of
        # one run may overlap, so with --jobs 2 this is per connection).
        rate=$(python3 - "$work/lines" <<'PY'
import re, sys
rows = secs = 0.0
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r".*: ([\d,]+) rows in ([\d.]+) s", line)
    if m:
        rows += float(m.group(1).replace(",", "")); secs += float(m.group(2))
print(f"{rows / secs:.0f}" if secs > 0 else "-")
PY
)
      fi
      rows=$(PGDATABASE=$db psql -qXAt -c "SELECT coalesce(sum(n_live_tup), 0) FROM pg_stat_user_tables" 2>/dev/null || echo -)
      echo "$name $road round $i: ${wall} s, peak ${rss} kB, data step ${rate} rows/s, rows on the server ~${rows}"
      echo "$name $road $wall $rss $rate" >>"$results"
    done
  done
done

python3 - "$results" <<'PY'
import statistics, sys, collections
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, road, wall, rss, rate = line.split()
    runs[(name, road)].append((float(wall), rss, rate))
print()
def ratio(name, road, wall):
    if (name, road) not in runs:
        return "-"
    return f"{wall / statistics.median(r[0] for r in runs[(name, road)]):.2f}"
print("| file | road | median wall | ratio to bare-copy | ratio to csv-copy | peak memory | data step |")
print("|---|---|---|---|---|---|---|")
for (name, road), rs in runs.items():
    wall = statistics.median(r[0] for r in rs)
    rss = [int(r[1]) for r in rs if r[1] != "-"]
    rate = [float(r[2]) for r in rs if r[2] != "-"]
    print(f"| {name} | {road} | {wall:.2f} s | {ratio(name, 'bare-copy', wall)} | {ratio(name, 'csv-copy', wall)} | "
          f"{(str(round(max(rss) / 1024)) + ' MB') if rss else '-'} | "
          f"{(format(round(statistics.median(rate)), ',') + ' rows/s') if rate else '-'} |")
PY
