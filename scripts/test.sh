#!/usr/bin/env bash
# Configures the sanitizer build (preset "test"), builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${QELVOK_JOBS:-$(nproc)}"
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
