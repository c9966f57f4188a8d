#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/entity_text.hpp"
#include "parser/parser.hpp"

namespace qelvok::analysis::rename {
namespace {

struct Parsed {
  string_table::StringTable table = string_table::new_table();
  parser::ParsedFile file;
  explicit Parsed(std::string_view text) : file(parser::parse_string(text, table)) {}
};

rules::TypeDefinition type(std::optional<std::string> name_field = std::nullopt, bool per_file = false) {
  rules::TypeDefinition t;
  t.name = "event";
  t.name_field = std::move(name_field);
  t.type_per_file = per_file;
  return t;
}

TEST(RenameDefinitionToken, KeyOrNameFieldValueAtTheIndexedStart) {
  const Parsed keyed("x = 1\nMy_Event = { a = 1 }\n");
  // The key differs from the indexed name only in ASCII case.
  EXPECT_EQ(find_definition_token(keyed.file, keyed.table, type(), {2, 0}, "my_event"),
            (TokenSpan{{2, 0}, {2, 8}}));
  EXPECT_EQ(find_definition_token(keyed.file, keyed.table, type(), {2, 1}, "my_event"), std::nullopt);
  EXPECT_EQ(find_definition_token(keyed.file, keyed.table, type(), {2, 0}, "other"), std::nullopt);
  EXPECT_EQ(find_definition_token(keyed.file, keyed.table, type(std::nullopt, true), {2, 0}, "my_event"),
            std::nullopt);

  const Parsed named("event = {\n  id = 3\n  Name = \"the_one\"\n}\n");
  EXPECT_EQ(find_definition_token(named.file, named.table, type("name"), {1, 0}, "THE_ONE"),
            (TokenSpan{{3, 9}, {3, 18}}));
  EXPECT_EQ(find_definition_token(named.file, named.table, type("name"), {1, 0}, "other"), std::nullopt);
  EXPECT_EQ(find_definition_token(named.file, named.table, type("id"), {1, 0}, "the_one"), std::nullopt);
}

// The token prepareRename offers: the name under the cursor, also inside a key made from it; a
// cursor elsewhere on the statement offers nothing.
TEST(RenameSymbolToken, TheNameTheCursorTouches) {
  struct Case {
    std::string_view line;
    std::uint32_t column;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
  };
  using Span = std::pair<std::uint32_t, std::uint32_t>;
  const Case cases[] = {
      {"    call = do_thing", 14, Span{11, 19}},
      {"    call = do_thing", 11, Span{11, 19}},
      {"    call = do_thing", 19, Span{11, 19}},   // just after the last character
      {"    call = do_thing", 5, std::nullopt},    // on the key
      {"    call = do_thing", 9, std::nullopt},    // on the '='
      {"call = \"DO_THING\"", 9, Span{8, 16}},    // quoted, in another case
      {"effect_do_thing = yes", 2, Span{7, 15}},  // a key made from the name
      {"a = do_thing_2 b = do_thing", 22, Span{19, 27}},
      {"x = \u00e9do_thing", 7, Span{5, 13}},     // columns count characters
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbol_token_at(navigation::characters(c.line), c.column, "do_thing"), c.expected)
        << c.line << " @" << c.column;
  }
}

// Inside a key a name template makes from the name, the token offered is the name after the
// template's prefix, where the rename edits, not its first occurrence in the key.
TEST(RenameSymbolToken, TheNameAfterTheTemplatesPrefix) {
  using Span = std::pair<std::uint32_t, std::uint32_t>;
  const std::vector<info::NameTemplate> templates = {{"add_", "_level", "building"}, {"grow_", "", "building"}};
  struct Case {
    std::string_view line;
    std::uint32_t column;
    std::string_view name;
    std::optional<Span> expected;
  };
  const Case cases[] = {
      {"        add_dd_level = 1", 9, "dd", Span{12, 14}},
      {"        add_dd_level = 1", 13, "dd", Span{12, 14}},
      {"        \"add_dd_level\" = 1", 10, "dd", Span{13, 15}},  // inside the quotes
      {"        grow_ow = yes", 9, "ow", Span{13, 15}},
      {"        add_DD_level = 1", 9, "dd", Span{12, 14}},          // the name in another case
      {"        add_dd_more = 1", 9, "dd", Span{9, 11}},           // no template makes it: the first
      {"        x = dd", 13, "dd", Span{12, 14}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbol_token_at(navigation::characters(c.line), c.column, c.name, templates, "building"), c.expected)
        << c.line << " @" << c.column;
  }
  // Templates of another type do not place it.
  EXPECT_EQ(symbol_token_at(navigation::characters("add_dd_level"), 1, "dd", templates, "unit"), (Span{1, 3}));
}

}  // namespace
}  // namespace qelvok::analysis::rename
