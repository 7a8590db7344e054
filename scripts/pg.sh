#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL server for the tests on 127.0.0.1:${PGPORT:-29499}.
# The port lies below the kernel's ephemeral range (32768-60999), so that the tests' many client
# connections can never hold it when the server (re)starts.
#   scripts/pg.sh start   prints the ODBC connection string on its last line
#   scripts/pg.sh stop
# initdb and pg_ctl refuse to run as root, so as root they run as the postgres user in a
# folder that user owns.
set -euo pipefail
port="${PGPORT:-29499}"
dir="${PGDATA_DIR:-/tmp/tessela-pg-$port}"
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_pg() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}
case "${1:-}" in
  start)
    if [[ -f "$dir/data/postmaster.pid" ]] && as_pg "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
      :
    else
      rm -rf "$dir"
      mkdir -p "$dir"
      [[ $(id -u) -eq 0 ]] && chown postgres:postgres "$dir"
      as_pg "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
      as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c max_connections=200" start >/dev/null
      as_pg "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres tessela
    fi
    echo "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=tessela;Uid=postgres;Pwd=;"
    ;;
  stop)
    if [[ -d "$dir/data" ]]; then
      as_pg "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
      rm -rf "$dir"
    fi
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
