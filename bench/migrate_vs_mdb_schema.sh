#!/usr/bin/env bash
# Times `dbshift migrate` on Northwind, scripts only (--target xandor, no
# server), against mdbtools' `mdb-schema northwind.mdb postgres` in the same
# run, alternating, ROUNDS times; prints each round, the medians and their
# ratio dbshift / mdb-schema. mdb-schema writes table statements only; the
# migrate run also scans into the repository, generates every statement group
# and writes the twelve script files.
# usage: bench/migrate_vs_mdb_schema.sh [DBSHIFT_BINARY] [ROUNDS] [ACCESS_FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/bin/dbshift}")
rounds="${2:-7}"
file=$(realpath "${3:-$root/../shared/fixtures/access/northwind.mdb}")
command -v mdb-schema >/dev/null || { echo "mdb-schema is not installed (Debian package mdbtools)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg" XDG_DATA_HOME="$work/data"
# The repository exists before the first round, as it does for a user's second run.
"$bin" repository create "$work/ds.mdb" >/dev/null

seconds() {  # wall seconds of the command given
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { local rc=$?; [ $rc -eq 3 ] || { cat "$work/err" >&2; exit $rc; }; }
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.4f}')"
}

migrate=(); schema=()
for i in $(seq "$rounds"); do
  m=$(seconds "$bin" migrate "$file" --target xandor --repository "$work/ds.mdb" --session bench --replace \
        --scripts "$work/sql" --quiet)
  s=$(seconds mdb-schema "$file" postgres)
  echo "round $i: dbshift migrate ${m} s, mdb-schema ${s} s"
  migrate+=("$m"); schema+=("$s")
done
python3 - "${migrate[*]}" "${schema[*]}" <<'PY'
import statistics, sys
m = statistics.median(map(float, sys.argv[1].split()))
s = statistics.median(map(float, sys.argv[2].split()))
print(f"median dbshift migrate {m:.3f} s, mdb-schema {s:.3f} s, ratio {m / s:.1f}")
PY
