#!/usr/bin/env bash
# Measures where the CPU of the test command (scripts/test.sh on a clean clone) goes: configures the
# sanitizer build (preset "test") in a fresh tree, build/ci-cost, with the compile cache off,
# builds it and runs the tests, timing every compile, link and test process on its own
# (user + system CPU seconds, so the figures hold on a loaded machine). Prints the heaviest steps
# and tests and the totals; the raw records stay in build/ci-cost/cost/.
#   QELVOK_JOBS          parallel jobs (default: nproc)
#   QELVOK_COST_TARGETS  build only these targets (default: everything)
#   QELVOK_COST_TESTS    ctest -R pattern (default: every test; "-" skips the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${QELVOK_JOBS:-$(nproc)}"
tree="$root/build/ci-cost"
cost="$tree/cost"

rm -rf "$tree"
mkdir -p "$cost"
# One record per process: user and system seconds, peak memory (KB), and what it made or ran
# (the object or binary after -o; for a test process, "<binary>:<Suite>.*").
cat > "$cost/timed" <<'EOF'
#!/usr/bin/env bash
what=""; prev=""
for arg in "$@"; do
  case "$prev" in -o) what="$arg" ;; esac
  case "$arg" in
    --gtest_filter=*) what="$(basename "$1"):${arg#--gtest_filter=}" ;;
    --gtest_list_tests) what="$(basename "$1"):(listing)" ;;
  esac
  prev="$arg"
done
exec /usr/bin/time -a -o "$(dirname "$0")/records" -f "%U %S %M ${what:-$1}" "$@"
EOF
chmod +x "$cost/timed"

# The compile cache is replaced by the timer (a clean clone has no cache to hit); links and test
# processes (through the targets' emulator, which the test discovery also uses) are timed too.
cmake --preset test -B "$tree" -DCCACHE_PROGRAM="$cost/timed" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$cost/timed" -DCMAKE_CROSSCOMPILING_EMULATOR="$cost/timed" >/dev/null
targets=()
for t in ${QELVOK_COST_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$tree" -j "$jobs" "${targets[@]}"
mv "$cost/records" "$cost/build.records" 2>/dev/null || true
if [ "${QELVOK_COST_TESTS:-}" != "-" ]; then
  pattern=()
  if [ -n "${QELVOK_COST_TESTS:-}" ]; then pattern=(-R "$QELVOK_COST_TESTS"); fi
  (cd "$tree" && ctest -j "$jobs" --output-on-failure "${pattern[@]}") || echo "ci-cost: some tests failed"
  mv "$cost/records" "$cost/test.records" 2>/dev/null || true
fi

summary() {  # <records> <title>
  [ -f "$1" ] || return 0
  echo "== $2: heaviest (CPU s, peak MB)"
  awk '{ printf "%8.1f %6d  %s\n", $1 + $2, $3 / 1024, $4 }' "$1" | sort -rn | head -25
  awk '{ cpu += $1 + $2; n++ } END { printf "== %s: %d processes, %.1f CPU minutes\n", t, n, cpu / 60 }' \
    t="$2" "$1"
}
summary "$cost/build.records" "build (compile and link)"
summary "$cost/test.records" "tests"
if [ -f "$cost/test.records" ]; then
  echo "== tests by binary (CPU s, processes)"
  awk '{ split($4, part, ":"); cpu[part[1]] += $1 + $2; n[part[1]]++ }
       END { for (b in cpu) printf "%8.1f %5d  %s\n", cpu[b], n[b], b }' "$cost/test.records" | sort -rn
fi
