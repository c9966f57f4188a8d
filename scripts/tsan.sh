#!/usr/bin/env bash
# Builds the ThreadSanitizer build (preset "tsan") of the concurrency tests and runs them with
# every report fatal. The folders run are those whose tests share data between threads: the
# runtime, JSON-RPC service and framing, the string table, the data-parallel helpers, parallel
# parsing and loading (parser, rules, localisation, file manager, analysis), the caches written by
# two threads, the index and info records, and the server's ordering, scheduling and scan guard
# (lsp). Name test folders on the command line to run only those.
#
# In this build the data-parallel helpers run on plain threads (support/parallel.hpp): the
# system's oneTBB is not instrumented. scripts/tsan.supp lists the one report known not to be a
# race. QELVOK_JOBS sets the build and test parallelism (default: the processor count); extra
# TSAN_OPTIONS are kept after ours. Exits non-zero when a test fails or reports.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs="${QELVOK_JOBS:-$(nproc)}"

folders=("$@")
if [ "${#folders[@]}" -eq 0 ]; then
  folders=(support runtime jsonrpc string_table parser rules cache file_manager index info localization
           analysis lsp)
fi
targets=()
for folder in "${folders[@]}"; do targets+=("qelvok_${folder}_tests"); done

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
failed=()
for folder in "${folders[@]}"; do
  echo "== $folder"
  if ! ctest --test-dir "build/tsan/tests/$folder" -j "$jobs" --output-on-failure --no-tests=error; then
    failed+=("$folder")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "ThreadSanitizer run failed in: ${failed[*]}" >&2
  exit 1
fi
echo "ThreadSanitizer run clean: ${folders[*]}"
