/*
 * Checks the title text for a reference count: the noun is singular for 1, plural for 0 and 12.
 */
#include <gtest/gtest.h>

#include "analysis/codelens/code_lens.hpp"

namespace qelvok::analysis::codelens {
namespace {

TEST(CodeLensTitle, CountsInWords) {
  EXPECT_EQ(reference_title(0), "0 references");
  EXPECT_EQ(reference_title(1), "1 reference");
  EXPECT_EQ(reference_title(12), "12 references");
}

}  // namespace
}  // namespace qelvok::analysis::codelens
