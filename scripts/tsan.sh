#!/usr/bin/env bash
# Builds the ThreadSanitizer build (preset "tsan") of the concurrency tests and runs them with
# every report fatal. The folders run are those whose tests share data between threads: the
# runtime, JSON-RPC service and framing, the string table, the data-parallel helpers, parallel
# parsing and loading (parser, rules, localisation, file manager, analysis), the caches written by
# two threads, the index and info records, the server's ordering, scheduling and scan guard
# (lsp), and the built server itself, driven by the end-to-end tests (e2e). Name test folders on
# the command line to run only those.
#
# In this build the data-parallel helpers run on plain threads (support/parallel.hpp): the
# system's oneTBB is not instrumented. scripts/tsan.supp lists the one report known not to be a
# race. Every process, the servers the end-to-end tests start among them, writes its reports to
# build/tsan/tsan-reports/<folder>/ (a server's standard error goes to its test, which may not
# show it); they are printed after each folder's tests. QELVOK_JOBS sets the build and test
# parallelism (default: the processor count); extra TSAN_OPTIONS are kept after ours. Exits
# non-zero when a test fails or any process reports.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs="${QELVOK_JOBS:-$(nproc)}"

folders=("$@")
if [ "${#folders[@]}" -eq 0 ]; then
  folders=(support runtime jsonrpc string_table parser rules cache file_manager index info localization
           analysis lsp e2e)
fi
targets=()
for folder in "${folders[@]}"; do targets+=("qelvok_${folder}_tests"); done

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"

options="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
reports="$root/build/tsan/tsan-reports"
failed=()
for folder in "${folders[@]}"; do
  echo "== $folder"
  rm -rf "${reports:?}/$folder"
  mkdir -p "$reports/$folder"
  if ! TSAN_OPTIONS="$options log_path=$reports/$folder/report ${TSAN_OPTIONS:-}" \
      ctest --test-dir "build/tsan/tests/$folder" -j "$jobs" --output-on-failure --no-tests=error; then
    failed+=("$folder")
  fi
  if [ -n "$(ls -A "$reports/$folder")" ]; then
    tail -n +1 "$reports/$folder"/*
    [[ " ${failed[*]} " == *" $folder "* ]] || failed+=("$folder")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "ThreadSanitizer run failed in: ${failed[*]}" >&2
  exit 1
fi
echo "ThreadSanitizer run clean: ${folders[*]}"
