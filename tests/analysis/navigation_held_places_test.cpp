// The places the index holds for the entities of one name: a fallback that reads the name from
// the text alone leaves them out, and jumps to an entity only from one of its own places.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/held_places.hpp"
#include "analysis/navigation/statement_at.hpp"
#include "analysis/navigation/text_scan.hpp"
#include "parser/parser.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis::navigation {
namespace nav_held_places_test {

// A place of `width` characters at (1-based line, column) of the file.
UseSite place(const char* file, std::uint32_t line, std::uint16_t column, std::uint16_t width) {
  const info::Range name{{line, column}, {line, static_cast<std::uint16_t>(column + width)}};
  return UseSite{std::make_shared<const std::string>(file), name, name};
}

// A trigger `theologian` defined in t.txt and called in a.txt, which also writes the name as a
// plain value (a localisation key's spelling): only that value is left to a text fallback.
TEST(NavigationHeldPlaces, ATextScanLeavesOutTheEntitiesPlaces) {
  EntityPlaces trigger;
  trigger.definitions = {place("file:///t.txt", 1, 0, 10)};
  trigger.uses = {place("file:///a.txt", 3, 4, 10)};
  HeldPlaces held;
  held.add(trigger);
  struct Case {
    const char* file;
    std::string_view text;
    std::string_view encoding;
    std::vector<TextMatch> kept;
  };
  const std::vector<Case> cases = {
      {"file:///t.txt", "theologian = {\n    always = yes\n}\n", "utf-16", {}},
      {"file:///a.txt", "x = {\n    type = theologian\n    theologian = yes\n}\n", "utf-16", {{1, 11, 21}}},
      // The same places after a character of two UTF-16 units: counted in the scan's units.
      {"file:///a.txt", "x = {\n    type = theologian\n\xF0\x9F\x98\x80   theologian = yes\n}\n", "utf-16",
       {{1, 11, 21}}},
      {"file:///a.txt", "x = {\n    type = theologian\n\xF0\x9F\x98\x80   theologian = yes\n}\n", "utf-32",
       {{1, 11, 21}}},
      // A file holding no place of the entities keeps every match.
      {"file:///b.txt", "theologian = yes\n", "utf-16", {{0, 0, 10}}},
  };
  const std::vector<std::string> names = {"theologian"};
  for (const auto& c : cases) {
    auto matches = scan_text_for_names(names, c.text, c.encoding);
    EXPECT_EQ(without_held(std::move(matches), c.text, held.in_file(c.file), c.encoding), c.kept)
        << c.file << " / " << c.encoding;
  }

  // Records that start at a held place go; the others stay, in order.
  const std::vector<SiteRecord> records = {{"file:///t.txt", {{1, 0}, {3, 1}}},
                                           {"file:///c.txt", {{1, 0}, {1, 10}}},
                                           {"file:///a.txt", {{3, 5}, {3, 15}}},
                                           {"file:///a.txt", {{3, 4}, {3, 14}}}};
  EXPECT_EQ(without_held(records, held),
            (std::vector<SiteRecord>{records[1], records[2]}));
  EXPECT_EQ(without_held(records, HeldPlaces{}), records);
}

// Go to definition by name reads the innermost statement at the cursor and answers an entity only
// where the key or value it reads is one of the entity's places.
TEST(NavigationHeldPlaces, TheStatementAtTheCursorAndThePlacesInIt) {
  const std::string text =
      "advisor_event = {\n"
      "    define_advisor = { type = theologian }\n"
      "    trigger = { theologian = yes \"quoted\" }\n"
      "}\n";
  const auto table = string_table::with_overlay(string_table::new_table());
  const auto tree = parser::parse_string(text, table);
  struct Case {
    parser::Position at;
    std::optional<std::string> key;
    std::string value;
    std::optional<TreeSpan> key_span;
    TreeSpan value_span;
  };
  const std::vector<Case> cases = {
      // On the value, and on the white space after it up to the closing brace.
      {{2, 30}, "type", "theologian", TreeSpan{{2, 23}, {2, 30}}, TreeSpan{{2, 30}, {2, 40}}},
      {{2, 41}, "type", "theologian", TreeSpan{{2, 23}, {2, 30}}, TreeSpan{{2, 30}, {2, 40}}},
      // On a key: the entry's key before its operator.
      {{3, 17}, "theologian", "yes", TreeSpan{{3, 16}, {3, 29}}, TreeSpan{{3, 29}, {3, 32}}},
      // A bare value keeps its quotes.
      {{3, 35}, std::nullopt, "\"quoted\"", std::nullopt, TreeSpan{{3, 33}, {3, 41}}},
  };
  for (const auto& c : cases) {
    const auto found = statement_at(tree, table, c.at);
    ASSERT_TRUE(found) << c.at.line << ":" << c.at.column;
    EXPECT_EQ(found->key, c.key) << c.at.line << ":" << c.at.column;
    EXPECT_EQ(found->value, c.value) << c.at.line << ":" << c.at.column;
    EXPECT_EQ(found->key_span.has_value(), c.key_span.has_value());
    if (found->key_span && c.key_span) {
      EXPECT_EQ(found->key_span->start, c.key_span->start) << c.at.line << ":" << c.at.column;
      EXPECT_EQ(found->key_span->end, c.key_span->end) << c.at.line << ":" << c.at.column;
    }
    EXPECT_EQ(found->value_span.start, c.value_span.start) << c.at.line << ":" << c.at.column;
    EXPECT_EQ(found->value_span.end, c.value_span.end) << c.at.line << ":" << c.at.column;
  }

  // The trigger `theologian` is called at line 3: that key is its place, the value `theologian` of
  // line 2 is none of its places.
  EntityPlaces trigger;
  trigger.definitions = {place("file:///t.txt", 1, 0, 10)};
  trigger.uses = {place("file:///a.txt", 3, 16, 10)};
  EXPECT_TRUE(has_place_in(trigger, "file:///a.txt", statement_at(tree, table, {3, 17})->key_span.value()));
  EXPECT_FALSE(has_place_in(trigger, "file:///a.txt", statement_at(tree, table, {2, 30})->value_span));
  EXPECT_FALSE(has_place_in(trigger, "file:///b.txt", statement_at(tree, table, {3, 17})->key_span.value()));
}

}  // namespace nav_held_places_test
}  // namespace qelvok::analysis::navigation
