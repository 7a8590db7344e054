#!/usr/bin/env bash
# Load test of the sample site: `tessela site` on a fresh SQLite file, then wrk on 127.0.0.1
# with 32 connections for 10 seconds against the menu page (one visitor's session, as a
# signed-in user browsing) and against a static file of the same engine. Fails on any
# failed request (socket errors, time-outs, answers other than 2xx/3xx) and on any error
# entry in the site's event log; prints requests per second and the 99th-percentile latency.
#
#   tests/load/site_load.sh [TOOL]      (TOOL defaults to build/tessela)
#   LOAD_SECONDS (default 10) and LOAD_REPORT (a file for the figures) may be set.
set -euo pipefail

tool=${1:-build/tessela}
duration=${LOAD_SECONDS:-10}
connections=32
command -v wrk >/dev/null || { echo "wrk not found (apt-get install wrk)" >&2; exit 1; }

work=$(mktemp -d)
site_pid=
cleanup() {
  if [[ -n $site_pid ]] && kill -0 "$site_pid" 2>/dev/null; then kill -TERM "$site_pid"; wait "$site_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$tool" site --port 0 --db "$work/load.db" --log "$work/site.log" >"$work/out.txt" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  grep -q 'http://127.0.0.1:' "$work/out.txt" && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$work/out.txt" >&2; exit 1; }
  sleep 0.1
done
port=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/out.txt" | head -1 | sed 's/.*://')
[[ -n $port ]] || { echo "the site printed no address" >&2; cat "$work/out.txt" >&2; exit 1; }

# One session cookie, taken from choosing the first demo user on the user page.
body='usuario=20001&volta=%2Fmenu'
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf "POST /usuario HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nOrigin: http://127.0.0.1:%s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %s\r\n\r\n%s" \
  "$port" "$port" "${#body}" "$body" >&3
cookie=$(tr -d '\r' <&3 | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p' | head -1)
exec 3<&-
[[ $cookie == TESSELA_SESSION=* ]] || { echo "no session cookie from choosing a user" >&2; exit 1; }

failed=0
report=()
run() {
  local name=$1 path=$2 out
  out=$(wrk -t4 -c"$connections" -d"${duration}s" --timeout 5s --latency -H "Cookie: $cookie" \
        "http://127.0.0.1:$port$path")
  echo "$out" > "$work/wrk-$name.txt"
  local rps p99 total errors non2xx
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  total=$(awk '/requests in/ {print $1}' <<<"$out")
  errors=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3 \4/p' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  if [[ -n $errors || -n $non2xx ]]; then
    echo "FAILED requests on $path: socket errors (connect read write timeout): ${errors:-0 0 0 0}; non-2xx/3xx: ${non2xx:-0}" >&2
    echo "$out" >&2
    failed=1
  fi
  report+=("$(printf '%-10s %-10s %10s %12s %10s' "$name" "$path" "$total" "$rps" "$p99")")
}

run page /menu
run static /menu.js

errors_logged=$(grep -c '"type":"error"' "$work/site.log" || true)
if [[ $errors_logged != 0 ]]; then
  echo "the site logged $errors_logged error entries:" >&2
  grep '"type":"error"' "$work/site.log" | head -5 >&2
  failed=1
fi

kill -TERM "$site_pid"
if ! wait "$site_pid"; then echo "the site did not stop cleanly" >&2; failed=1; fi
site_pid=

summary() {
  echo "Load: $connections connections for ${duration}s on 127.0.0.1 (wrk), one engine"
  printf '%-10s %-10s %10s %12s %10s\n' kind path requests 'requests/s' 'p99'
  printf '%s\n' "${report[@]}"
}
summary
# LOAD_REPORT names a file that keeps the figures (CTest shows a passing test's output only
# when asked).
if [[ -n ${LOAD_REPORT:-} ]]; then summary > "$LOAD_REPORT"; fi
[[ $failed == 0 ]] && echo "load test passed" || { echo "load test FAILED"; exit 1; }
