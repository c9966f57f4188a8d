#!/usr/bin/env bash
# Builds the benchmarks (preset "bench") and runs every one of them. The corpus comes from
# QELVOK_BENCH_CORPUS (default: ../shared/corpus next to the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
export QELVOK_BENCH_CORPUS="${QELVOK_BENCH_CORPUS:-$(cd .. && pwd)/shared/corpus}"
cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
status=0
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
