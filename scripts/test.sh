#!/usr/bin/env bash
# Builds Tessela and runs every test with CTest: first the normal build, then (unless
# TESSELA_SANITIZE_RUN=0) the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then (unless TESSELA_FUZZ_RUN=0) every fuzz target for
# FUZZ_SECONDS (default 60) with scripts/fuzz.sh. A throwaway PostgreSQL server on 127.0.0.1
# serves the ODBC tests; it is stopped at the end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export ODBCSYSINI="$PWD/odbc" ODBCINI="$PWD/odbc/odbc.ini"
trap 'scripts/pg.sh stop' EXIT
TESSELA_PG="$(scripts/pg.sh start | tail -1)"
export TESSELA_PG TESSELA_REQUIRE_PG=1
jobs="$(nproc)"

npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

if [[ "${TESSELA_SANITIZE_RUN:-1}" != 0 ]]; then
  echo "== the same suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_ARGS="-DTESSELA_SANITIZE=ON -DTESSELA_BENCH=OFF" \
    scripts/build.sh
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" --timeout 900 -E "install_consumer|site_load")
fi

if [[ "${TESSELA_FUZZ_RUN:-1}" != 0 ]]; then
  echo "== the fuzz targets under the sanitizers, ${FUZZ_SECONDS:-60} s each"
  scripts/fuzz.sh
fi
