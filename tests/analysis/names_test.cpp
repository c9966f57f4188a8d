/*
 * Checks the set of hashes that stands for the names a parsed tree mentions. Keys and text values
 * go into the same set, and case is ignored, so different spellings of one name share an entry.
 * The expected hashes come from the same function, so no test depends on a particular hash value.
 */
#include <gtest/gtest.h>

#include "analysis/names.hpp"
#include "parser/parser.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis {
namespace {

TEST(CaseInsensitiveHash, TextsThatDifferOnlyInCaseHashAlike) {
  EXPECT_EQ(case_insensitive_hash("Ev_A"), case_insensitive_hash("ev_a"));
  // Ignoring case must reach letters outside ASCII as well, such as É and é.
  EXPECT_EQ(case_insensitive_hash("ÉVÉNEMENT"), case_insensitive_hash("événement"));
  EXPECT_NE(case_insensitive_hash("ev_a"), case_insensitive_hash("ev_b"));
}

TEST(ReferencedNameHashes, KeysAndTextValuesCountOnceIgnoringCase) {
  const auto strings = string_table::new_table();
  const auto tree = parser::parse_string("Fire = ev_a\nfire = \"Quoted\"\nblock = { 1 yes ev_B }\nn = 4.5\n", strings);
  const NameHashSet names = referenced_name_hashes(tree, strings);
  // Six names remain: `Fire` and `fire` are one entry, and the quoted value keeps its quotes. The
  // values 1, yes and 4.5 add nothing, though the key `n` still counts.
  const NameHashSet expected{case_insensitive_hash("fire"), case_insensitive_hash("ev_a"),
                             case_insensitive_hash("\"quoted\""), case_insensitive_hash("block"),
                             case_insensitive_hash("ev_b"), case_insensitive_hash("n")};
  EXPECT_EQ(names, expected);
}

TEST(ReferencedNameHashes, NumbersBooleansAndEmptyTreesGiveNothing) {
  const auto strings = string_table::new_table();
  EXPECT_TRUE(referenced_name_hashes(parser::parse_string("", strings), strings).empty());
  EXPECT_TRUE(referenced_name_hashes(parser::parse_string("1 2.5 yes", strings), strings).empty());
}

TEST(ReferencedNameHashes, NamesInAPrivateOverlayResolveWhileTheTreeLives) {
  const auto shared = string_table::new_table();
  const auto overlay = string_table::with_overlay(shared);
  const auto tree = parser::parse_string("only_here = also_here", overlay);
  // The names are looked up through the overlay the tree was parsed with, not through the shared
  // table beneath it.
  const NameHashSet names = referenced_name_hashes(tree, overlay);
  EXPECT_TRUE(names.contains(case_insensitive_hash("only_here")));
  EXPECT_TRUE(names.contains(case_insensitive_hash("also_here")));
}

}  // namespace
}  // namespace qelvok::analysis
