#!/usr/bin/env bash
# The main job: builds Tessela and starts the sample site on the embedded SQLite default
# (tessela-site.db in this folder, created and seeded on first start) at
# http://127.0.0.1:8080/ (another port: scripts/run.sh --port N). Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh tessela_tool
exec ./build/tessela site "$@"
