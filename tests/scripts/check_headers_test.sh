#!/usr/bin/env bash
# The header check fails on a header that does not compile on its own, names it, and checks again
# a remembered header once a file the compiler read for it changes, however the include is spelt
# (from src/, a sibling, a parent folder, outside src/), or once a new file shadows one of them.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-headers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/a" "$tree/src/b" "$tree/vendor" "$tree/cache"
export QELVOK_HEADER_CHECK_ROOT="$tree" QELVOK_HEADER_CHECK_CACHE="$tree/cache" QELVOK_JOBS=2

fail() { echo "FAIL: $*" >&2; exit 1; }

# base.hpp and vendor/lib.hpp bring <vector> to the headers that include them.
printf '#pragma once\n#include <vector>\ninline int one() { return 1; }\n' >"$tree/src/a/base.hpp"
printf '#pragma once\n#include <vector>\ninline int three() { return 3; }\n' >"$tree/vendor/lib.hpp"
printf '#pragma once\n#include "a/base.hpp"\ninline std::vector<int> first() { return {one()}; }\n' >"$tree/src/a/user.hpp"
printf '#pragma once\n#include "base.hpp"\ninline std::vector<int> second() { return {one()}; }\n' >"$tree/src/a/sibling.hpp"
printf '#pragma once\n#include "../a/base.hpp"\ninline std::vector<int> third() { return {one()}; }\n' >"$tree/src/b/parent.hpp"
printf '#pragma once\n#include "../../vendor/lib.hpp"\ninline std::vector<int> fourth() { return {three()}; }\n' >"$tree/src/b/vendored.hpp"
printf '#pragma once\ninline std::vector<int> more() { return {2}; }\n' >"$tree/src/a/broken.hpp"

out=$(bash "$script" 2>&1) && fail "a header missing its include passed: $out"
grep -q -- '--- src/a/broken.hpp' <<<"$out" || fail "the broken header is not named: $out"
[ "$(grep -c -- '^--- ' <<<"$out")" = 1 ] || fail "a sound header is named: $out"

printf '#pragma once\n#include <vector>\ninline std::vector<int> more() { return {2}; }\n' >"$tree/src/a/broken.hpp"
out=$(bash "$script" 2>&1) || fail "sound headers failed: $out"
grep -q '(1 compiled' <<<"$out" || fail "remembered passes were compiled again: $out"

# A new file named like one that b/user.hpp reads, found before it on the include path.
printf '#pragma once\n#include "a/base.hpp"\ninline std::vector<int> fifth() { return {one()}; }\n' >"$tree/src/b/user.hpp"
out=$(bash "$script" 2>&1) || fail "sound headers failed: $out"
mkdir "$tree/src/b/a"
printf '#pragma once\ninline int other() { return 2; }\n' >"$tree/src/b/a/base.hpp"
out=$(bash "$script" 2>&1) && fail "a header whose include now finds another file was remembered: $out"
grep -q -- '--- src/b/user.hpp' <<<"$out" || fail "the shadowed include is not checked again: $out"
[ "$(grep -c -- '^--- ' <<<"$out")" = 1 ] || fail "a sound header is named: $out"
rm -r "$tree/src/b/a"
out=$(bash "$script" 2>&1) || fail "sound headers failed: $out"

# base.hpp and vendor/lib.hpp drop <vector> and still compile: every header relying on it through
# them is checked again, and fails.
printf '#pragma once\ninline int one() { return 1; }\n' >"$tree/src/a/base.hpp"
printf '#pragma once\ninline int three() { return 3; }\n' >"$tree/vendor/lib.hpp"
out=$(bash "$script" 2>&1) && fail "a header broken after it passed was remembered: $out"
for h in a/user a/sibling b/parent b/user b/vendored; do
  grep -q -- "--- src/$h.hpp" <<<"$out" || fail "src/$h.hpp is not checked again: $out"
done
[ "$(grep -c -- '^--- ' <<<"$out")" = 5 ] || fail "a sound header is named: $out"
echo "check_headers_test: ok"
