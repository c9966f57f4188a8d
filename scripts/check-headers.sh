#!/usr/bin/env bash
# Checks that every header under src/ compiles on its own: `g++ -fsyntax-only` on a file that
# includes only that header, one compiler process per header, in parallel. Unity batches and
# precompiled headers hide a missing include from the usual builds; a build without them (the
# fuzz preset, one-file rebuilds) then fails on it.
#
# A header that passed is remembered with the list of every file the compiler read for it (its
# dependency list, -MD: the header, the project headers it reaches however they are spelt, and
# the system and library headers) and the digest of each. A later run compiles it again unless
# every listed file still has its digest and no file has appeared under src/ that could be found
# before one of them on the include path (any file named like a listed one: a new src/b/base.hpp
# may shadow src/base.hpp for src/b/x.hpp). The compiler (its version and binaries), the flags and
# the include path variables select the record. So a first run costs one compile per header, later
# runs only those of headers whose files changed; every run digests each listed file once.
# The record lives in QELVOK_HEADER_CHECK_CACHE (default: $XDG_CACHE_HOME/qelvok/header-check,
# else ~/.cache/qelvok/header-check); set it to "off" to compile every header.
#
# QELVOK_HEADER_CHECK_ROOT (default: this checkout) is the tree whose src/ is checked;
# QELVOK_JOBS (default: every processor) the parallelism. Prints each header that fails with the
# compiler's first errors and exits non-zero if any does.
set -euo pipefail
root="${QELVOK_HEADER_CHECK_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
jobs="${QELVOK_JOBS:-$(nproc)}"
cxx="${CXX:-g++}"
# Without a compiler every header would be reported as failing to compile on its own.
if ! command -v "${cxx%% *}" >/dev/null 2>&1; then
  echo "check-headers: the compiler '${cxx%% *}' was not found; install the build packages (bash scripts/install-deps.sh) or set CXX" >&2
  exit 2
fi
flags="-std=c++20 -fsyntax-only -Isrc -DBOOST_ASIO_SEPARATE_COMPILATION"
# Without HOME (a CI runner may unset it) the record goes to the user's home from the passwd entry.
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${QELVOK_HEADER_CHECK_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/qelvok/header-check}"
work=$(mktemp -d)
trap '[ -n "${QELVOK_HEADER_CHECK_KEEP:-}" ] || rm -rf "$work"' EXIT

find src -name '*.hpp' | LC_ALL=C sort >"$work/headers"
[ -s "$work/headers" ] || { echo "check-headers: no headers under $root/src"; exit 0; }
# Each header's name in the record: its path with "%" and "/" escaped.
sed -e 's/%/%25/g' -e 's#/#%2F#g' "$work/headers" | paste -d' ' "$work/headers" - >"$work/names"

# Prints the digest and path ("digest  path", as sha256sum does) of each existing file of a list
# (one path a line), each file read once.
digest_files() {
  LC_ALL=C sort -u "$1" | xargs -r -d '\n' sha256sum 2>/dev/null || true
}

if [ "$cache" = off ]; then
  cp "$work/headers" "$work/todo"
else
  # Files changed after this instant may not be what a compile read: a dependency newer than it
  # keeps its header out of the record.
  touch "$work/stamp"
  find src ! -type d | LC_ALL=C sort >"$work/tree"
  # The compiler's identity: the version, the driver and the front end (the system headers it
  # reads are in each record), the flags, the include path variables and the record's layout.
  salt=$({
    echo "record 2"
    $cxx --version | head -n 1
    for prog in "$(command -v "${cxx%% *}" || true)" "$($cxx -print-prog-name=cc1plus 2>/dev/null || true)"; do
      [ -f "$prog" ] && sha256sum "$prog" | cut -c1-64
    done
    echo "$flags"
    env | LC_ALL=C sort | grep -E '^(CPATH|CPLUS_INCLUDE_PATH|C_INCLUDE_PATH|GCC_EXEC_PREFIX|COMPILER_PATH)=' || true
  } | sha256sum | cut -c1-16)
  store="$cache/$salt"
  mkdir -p "$store"

  # The remembered records of these headers: a folder per header, a file per record. A record's
  # lines are "digest  path" for every file the compiler read, then "~ path" for each file under
  # src/ named like one of them at the time (what could shadow them), then "." (it is complete).
  (cd "$store" && find . -mindepth 2 -maxdepth 2 -type f ! -name '.*') | sed 's#^\./##' |
    awk 'FILENAME == ARGV[1] { known[$2] = 1; next }
         { split($0, p, "/"); if (p[1] in known) print }' "$work/names" - >"$work/records"
  (cd "$store" && xargs -r -d '\n' awk 'FNR == 1 { print "@", FILENAME } { print }' <"$work/records") >"$work/recorded"
  awk '$1 != "@" && $1 != "~" && $0 != "." { sub(/^[^ ]+  /, ""); print }' "$work/recorded" >"$work/listed"
  digest_files "$work/listed" >"$work/sums"

  # A header is up to date when one of its records still holds: every listed file has its
  # digest, each "~" file is still there, and no other file named like a listed one has appeared.
  awk '
    FILENAME == ARGV[1] { name[$2] = $1; next }
    FILENAME == ARGV[2] { d = $1; sub(/^[^ ]+  /, ""); sum[$0] = d; next }
    FILENAME == ARGV[3] { n = split($0, p, "/"); named[p[n]]++; present[$0] = 1; next }
    function close_record() {
      if (rec == "") return
      if (ok && complete && itself && shadows == expected) fresh[name[rec]] = 1
      rec = ""
    }
    $1 == "@" {
      close_record()
      split($2, p, "/"); rec = p[1]; ok = !(name[rec] in fresh); complete = 0; itself = 0; shadows = 0; expected = 0; split("", seen)
      next
    }
    !ok { next }
    $0 == "." { complete = 1; next }
    $1 == "~" { shadows++; if (!(substr($0, 3) in present)) ok = 0; next }
    {
      d = $1; sub(/^[^ ]+  /, "")
      if (!($0 in sum) || sum[$0] != d) { ok = 0; next }
      if ($0 == name[rec]) itself = 1
      n = split($0, p, "/"); b = p[n]
      if (!(b in seen)) { seen[b] = 1; expected += named[b] }
    }
    END {
      close_record()
      for (h in fresh) print h
    }' "$work/names" "$work/sums" "$work/tree" "$work/recorded" | LC_ALL=C sort >"$work/fresh"
  LC_ALL=C comm -23 "$work/headers" "$work/fresh" >"$work/todo"
fi

mkdir "$work/deps"
export cxx flags work cache
xargs -r -P "$jobs" -L 1 sh -c '
  h="$1"
  n=$(printf "%s" "$h" | sed -e "s/%/%25/g" -e "s#/#%2F#g")
  if [ "$cache" = off ]; then deps=""; else deps="-MD -MF $work/deps/$n.d -MT $n"; fi
  # Included as spelt from the checkout root (searched first for a quoted include on standard input).
  if printf "#include \"%s\"\n" "$h" | $cxx $flags $deps -x c++ - >"$work/$n.log" 2>&1; then
    [ ! -s "$work/deps/$n.d" ] || echo "$work/deps/$n.d" >>"$work/passed.$$"
  else
    echo "$h" >>"$work/failed.$$"
  fi
' check-header <"$work/todo"

if [ "$cache" != off ] && cat "$work"/passed.* >"$work/passed" 2>/dev/null && [ -s "$work/passed" ]; then
  # Record each header that passed: the files it read (its dependency list; "\ " is a space in a
  # name), their digests now, and the files under src/ that could shadow them.
  xargs -r -d '\n' awk '
      { line = $0; sub(/\\$/, "", line); gsub(/\\ /, "\001", line)
        m = split(line, f, " ")
        for (i = 1; i <= m; i++) {
          if (FNR == 1 && i == 1) { target = f[i]; sub(/:$/, "", target); continue }
          gsub("\001", " ", f[i]); print target " " f[i]
        } }' <"$work/passed" >"$work/read"
  cut -d' ' -f2- "$work/read" >"$work/listed-new"
  digest_files "$work/listed-new" >"$work/sums-new"
  LC_ALL=C sort -u "$work/listed-new" | xargs -r -d '\n' sh -c 'find "$@" -maxdepth 0 -newer "$0" 2>/dev/null || true' "$work/stamp" >"$work/newer"
  mkdir "$work/new"
  awk -v dir="$work/new" '
    FILENAME == ARGV[1] { d = $1; sub(/^[^ ]+  /, ""); sum[$0] = d; next }
    FILENAME == ARGV[2] { bad[$0] = 1; next }
    FILENAME == ARGV[3] { n = split($0, p, "/"); tree[++files_in_tree] = $0; base[files_in_tree] = p[n]; next }
    function flush() {
      if (cur == "") return
      out = dir "/" cur
      if (ok) {
        for (i = 1; i <= k; i++) print sum[files[i]] "  " files[i] > out
        for (i = 1; i <= files_in_tree; i++) if (base[i] in seen) print "~ " tree[i] > out
        print "." > out
        close(out)
      }
      cur = ""
    }
    {
      t = $1; f = substr($0, length(t) + 2)
      if (t != cur) { flush(); cur = t; ok = 1; k = 0; split("", seen) }
      if (!(f in sum) || (f in bad)) ok = 0
      files[++k] = f
      n = split(f, p, "/"); seen[p[n]] = 1
    }
    END { flush() }' "$work/sums-new" "$work/newer" "$work/tree" "$work/read"
  # Into the store under the digest of their content (a folder per header keeps its newest three).
  (cd "$work/new" && ls) | while read -r n; do
    mkdir -p "$store/$n"
    key=$(sha256sum <"$work/new/$n" | cut -c1-32)
    if [ -e "$store/$n/$key" ]; then touch "$store/$n/$key"; else
      cp "$work/new/$n" "$store/$n/.$key.$$" && mv "$store/$n/.$key.$$" "$store/$n/$key"
    fi
    (cd "$store/$n" && ls -t | tail -n +4 | xargs -r rm -f)
  done
fi

failed=$(cat "$work"/failed.* 2>/dev/null | LC_ALL=C sort || true)
total=$(wc -l <"$work/headers")
if [ -n "$failed" ]; then
  echo "These headers do not compile on their own (include what they use):" >&2
  for h in $failed; do
    echo "--- $h" >&2
    grep -m 5 'error' "$work/$(printf "%s" "$h" | sed -e 's/%/%25/g' -e 's#/#%2F#g').log" >&2 || true
  done
  exit 1
fi
echo "check-headers: all $total headers under src/ compile on their own ($(wc -l <"$work/todo") compiled, the rest unchanged since they passed)"
