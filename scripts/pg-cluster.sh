#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests, benchmarks and developers.
#
#   scripts/pg-cluster.sh start DIR   initialise (first time) and start a cluster in DIR
#   scripts/pg-cluster.sh stop DIR    stop it (the files stay; delete DIR to drop it)
#   scripts/pg-cluster.sh env DIR     print the shell variables below again
#
# The cluster listens on a Unix socket in DIR only (no TCP port), with
# password logons (scram-sha-256). The superuser is "dbshift"; its password is
# random and kept in DIR/password (mode 0600). `start` prints, and writes to
# DIR/env, variables a caller can source:
#   PGHOST PGPORT PGUSER PGDATABASE   for psql (PGPASSFILE points at DIR/pgpass)
#   DBSHIFT_PG_PASSWORD_FILE          the superuser's password file
#   DBSHIFT_PG_ODBC                   an ODBC connection string without UID/PWD
# As root, the server runs as the "postgres" account, which initdb requires.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
fi

pgbin=""
for v in 17 16 15; do
  if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then pgbin="/usr/lib/postgresql/$v/bin"; break; fi
done
if [ -z "$pgbin" ]; then
  echo "$0: no PostgreSQL server found; install the Debian package postgresql-15" >&2
  exit 1
fi

# Runs a server program as the account that owns the cluster.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port=5432

write_env() {
  local abs
  abs=$(cd "$dir" && pwd)
  umask 077
  printf '%s:%s:*:dbshift:%s\n' "$abs" "$port" "$(cat "$abs/password")" > "$abs/pgpass"
  [ "$(id -u)" -eq 0 ] && chown postgres "$abs/pgpass" 2>/dev/null || true
  cat > "$abs/env" <<EOF
export PGHOST='$abs'
export PGPORT='$port'
export PGUSER='dbshift'
export PGDATABASE='postgres'
export PGPASSFILE='$abs/pgpass'
export DBSHIFT_PG_PASSWORD_FILE='$abs/password'
export DBSHIFT_PG_ODBC='Driver={PostgreSQL Unicode};Servername=$abs;Port=$port;Database=postgres'
EOF
  cat "$abs/env"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$dir/password")
      mkdir -p "$dir/data"
      if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$dir" "$dir/data" "$dir/password"
      fi
      as_owner "$pgbin/initdb" -D "$dir/data" -U dbshift --pwfile="$dir/password" \
        --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    if ! as_owner "$pgbin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
      as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=$port -c fsync=off -c max_connections=100" \
        start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    fi
    write_env
    ;;
  stop)
    if [ -f "$dir/data/PG_VERSION" ]; then
      as_owner "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    ;;
  env)
    write_env
    ;;
  *)
    echo "usage: $0 start|stop|env DIR" >&2
    exit 2
    ;;
esac
