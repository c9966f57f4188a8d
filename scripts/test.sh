#!/usr/bin/env bash
# Installs the packages the build needs (scripts/install-deps.sh, idempotent), configures the
# sanitizer build (preset "test"), builds everything and runs every unit and end-to-end test. The
# header check (scripts/check-headers.sh) is not part of it: it is a lint of the sources that CI
# runs after the tests (.ci/run) and contributors run before they push.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="${QELVOK_JOBS:-$(nproc)}"
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
