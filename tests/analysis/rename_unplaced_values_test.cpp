#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/rename/unplaced_values.hpp"
#include "parser/parser.hpp"

namespace qelvok::analysis::rename {
namespace unplaced_values_test {

struct Parsed {
  string_table::StringTable table = string_table::new_table();
  std::string text;
  parser::ParsedFile file;
  explicit Parsed(std::string source) : text(std::move(source)), file(parser::parse_string(text, table)) {}
};

info::KeyTypeEntry entry(std::string_view type, bool list = false) {
  info::KeyTypeEntry out;
  out.type = index::SharedText(type);
  out.list = list;
  return out;
}

// Keys typed to the type or one of its subtypes count; list keys (whose values stand bare) and keys
// typed only to another type do not.
TEST(RenameUnplacedValues, KeysTypedToTheEntitysType) {
  info::KeyTypeIndex index;
  index["focus"] = {entry("focus"), entry("shared_focus")};
  index["relative_position_id"] = {entry("shared_focus"), entry("focus.with_id")};
  index["completed_focuses"] = {entry("focus", true)};
  index["idea"] = {entry("idea")};
  index["focus_like"] = {entry("focus_tree")};
  EXPECT_EQ(keys_typed_to(index, "focus"), (support::TextSet{"focus", "relative_position_id"}));
  EXPECT_EQ(keys_typed_to(index, "focus.other_subtype"), (support::TextSet{"focus", "relative_position_id"}));
  EXPECT_TRUE(keys_typed_to(index, "event").empty());
}

// The values inside blocks that spell the name: keyed by a typed key (its ASCII case ignored) or
// bare at any depth, quoted or not, in document order. A value at the top level, a key spelling the
// name, a value keyed by an untyped key, a block value and a longer word are none.
TEST(RenameUnplacedValues, NameValuesInsideBlocks) {
  const Parsed parsed(
      "top = mod_a\n"                                           // 1: top level
      "plan = {\n"                                              // 2
      "    Name = MOD_A title = mod_a mod_a = { }\n"             // 3: typed key; untyped key; a key
      "    list = { other mod_a \"mod_a\" mod_a_x }\n"           // 4: bare, bare quoted, longer word
      "    deep = { deeper = { name = \"Mod_A\" } }\n"           // 5: quoted, nested
      "}\n"
      "mod_a\n");                                               // 7: bare at the top level
  const support::TextSet typed{"name"};
  const std::vector<UnplacedValue> expected{
      {{3, 11}, {3, 11}, "Name"},
      {{4, 19}, {4, 19}, ""},
      {{4, 26}, {4, 25}, ""},
      {{5, 32}, {5, 31}, "name"},
  };
  EXPECT_EQ(name_values(parsed.file, parsed.text, "mod_a", typed), expected);
  EXPECT_TRUE(name_values(parsed.file, parsed.text, "", typed).empty());
  // Without typed keys only the bare values remain.
  const std::vector<UnplacedValue> bare{expected[1], expected[2]};
  EXPECT_EQ(name_values(parsed.file, parsed.text, "mod_a", {}), bare);
}

}  // namespace unplaced_values_test
}  // namespace qelvok::analysis::rename
