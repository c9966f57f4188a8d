#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang 14, ASan + UBSan) and runs each target named
# on the command line (default: every target of fuzz/targets.txt) for QELVOK_FUZZ_SECONDS seconds
# (default 300), one after the other.
#
# Seeds: fuzz/seeds/<target>/, fuzz/regressions/<target>/, and the files with the target's
# extensions (fuzz/targets.txt) under tests/fixtures and the real-mod corpus (QELVOK_FUZZ_CORPUS,
# default ../shared/corpus next to the checkout), up to 64 KiB each. The inputs the fuzzer grows
# are kept in build/fuzz/corpus/<target>/ from one run to the next. An input that breaks a target
# (crash, sanitizer report, leak, timeout, memory limit, broken property) is written to
# fuzz/regressions/<target>/, which the test suite replays: mend the fault, keep the input.
# QELVOK_FUZZ_JOBS (default 1) runs that many fuzzing processes per target; logs go to
# build/fuzz/logs/<target>.log; QELVOK_JOBS (default: every processor) is the build's parallelism.
# Exits non-zero when some target found an input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${QELVOK_FUZZ_SECONDS:-300}
corpus=${QELVOK_FUZZ_CORPUS:-$(cd .. && pwd)/shared/corpus}
jobs=${QELVOK_FUZZ_JOBS:-1}
build_jobs=${QELVOK_JOBS:-$(nproc)}

# clang 14 with its sanitizer and libFuzzer runtimes (Debian packages).
need=()
command -v clang++-14 >/dev/null 2>&1 || need+=(clang-14)
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  need+=(libclang-rt-14-dev)
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  mapfile -t targets < <(awk '!/^#/ && NF { print $1 }' fuzz/targets.txt)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$build_jobs" --target "${targets[@]/#/fuzz_}"

found=0
mkdir -p build/fuzz/logs
for t in "${targets[@]}"; do
  exts=$(awk -v t="$t" '$1 == t { for (i = 2; i <= NF; i++) if ($i != "-") print $i }' fuzz/targets.txt)
  seeds="build/fuzz/seeds/$t"
  work="build/fuzz/corpus/$t"
  regressions="fuzz/regressions/$t"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$work" "$regressions" "fuzz/seeds/$t"
  for ext in $exts; do
    for dir in tests/fixtures "$corpus"; do
      [ -d "$dir" ] || continue
      find "$dir" -type f -iname "*$ext" -size -65k -print0 |
        while IFS= read -r -d '' f; do
          ln -sf "$(realpath "$f")" "$seeds/$(printf '%s' "$f" | md5sum | cut -c1-16)$ext"
        done
    done
  done
  before=$(find "$regressions" -type f ! -name .gitkeep | wc -l)
  args=(-max_total_time="$seconds" -max_len=65536 -timeout=25 -rss_limit_mb=2048
        -malloc_limit_mb=128 -print_final_stats=1 -artifact_prefix="$root/$regressions/")
  if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
  log="build/fuzz/logs/$t.log"
  echo "== $t: ${seconds}s, $(find "$seeds" -type l | wc -l) seed files from the fixtures and the corpus"
  status=0
  "build/fuzz/fuzz/fuzz_$t" "${args[@]}" "$work" "fuzz/seeds/$t" "$regressions" "$seeds" >"$log" 2>&1 ||
    status=$?
  # The last progress line has the coverage; the final statistics the executions.
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  after=$(find "$regressions" -type f ! -name .gitkeep | wc -l)
  if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
    echo "!! $t found an input (exit $status); see $log and $regressions/"
    found=1
  fi
done
exit $found
