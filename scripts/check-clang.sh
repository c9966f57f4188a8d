#!/usr/bin/env bash
# Checks that every source under src/ and every source of the fuzz targets (fuzz/*.cpp and the test
# helper some of them share) compiles with clang 14 (the fuzz preset's compiler), syntax only. GCC
# builds everything else, so without this check a construct that only GCC accepts is first met by
# whoever builds the fuzz targets. It configures a tree of its own, build/clang-check,
# with clang++-14, no sanitizer and the unity build (the sources of each library in batches of
# sixteen, as the test and release presets compile them; the fuzz targets source by source), takes
# each batch's command from its compile_commands.json and runs it with -fsyntax-only in place of
# the object file, one compiler process per batch, in parallel. A source the fuzz targets share is
# checked once, and one of src/ they compile besides their own is left to its library's batch. A batch parses the heavy headers (Asio coroutines, JSON) once for
# its sixteen sources: one process per source costs about ten times the CPU. That every header
# includes what it uses is checked by scripts/check-headers.sh.
#
# QELVOK_JOBS (default: every processor) is the parallelism. Prints each batch that fails with the
# compiler's first errors and exits non-zero if any does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs="${QELVOK_JOBS:-$(nproc)}"
cxx=clang++-14
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "check-clang: $cxx was not found; install it (bash scripts/install-deps.sh)" >&2
  exit 2
fi
tree="$root/build/clang-check"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the configure step and the one generated header the sources include; nothing is built.
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= \
  -DQELVOK_SANITIZE= -DQELVOK_UNITY_BUILD=ON -DQELVOK_PRECOMPILE_HEADERS=OFF \
  -DQELVOK_BUILD_TESTS=OFF -DQELVOK_BUILD_BENCH=OFF -DQELVOK_FUZZ=ON -DCCACHE_PROGRAM= >/dev/null
cmake --build "$tree" --target qelvok_source_commit_gen >/dev/null

# One line per batch (or source left out of the batches) of src/ and per source of the fuzz
# targets outside src/: its command with the object file replaced by -fsyntax-only. A fuzz
# target's objects are those under fuzz/ of the build tree.
jq -r --arg src "$root/src/" --arg batches "$tree/src/" '
  def fuzz_object: .command | test(" -o fuzz/");
  ([.[] | select(fuzz_object | not)
        | select((.file | startswith($src)) or (.file | startswith($batches)))]
   + ([.[] | select(fuzz_object) | select(.file | startswith($src) | not)] | unique_by(.file)))
  | .[] | .command | sub(" -o [^ ]+ -c "; " -fsyntax-only ")' "$tree/compile_commands.json" >"$work/commands"
total=$(wc -l <"$work/commands")
if [ "$total" -eq 0 ]; then
  echo "check-clang: nothing of src/ or fuzz/ in $tree/compile_commands.json" >&2
  exit 1
fi

export work
# The commands run in the build tree, where their relative paths point. A log is named after the
# file compiled.
(cd "$tree" && xargs -r -P "$jobs" -d '\n' -n 1 sh -c '
  source="${1##* }"
  log="$work/$(printf "%s" "$source" | sed -e "s/%/%25/g" -e "s#/#%2F#g").log"
  sh -c "$1" >"$log" 2>&1 || printf "%s\n" "$source" >>"$work/failed.$$"
' check-clang <"$work/commands")

failed=$(cat "$work"/failed.* 2>/dev/null | LC_ALL=C sort || true)
if [ -n "$failed" ]; then
  echo "These do not compile with $cxx:" >&2
  printf '%s\n' "$failed" | while read -r source; do
    echo "--- ${source#"$root/"}" >&2
    grep -m 5 'error' "$work/$(printf "%s" "$source" | sed -e "s/%/%25/g" -e "s#/#%2F#g").log" >&2 || true
  done
  exit 1
fi
echo "check-clang: the sources under src/ and of the fuzz targets compile with $cxx ($total batches)"
