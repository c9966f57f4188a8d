#!/usr/bin/env bash
# The header check fails on a header that does not compile on its own, names it, and checks again
# a remembered header once a project file it includes changes.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-headers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/a" "$tree/cache"
export QELVOK_HEADER_CHECK_ROOT="$tree" QELVOK_HEADER_CHECK_CACHE="$tree/cache" QELVOK_JOBS=2

fail() { echo "FAIL: $*" >&2; exit 1; }

printf '#pragma once\n#include <vector>\ninline std::vector<int> numbers() { return {1}; }\n' >"$tree/src/a/base.hpp"
printf '#pragma once\n#include "a/base.hpp"\ninline int first() { return numbers()[0]; }\n' >"$tree/src/a/user.hpp"
printf '#pragma once\ninline std::vector<int> more() { return {2}; }\n' >"$tree/src/a/broken.hpp"

out=$(bash "$script" 2>&1) && fail "a header missing its include passed: $out"
grep -q -- '--- src/a/broken.hpp' <<<"$out" || fail "the broken header is not named: $out"
grep -q 'base.hpp\|user.hpp' <<<"$out" && fail "a sound header is named: $out"

printf '#pragma once\n#include <vector>\ninline std::vector<int> more() { return {2}; }\n' >"$tree/src/a/broken.hpp"
out=$(bash "$script" 2>&1) || fail "sound headers failed: $out"
grep -q '(1 compiled' <<<"$out" || fail "remembered passes were compiled again: $out"

# base.hpp loses its include: it and the header that includes it are checked again, and fail.
printf '#pragma once\ninline std::vector<int> numbers() { return {1}; }\n' >"$tree/src/a/base.hpp"
out=$(bash "$script" 2>&1) && fail "a header broken after it passed was remembered: $out"
grep -q -- '--- src/a/base.hpp' <<<"$out" || fail "the changed header is not named: $out"
grep -q -- '--- src/a/user.hpp' <<<"$out" || fail "the header including it is not checked again: $out"
echo "check_headers_test: ok"
