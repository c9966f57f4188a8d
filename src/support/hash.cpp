/*
 * Checks fnv1a64 at compile time, so a change that alters these results stops the build.
 */
#include "support/hash.hpp"

namespace qelvok::support {
static_assert(fnv1a64("") == kFnvOffsetBasis);
static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cULL);
}  // namespace qelvok::support
