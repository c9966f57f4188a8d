#!/usr/bin/env bash
# Checks that every header compiles on its own, configures the sanitizer build (preset "test"),
# builds everything and runs every test. The header check runs beside the build and the tests, at
# a lower priority, so that it takes the processors they leave idle (configuring, linking, the
# last tests); its report follows the tests', and the script fails if either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${QELVOK_JOBS:-$(nproc)}"
report=$(mktemp)
# In a session of its own, so that stopping it stops its compilers too.
QELVOK_JOBS="$jobs" setsid nice -n 10 bash scripts/check-headers.sh >"$report" 2>&1 &
check=$!
trap '[ -z "$check" ] || kill -- -"$check" 2>/dev/null || true; rm -f "$report"' EXIT
trap 'exit 130' INT TERM
cmake --preset test
cmake --build --preset test -j "$jobs"
tests=0
ctest --preset test -j "$jobs" || tests=$?
headers=0
wait "$check" || headers=$?
check=
cat "$report"
[ "$tests" = 0 ] && [ "$headers" = 0 ]
