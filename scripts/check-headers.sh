#!/usr/bin/env bash
# Checks that every header under src/ compiles on its own: `g++ -fsyntax-only` on a file that
# includes only that header, one compiler process per header, in parallel. Unity batches and
# precompiled headers hide a missing include from the usual builds; a build without them (the
# fuzz preset, one-file rebuilds) then fails on it.
#
# A header that passed is remembered under a key made of the compiler's version, the flags and
# the contents of every project file the header includes, directly or not; while that key holds,
# it is not compiled again (a first run costs one compile per header, later runs only those of
# headers whose project includes changed). The record lives in QELVOK_HEADER_CHECK_CACHE
# (default: $XDG_CACHE_HOME/qelvok/header-check, else ~/.cache/qelvok/header-check); set it to
# "off" to compile every header.
#
# QELVOK_HEADER_CHECK_ROOT (default: this checkout) is the tree whose src/ is checked;
# QELVOK_JOBS (default: every processor) the parallelism. Prints each header that fails with the
# compiler's first errors and exits non-zero if any does.
set -euo pipefail
root="${QELVOK_HEADER_CHECK_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
jobs="${QELVOK_JOBS:-$(nproc)}"
cxx="${CXX:-g++}"
flags="-std=c++20 -fsyntax-only -Isrc -DBOOST_ASIO_SEPARATE_COMPILATION"
cache="${QELVOK_HEADER_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qelvok/header-check}"
work=$(mktemp -d)
trap '[ -n "${QELVOK_HEADER_CHECK_KEEP:-}" ] || rm -rf "$work"' EXIT

find src -name '*.hpp' | LC_ALL=C sort >"$work/headers"
[ -s "$work/headers" ] || { echo "check-headers: no headers under $root/src"; exit 0; }

# One line per header: the header and its key.
if [ "$cache" = off ]; then
  awk '{ print $0, "-" }' "$work/headers" >"$work/keys"
else
  mkdir -p "$cache"
  # The project includes of every source and header ("..." includes, relative to src/).
  find src \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print0 |
    xargs -0 sha256sum | awk '{ print $2, $1 }' >"$work/sums"
  find src \( -name '*.hpp' -o -name '*.h' -o -name '*.inc' \) -print0 |
    xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' 2>/dev/null |
    sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1 src\/\2/' >"$work/edges" || true
  compiler=$("$cxx" --version | head -n 1)
  # Each header's key material goes to a file of its own (its line number), hashed all at once.
  mkdir "$work/material"
  awk -v salt="$compiler|$flags" -v dir="$work/material" '
    FILENAME == ARGV[1] { sum[$1] = $2; next }
    FILENAME == ARGV[2] { deps[$1] = deps[$1] " " $2; next }
    {
      # The header and every project file it reaches, sorted, each with its digest.
      split("", seen); n = 0; top = 0; stack[++top] = $1
      while (top > 0) {
        f = stack[top--]
        if (f in seen) continue
        seen[f] = 1; names[++n] = f
        m = split(deps[f], d, " ")
        for (i = 1; i <= m; i++) if (!(d[i] in seen)) stack[++top] = d[i]
      }
      for (i = 2; i <= n; i++) { v = names[i]; j = i - 1; while (j > 0 && names[j] > v) { names[j + 1] = names[j]; j-- } names[j + 1] = v }
      out = dir "/" FNR
      printf "%s\n", salt > out
      for (i = 1; i <= n; i++) printf "%s=%s\n", names[i], (names[i] in sum ? sum[names[i]] : "missing") > out
      close(out)
    }' "$work/sums" "$work/edges" "$work/headers"
  (cd "$work/material" && seq 1 "$(wc -l <"$work/headers")" | xargs sha256sum) | cut -c1-32 |
    paste -d' ' "$work/headers" - >"$work/keys"
fi

# The headers still to compile: those without a remembered pass.
while read -r header key; do
  [ "$key" != "-" ] && [ -e "$cache/$key" ] && continue
  printf '%s %s\n' "$header" "$key"
done <"$work/keys" >"$work/todo"

export cxx flags work cache
xargs -r -P "$jobs" -L 1 sh -c '
  h="$1"; key="$2"
  log="$work/$(printf "%s" "$h" | tr / _).log"
  if printf "#include \"%s\"\n" "${h#src/}" | $cxx $flags -x c++ - >"$log" 2>&1; then
    [ "$key" = "-" ] || : >"$cache/$key"
  else
    echo "$h" >>"$work/failed.$$"
  fi
' check-header <"$work/todo"

failed=$(cat "$work"/failed.* 2>/dev/null | LC_ALL=C sort || true)
total=$(wc -l <"$work/headers")
if [ -n "$failed" ]; then
  echo "These headers do not compile on their own (include what they use):" >&2
  for h in $failed; do
    echo "--- $h" >&2
    grep -m 5 'error' "$work/$(printf "%s" "$h" | tr / _).log" >&2 || true
  done
  exit 1
fi
echo "check-headers: all $total headers under src/ compile on their own ($(wc -l <"$work/todo") compiled, the rest unchanged since they passed)"
