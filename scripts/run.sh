#!/usr/bin/env bash
# The main job on the embedded SQLite default: builds Tessela, creates tessela-demo.db with
# the schema on first use, and runs a short demonstration through the script protocol.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh tessela_tool
db="Provider=SQLite;Data Source=$PWD/tessela-demo.db"
./build/tessela schema --db "$db"
echo "== tessela script on $db"
sed "s|@DB@|$db|g" examples/demo.jsonl | tee /dev/stderr | ./build/tessela script --db "$db"
