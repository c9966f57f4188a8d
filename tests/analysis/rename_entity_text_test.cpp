#include <gtest/gtest.h>

#include <string>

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

TEST(RenameReferenceText, NameAtTheColumnAsAWholeWord) {
  struct Case {
    std::string_view line;
    std::uint32_t column;
    bool matches;
  };
  const Case cases[] = {
      {"call = do_thing", 7, true},   {"call = DO_THING", 7, true},  {"call = do_thing_2", 7, false},
      {"call = do_thing.x", 7, false}, {"call = do_thing}", 7, true}, {"call = other", 7, false},
      {"call = do_thi", 7, false},     {"", 0, false},                {"call = do_thing", 40, false},
      {"x = \u00e9do_thing", 5, true},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_text_matches(c.line, c.column, "do_thing"), c.matches) << c.line;
}

}  // namespace
}  // namespace qelvok::analysis::rename
