#!/usr/bin/env bash
# Runs the commands of README.md as a newcomer would, so that they cannot go
# stale: every block after a `<!-- checked: run -->` line, in order, in one
# shell, from a copy of the clone's layout in BUILD/readme-check (the clone,
# ../shared/fixtures/access beside it, a home folder of its own); the
# output block after a `<!-- checked: output -->` line must appear in what
# the run block before it printed, line by line in order, `…` standing for
# any text. A run block must exit 0 (or the status `<!-- checked: run,
# status N -->` names).
#   scripts/readme-check.sh SOURCE_DIR BUILD_DIR FIXTURES_DIR PG_CLUSTER_DIR
# The README's own server, postgresql://admin@db.example.org/sales with its
# password in ~/.pg-password, stands for the CTest cluster in PG_CLUSTER_DIR.
set -euo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
fixtures=$3
cluster=$4
if [ ! -d "$fixtures" ]; then
  echo "readme-check: skipped: no fixtures at $fixtures"
  exit 0
fi
if [ ! -f "$cluster/env" ]; then
  echo "readme-check: no PostgreSQL cluster in $cluster (the CTest fixture starts it)" >&2
  exit 1
fi

box=$build/readme-check
if [ -d "$box/home/.local/share/dbshift/pg/data" ]; then
  "$src/scripts/pg-cluster.sh" stop "$box/home/.local/share/dbshift/pg" >/dev/null 2>&1 || true
fi
rm -rf "$box"
mkdir -p "$box/clone/build" "$box/shared/fixtures" "$box/home"
# As root the cluster runs as postgres, which must reach its folder.
chmod 755 "$box" "$box/home"
ln -s "$(cd "$fixtures" && pwd)" "$box/shared/fixtures/access"
ln -s "$build/bin" "$box/clone/build/bin"
cp -r "$src/scripts" "$box/clone/scripts"
mkdir -p "$box/clone/platform/dao/access"
cp "$src/platform/dao/access/fetch_npm_files.sh" "$box/clone/platform/dao/access/" 2>/dev/null || true
# The packages are there and CTest has built the program: setting up is done.
printf '#!/bin/sh\nexit 0\n' >"$box/clone/scripts/setup.sh"

# A server of the README's own: the CTest cluster, clean of an earlier copy.
. "$cluster/env"
psql -X -q -v ON_ERROR_STOP=1 -c "DROP SCHEMA IF EXISTS northwind CASCADE" >/dev/null
psql -X -q -c "DROP DATABASE IF EXISTS sales_by_hand" >/dev/null
psql -X -q -c "DROP ROLE IF EXISTS northwind" >/dev/null 2>&1 || true
cp "$DBSHIFT_PG_PASSWORD_FILE" "$box/home/.pg-password"
chmod 600 "$box/home/.pg-password"
server_url="postgresql://dbshift@/postgres?host=$cluster"
unset PGHOST PGPORT PGUSER PGDATABASE PGPASSFILE DBSHIFT_PG_PASSWORD_FILE DBSHIFT_PG_ODBC

# The blocks, each in a file of its own: run-N.sh, output-N.txt, status-N.
python3 - "$src/README.md" "$box/blocks" <<'EOF'
import os, re, sys
text = open(sys.argv[1], encoding="utf-8").read().split("\n")
out = sys.argv[2]
os.makedirs(out)
n, i = 0, 0
while i < len(text):
    m = re.match(r"<!-- checked: (run|output)(?:, status (\d+))? -->$", text[i])
    if not m:
        i += 1
        continue
    kind, status = m.group(1), m.group(2) or "0"
    i += 1
    if not text[i].startswith("```"):
        sys.exit(f"README.md:{i+1}: a checked block must follow its marker")
    i += 1
    body = []
    while not text[i].startswith("```"):
        body.append(text[i])
        i += 1
    if kind == "run":
        n += 1
        open(f"{out}/run-{n}.sh", "w").write("\n".join(body) + "\n")
        open(f"{out}/status-{n}", "w").write(status)
    else:
        open(f"{out}/output-{n}.txt", "w").write("\n".join(body) + "\n")
print(n)
EOF

cd "$box/clone"
export HOME=$box/home
unset XDG_DATA_HOME XDG_CONFIG_HOME DBSHIFT_REPOSITORY
failed=0
for run in "$box"/blocks/run-*.sh; do
  n=${run##*/run-}
  n=${n%.sh}
  # The README's server is the cluster.
  sed -i -e "s|postgresql://admin@db.example.org/sales|$server_url|g" \
    -e "s|^export PGHOST=db.example.org PGUSER=admin PGDATABASE=sales\$|. '$cluster/env'|" "$run"
  status=0
  bash -euo pipefail "$run" >"$box/blocks/got-$n.txt" 2>&1 </dev/null || status=$?
  if [ "$status" -ne "$(cat "$box/blocks/status-$n")" ]; then
    echo "readme-check: block $n exited $status, not $(cat "$box/blocks/status-$n"):" >&2
    sed 's/^/  | /' "$run" >&2
    tail -n 20 "$box/blocks/got-$n.txt" | sed 's/^/  > /' >&2
    failed=1
    continue
  fi
  if [ -f "$box/blocks/output-$n.txt" ]; then
    if ! python3 - "$box/blocks/output-$n.txt" "$box/blocks/got-$n.txt" <<'EOF'
import re, sys
want = [l for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l.strip()]
got = open(sys.argv[2], encoding="utf-8", errors="replace").read().split("\n")
j = 0
for w in want:
    pattern = re.compile("^" + ".*".join(re.escape(p) for p in w.rstrip().split("…")) + r"\s*$")
    while j < len(got) and not pattern.match(got[j]):
        j += 1
    if j == len(got):
        print(f"readme-check: this line of the README's output was not printed (in order):\n  {w}", file=sys.stderr)
        sys.exit(1)
    j += 1
EOF
    then
      echo "readme-check: block $n printed:" >&2
      sed 's/^/  > /' "$box/blocks/got-$n.txt" >&2
      failed=1
    fi
  fi
done
# The quick start's own cluster, when a block left it running.
if [ -d "$box/home/.local/share/dbshift/pg/data" ]; then
  "$src/scripts/pg-cluster.sh" stop "$box/home/.local/share/dbshift/pg" >/dev/null 2>&1 || true
fi
[ $failed -eq 0 ] && echo "readme-check: every checked block of README.md ran as written"
exit $failed
