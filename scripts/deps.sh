#!/usr/bin/env bash
# Installs the Debian packages Tessela needs when they are missing (as root); otherwise prints
# the apt-get line and stops. Usage: scripts/deps.sh [build|test|site|bench]
set -euo pipefail
kind="${1:-build}"
pkgs=(g++ cmake make pkg-config libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev
      libcpp-httplib-dev libmicrohttpd-dev unixodbc-dev libpq-dev libgtest-dev libgmock-dev libbenchmark-dev)
if [[ "$kind" == test || "$kind" == bench ]]; then
  pkgs+=(postgresql odbc-postgresql libsqliteodbc locales chromium wrk python3-pytest)
  pkgs+=(python3-sqlglot)  # the dialect corpus side by side (tests/dialect/sqlglot_corpus.py)
  pkgs+=(clang libclang-rt-14-dev)  # the fuzz targets (scripts/fuzz.sh)
  command -v npm >/dev/null || pkgs+=(nodejs npm)
fi
[[ "$kind" == bench ]] && pkgs+=(linux-perf)  # the profiles of the rows that miss their goal
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
