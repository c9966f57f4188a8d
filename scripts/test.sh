#!/usr/bin/env bash
# Checks that every header compiles on its own, then configures the sanitizer build (preset
# "test"), builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${QELVOK_JOBS:-$(nproc)}"
QELVOK_JOBS="$jobs" bash scripts/check-headers.sh
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
