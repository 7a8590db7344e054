#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/, or $FUZZ_BUILD_DIR) and runs each for
# $FUZZ_SECONDS seconds (default 60) from its seed corpus, $FUZZ_JOBS at a time (default 4).
# Prints the executions per target; exits 1 when any target crashed, leaked, hung or broke
# one of its checks (the input is kept in build-fuzz/artifacts/, the log next to it).
# Usage: scripts/fuzz.sh [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-4}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
if ! command -v clang++ >/dev/null; then
  echo "clang++ is missing. Run as root: apt-get install -y clang libclang-rt-14-dev" >&2
  exit 1
fi
cores=$(nproc)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTESSELA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$((cores < 8 ? cores : 8))" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local t=$1 work="$build/corpus/$1" log="$build/logs/$1.log"
  local dict=()
  [[ -f "tests/fuzz/$t.dict" ]] && dict=(-dict="tests/fuzz/$t.dict")
  mkdir -p "$work"
  # New inputs go to the scratch corpus; the seeds in the source tree are only read.
  if "$build/tests/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$work" "tests/fuzz/corpus/$t" \
      >"$log" 2>&1; then
    echo ok >"$log.status"
  else
    echo FAILED >"$log.status"
  fi
}

for t in "${targets[@]}"; do
  [[ -x "$build/tests/fuzz/fuzz_$t" ]] || { echo "no fuzz target $t" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  run_one "$t" &
done
wait

failed=0
passed=0
bad=0
printf "%-22s %14s  %s\n" target executions result
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  status=$(cat "$log.status")
  printf "%-22s %14s  %s\n" "$t" "${execs:-?}" "$status"
  if [[ $status == ok ]]; then
    passed=$((passed + 1))
  else
    failed=1
    bad=$((bad + 1))
    grep -E "ERROR|SUMMARY|check failed|unexpected failure|runtime error" "$log" | head -5 | sed 's/^/    /'
  fi
done
echo "fuzz: $passed passed, $bad failed"
exit "$failed"
