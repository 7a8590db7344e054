#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs every one of them and writes
# bench/RESULTS.md (bench/results.py reads the runs). About ten minutes.
#   BENCH_REPETITIONS   repetitions of each Google Benchmark case, interleaved (default 5)
#   BENCH_SITE_SECONDS  length of one wrk run (default 5); BENCH_SITE_ROUNDS rounds (default 3)
#   BENCH_PGPORT        port of the throwaway PostgreSQL server (default 29498)
#   BENCH_DISK_DIR      the folder on disk for the on-disk run (default build-bench/disk)
#   JOBS                build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench  # wrk, PostgreSQL and libpq as the tests need them, and perf
root=$PWD
build="${BENCH_BUILD_DIR:-build-bench}"
reps="${BENCH_REPETITIONS:-5}"
site_seconds="${BENCH_SITE_SECONDS:-5}"
site_rounds="${BENCH_SITE_ROUNDS:-3}"
pgport="${BENCH_PGPORT:-29498}"
disk="${BENCH_DISK_DIR:-$build/disk}"
command="bash scripts/bench.sh"
for v in BENCH_REPETITIONS BENCH_SITE_SECONDS BENCH_SITE_ROUNDS BENCH_PGPORT BENCH_DISK_DIR BENCH_BUILD_DIR; do
  [[ -n ${!v:-} ]] && command="$v=${!v} $command"
done
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSELA_TESTS=OFF -DTESSELA_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null

out="$build/results"
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  PGPORT=$pgport scripts/pg.sh stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# glibc returns freed heap to the system (trim) and maps large blocks afresh, both at points
# that vary from run to run; fixed thresholds take that noise out, on both sides alike.
tuned=(env GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432)
export ODBCSYSINI="$root/odbc" ODBCINI="$root/odbc/odbc.ini"

# bench NAME OUTPUT [ARGS...]: one Google Benchmark program, its runs as JSON in OUTPUT.
bench() {
  local name=$1 output=$2
  shift 2
  echo "== bench_$name $*" >&2
  "${tuned[@]}" "$build/bench/bench_$name" --benchmark_enable_random_interleaving=true \
    --benchmark_repetitions="$reps" --benchmark_out_format=json --benchmark_out="$out/$output.json" \
    "$@" >"$out/$output.log" 2>&1
}

# profile NAME PROGRAM PROJECT_FILTER RAW_FILTER: each side of a pair alone under perf, its
# self time by symbol into profile-NAME-{project,raw}.txt, for the rows that miss their goal.
profile() {
  local name=$1 program=$2 side filter
  command -v perf >/dev/null || return 0
  for side in project raw; do
    filter=$3
    [[ $side == raw ]] && filter=$4
    echo "== profile $name $side" >&2
    "${tuned[@]}" perf record -q -F 2999 -o "$tmp/perf.data" -- "$build/bench/bench_$program" \
      --benchmark_filter="$filter" --benchmark_min_time=2 >/dev/null 2>&1 || continue
    perf report -q -i "$tmp/perf.data" --no-children --stdio --sort dso,sym --percent-limit 1.5 \
      2>/dev/null >"$out/profile-$name-$side.txt" || true
  done
}

bench translate translate
bench dialect dialect
bench recordset recordset
bench records records
TESSELA_BENCH_DIR="$disk" bench records records_disk --benchmark_filter='cadastrar_item'
rm -rf "$disk"
bench menu menu
bench oid oid --benchmark_filter='processes(_raw)?/'
profile traduzsql translate 'BM_Translate/1024$' 'BM_CopyAndUpper/1024$'
profile scan recordset 'scan/recordset$' 'scan/raw'
profile scan_by_name recordset 'scan/recordset_by_name' 'scan/raw'
profile cadastrar_item records 'BM_cadastrar_item/1000$' 'BM_cadastrar_item_raw/1000$'
profile oid oid 'processes/' 'processes_raw/'
profile menu menu 'BM_Montar_Menu$' 'BM_Montar_Menu_replay_compiled_once'

# PostgreSQL through the throwaway server, on its own port.
if [[ -x "$build/bench/bench_recordset_odbc" ]]; then
  export TESSELA_PG
  TESSELA_PG=$(PGPORT=$pgport scripts/pg.sh start | tail -1)
  bench recordset_odbc recordset_odbc
  bench oid oid_postgresql --benchmark_filter='Postgresql'
  profile pg_one_row recordset_odbc 'BM_OneRow_Native' 'BM_OneRow_Libpq'
  profile pg_scan recordset_odbc 'BM_Select100k_Native' 'BM_Select100k_Libpq'
  profile pg_cadastrar_item recordset_odbc 'BM_CadastrarItem_Native' 'BM_CadastrarItem_Libpq'
  PGPORT=$pgport scripts/pg.sh stop
  unset TESSELA_PG
fi

# The site's home page with wrk, against the bare server answering the bytes of that page.
# Each round starts a fresh site (a fresh database, and no sessions left by the round before).
wait_for_address() {  # FILE: prints the http:// address the server wrote there
  for _ in $(seq 100); do
    if grep -qo 'http://127.0.0.1:[0-9]*/' "$1" 2>/dev/null; then
      grep -o 'http://127.0.0.1:[0-9]*/' "$1" | head -1
      return
    fi
    sleep 0.1
  done
  echo "bench.sh: no server address in $1" >&2
  cat "$1" >&2
  exit 1
}
# run_wrk SERVER COOKIE CONNECTIONS ROUND ADDRESS [HEADER]
run_wrk() {
  local server=$1 cookie=$2 c=$3 round=$4 address=$5 header=${6:-}
  local threads=$((c < 4 ? c : 4)) log="$out/wrk-$server-$cookie-$c-$round.log"
  wrk -t"$threads" -c"$c" -d"${site_seconds}s" ${header:+-H "$header"} "$address" >"$log"
  # A run with failed requests is kept, and listed under the results.
  if grep -q 'Non-2xx\|Socket errors' "$log"; then
    echo "bench.sh: errors in $log" >&2
    printf '%s: %s\n' "$(basename "$log")" "$(grep 'Non-2xx\|Socket errors' "$log" | tr -s ' ')" \
      >>"$out/site-errors.txt"
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$server" "$cookie" "$c" "$round" \
    "$(awk '/^Requests\/sec:/ {print $2}' "$log")" >>"$out/site.tsv"
}
for round in $(seq "$site_rounds"); do
  echo "== site round $round" >&2
  site_dir="$tmp/site-$round"
  mkdir -p "$site_dir"
  "${tuned[@]}" "$build/tessela" site --db "Provider=SQLite;Data Source=$site_dir/site.db" --port 0 \
    --log "$site_dir/site.log" >"$site_dir/out" 2>&1 &
  pids+=($!)
  site_pid=$!
  site=$(wait_for_address "$site_dir/out")
  # The home page's bytes and headers, once without a cookie (it stores nothing, so no session
  # is kept) and once with the cookie of a live session: choosing a user on /usuario keeps
  # one, and the home page then names that user.
  curl -sS -D "$site_dir/plain.head" -o "$site_dir/plain.body" "$site"
  curl -sS -D "$site_dir/menu.head" -o /dev/null -H "Origin: ${site%/}" \
    --data 'usuario=20001&volta=%2F' "${site}usuario"
  cookie=$(tr -d '\r' <"$site_dir/menu.head" | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
  curl -sS -D "$site_dir/cookie.head" -o "$site_dir/cookie.body" -H "Cookie: $cookie" "$site"
  if [[ -z $cookie ]] || grep -qi '^Set-Cookie:' "$site_dir/cookie.head" ||
    cmp -s "$site_dir/plain.body" "$site_dir/cookie.body"; then
    echo "bench.sh: no live session for the cookie rows" >&2
    cat "$site_dir/menu.head" "$site_dir/cookie.head" >&2
    exit 1
  fi
  cat "$site_dir/plain.head" "$site_dir/plain.body" >"$site_dir/plain.answer"
  cat "$site_dir/cookie.head" "$site_dir/cookie.body" >"$site_dir/cookie.answer"
  "${tuned[@]}" "$build/bench/bench_bare_server" 0 "$site_dir/plain.answer" "$site_dir/cookie.answer" \
    >"$site_dir/bare.out" 2>&1 &
  pids+=($!)
  bare_pid=$!
  bare=$(wait_for_address "$site_dir/bare.out")
  # Alternate which server goes first, round by round.
  order=(site bare)
  ((round % 2 == 0)) && order=(bare site)
  for c in 1 8 32; do
    for server in "${order[@]}"; do
      address=$site
      [[ $server == bare ]] && address=$bare
      run_wrk "$server" no "$c" "$round" "$address"
      run_wrk "$server" yes "$c" "$round" "$address" "Cookie: $cookie"
    done
  done
  kill "$site_pid" "$bare_pid"
  wait "$site_pid" "$bare_pid" 2>/dev/null || true
  pids=()
done

python3 bench/results.py "$out" --command "$command" --date "$started" \
  --load-before "$load_before" --load-after "$(cut -d' ' -f1-3 /proc/loadavg)" \
  --repetitions "$reps" --site-seconds "$site_seconds" --site-rounds "$site_rounds" >bench/RESULTS.md
echo "bench/RESULTS.md written" >&2
