// Hover texts: the Markdown of a script position, rules-file references, variable values and the
// localisation sections.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../testsupport/annotated.hpp"
#include "analysis/hover/hover_text.hpp"
#include "analysis/hover/cursor_context.hpp"
#include "doc_features_fixture.hpp"

namespace qelvok::analysis::hover {
namespace {

using testing::DocFeaturesFixture;

// Builds the node for a key under the cursor. The value is left empty where a test is only about
// the key.
CursorNode field(std::string key, std::string value = {}) { return CursorNode{CursorNode::Kind::Field, std::move(key), std::move(value)}; }

// An unknown category is printed as it was given, so effects stays as it is and is not taken for
// effect.
TEST(HoverMarkdown, CategoryLabelsOnlyForExactNames) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"trigger", "**Trigger** `k`"}, {"modifier", "**Modifier** `k`"}, {"effect", "**Effect** `k`"},
      {"Trigger", "**Trigger** `k`"}, {"effects", "**effects** `k`"},
  };
  for (const auto& [category, expected] : cases) {
    EXPECT_EQ(hover_markdown(field("k"), symbol::Plain{}, category, std::nullopt, {}, {}, false, nullptr), expected);
  }
  // A bare value gets no category line; with nothing to say the text is empty.
  EXPECT_EQ(hover_markdown(CursorNode{CursorNode::Kind::Value, {}, "v"}, symbol::Plain{}, std::string("trigger"),
                           std::nullopt, {}, {}, false, nullptr),
            "");
}

// Sections come in a fixed order with a rule line between description, required scopes and scope
// lines. The scope lines are joined by two trailing spaces and a newline, which Markdown renders
// as a line break within one paragraph.
TEST(HoverMarkdown, SectionsAndScopeLines) {
  HoverScopes scopes;
  scopes.current = "planet";
  scopes.root = "planet";       // same as current: left out
  scopes.prev = "country";
  scopes.resolved = "country";
  // Only the first two steps of the chain are shown, so c does not appear in the expected text.
  scopes.from = {"a", "b", "c"};
  EXPECT_EQ(hover_markdown(field("has_owner"), symbol::Plain{}, std::string("trigger"), std::string("Desc."),
                           {"planet", "country"}, scopes, false, nullptr),
            "**Trigger** `has_owner`\n\nDesc.\n\n---\n\n**Required scopes**: planet, country\n\n---\n\n"
            "**Scope**: planet  \n**Resolves to**: country  \n**Prev**: country  \n**From**: a  \n**From.From**: b");
  // No current scope: no scope lines at all.
  HoverScopes unnamed;
  unnamed.root = "country";
  EXPECT_EQ(hover_markdown(field("k"), symbol::Plain{}, std::nullopt, std::nullopt, {}, unnamed, false, nullptr), "");
}

TEST(HoverMarkdown, DebugSymbolLines) {
  DocFeaturesFixture fx;
  // A borrowed pointer: the fixture owns the rules and has to stay alive while it is used.
  const auto rules = fx.rules.get();
  // A subtype is shown by its display name where the rules give one: large becomes Large building,
  // while small has none and keeps its own name. Without a subtype the type name stands alone.
  const std::vector<std::pair<HoverSymbol, std::string>> cases{
      {symbol::TypeReference{"building.large", "b1"}, "**Type reference** — `b1` (`building.Large building`)"},
      {symbol::TypeReference{"building.small", "b1"}, "**Type reference** — `b1` (`building.small`)"},
      {symbol::TypeReference{"building", "b1"}, "**Type reference** — `b1` (`building`)"},
      {symbol::LocalisationKey{"k"}, "**Localisation key** — `k`"},
      {symbol::EnumValue{"e", "v"}, "**Enum value** — `v` (member of `e`)"},
      {symbol::FilePath{"gfx/a.dds"}, "**File path** — `gfx/a.dds`"},
      {symbol::Scope{"root"}, "**Scope** — `root`"},
      {symbol::Variable{"x", "vars"}, "**Variable** — `x` (namespace `vars`)"},
      {symbol::Plain{}, "**Field** — `k = v`"},
  };
  for (const auto& [symbol, expected] : cases) {
    // With no category, description or scopes passed, the symbol line that the true flag asks for
    // is the whole text.
    EXPECT_EQ(hover_markdown(field("k", "v"), symbol, std::nullopt, std::nullopt, {}, {}, true, rules), expected);
  }
  // Without rules the subtype's display name is unknown.
  EXPECT_EQ(hover_markdown(field("k"), symbol::TypeReference{"building.large", "b1"}, std::nullopt, std::nullopt, {}, {},
                           true, nullptr),
            "**Type reference** — `b1` (`building.large`)");
}

TEST(HoverText, RulesFileReferences) {
  DocFeaturesFixture fx;
  using Kind = RulesFileSymbol::Kind;
  // A name with a definition site ends with the rules file that defines it.
  const std::string defined_in = "\n\ndefined in `tests/fixtures/doc_features/rules/00_doc.qzt`";
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::Type, "building"}),
            "**type** `building`\n\npath: common/buildings" + defined_in);
  // Up to five values are listed in full. building_size below has six, so its first five are
  // followed by an ellipsis, while the count still says 6.
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::Enum, "five"}),
            "**enum** `five`\n\n5 values: a, b, c, d, e" + defined_in);
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::Enum, "building_size"}),
            "**enum** `building_size`\n\n6 values: large, small, medium, tiny, huge, …" + defined_in);
  // Kinds are looked up separately: building exists as a type, but that gives a single_alias of
  // the same name no definition line.
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::SingleAlias, "building"}), "**single_alias** `building`");
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::Type, "nothing"}), "**type** `nothing`");
  EXPECT_EQ(rules_file_hover_text(fx.rules.get(), {Kind::SingleAlias, "s"}), "**single_alias** `s`");
  // Without rules there is no text at all, unlike an unknown name, which still gets its heading.
  EXPECT_EQ(rules_file_hover_text(nullptr, {Kind::Type, "building"}), std::nullopt);

  // Each $0 marks a cursor position and is taken out of the text; point(0) and point(1) return
  // them in order.
  const auto line = testsupport::annotate("    fire = <ev$0ent.hidden>  x = enum[build$0ing_size]");
  // The cursor is in event.hidden, but the symbol is the type alone, without its subtype.
  EXPECT_EQ(rules_file_symbol(line.text, line.point(0).column), (RulesFileSymbol{Kind::Type, "event"}));
  EXPECT_EQ(rules_file_symbol(line.text, line.point(1).column), (RulesFileSymbol{Kind::Enum, "building_size"}));
  // Column 2 lies in the leading blanks, outside both references.
  EXPECT_EQ(rules_file_symbol(line.text, 2), std::nullopt);
}

TEST(HoverText, VariableValues) {
  EXPECT_EQ(variable_values_text({}, false), "");
  EXPECT_EQ(variable_values_text({"1", "a"}, false), "\n\nSet to: `1`, `a`");
  // The flag says that the list was cut short, and adds +more after the values given.
  EXPECT_EQ(variable_values_text({"1", "2", "3", "4", "5"}, true), "\n\nSet to: `1`, `2`, `3`, `4`, `5`, +more");
}

// Keys with texts, each as the lines of one key.
KeyLines table(std::map<std::string, std::vector<KeyText>> keys) {
  // The map is moved into the lambda, so the lookup owns its texts and outlives the call. Keys are
  // matched exactly, so callers have to pass them already in the table's lower-case form.
  return [keys = std::move(keys)](std::string_view key) -> std::optional<std::string> {
    const auto it = keys.find(std::string(key));
    // A missing key gives nullopt rather than an empty text, which lets the caller leave the
    // section out.
    if (it == keys.end()) return std::nullopt;
    std::string out;
    append_entry_lines(out, it->second);
    return out;
  };
}

TEST(HoverText, LocalisationSections) {
  DocFeaturesFixture fx;
  // Both names have to be indexed as buildings first, because the description key is derived from
  // the instance's type.
  fx.index("common/buildings/b.txt", "b1 = { }\nb2 = { }\n");
  using localization::Language;
  const auto lines = table({
      {"b1", {{Language::English, "Mine (old)"}, {Language::English, "second"}, {Language::German, "Mine"}}},
      {"b1_desc", {{Language::English, "A mine."}}},
      {"b2_desc", {{Language::English, "Only a description"}}},
      {"quoted key", {{Language::French, "é"}}},
  });
  // The type reference's keys come first; the description key is looked up all the same.
  std::string text;
  append_localisation_sections(text, field("b1"), TypeReferenceName{"building", "b1"}, fx.rules.get(),
                               &fx.info.type_index.get(), lines);
  // Each language appears once with its first text, so "second" is missing. Parentheses and full
  // stops are escaped, so that Markdown shows them literally.
  EXPECT_EQ(text, "\n\n---\n\n**Localisation**:\n- English: Mine \\(old\\)\n- German: Mine"
                  "\n\n**Description**:\n- English: A mine\\.");
  // No main text: the description section stands alone without a separator.
  text.clear();
  append_localisation_sections(text, field("b2"), std::nullopt, fx.rules.get(), &fx.info.type_index.get(), lines);
  EXPECT_EQ(text, "\n\n**Description**:\n- English: Only a description");
  // A quoted value is cleaned and lower-cased; a field with a value has no description key.
  text.clear();
  // The lookup succeeds only because the quotes are stripped and the value is lower-cased to match
  // the table's "quoted key". No type index is needed for this path.
  append_localisation_sections(text, field("name", "\"Quoted Key\""), std::nullopt, fx.rules.get(), nullptr, lines);
  EXPECT_EQ(text, "\n\n---\n\n**Localisation**:\n- French: é");
}

TEST(HoverText, DefinitionUnderTheCursor) {
  DocFeaturesFixture fx;
  const auto marked = testsupport::annotate("b1 = { }\n  b$0ig = { }\n");
  fx.index("common/buildings/b.txt", marked.text);
  const auto at = marked.point();
  // The annotated point counts lines from 0 and the index from 1, hence the + 1. Columns start at
  // 0 in both.
  const auto found = definition_at(fx.info.type_index.get(), "common/buildings/b.txt", at.line + 1, at.column, 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->type_name, "building");
  EXPECT_EQ(found->name, "big");
  // Column 7 on the same line is the blank before the opening brace, past the name big, which
  // covers columns 2 to 4.
  EXPECT_FALSE(definition_at(fx.info.type_index.get(), "common/buildings/b.txt", at.line + 1, 7, 3));
}

}  // namespace
}  // namespace qelvok::analysis::hover
