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

info::UntoldWord word(std::uint32_t line, std::uint16_t column, info::UntoldKind kind, bool conditional = false) {
  return info::UntoldWord{info::untold_word_hash("mod_a"), line, column, kind, info::UntoldReason::Undescribed,
                          conditional};
}

// The recorded words found in the text where they spell the name (ASCII case ignored, inside the
// quotes of a quoted word), with their statements' keys, in document order. A recorded place whose
// word is another (the text changed, or another spelling of the same hash) or of another kind is
// none; so is a word of the name the record does not name. A conditional word is asked about
// again, and without rules nothing is known of it.
TEST(RenameUnplacedValues, RecordedWordsThatSpellTheName) {
  const Parsed parsed(
      "plan = {\n"                                     // 1
      "    Name = MOD_A title = mod_a mod_a = { }\n"   // 2: value, value (not recorded), key
      "    list = { other mod_a \"mod_a\" }\n"         // 3: bare, bare quoted
      "    deep = { deeper = { name = \"Mod_A\" } }\n" // 4: quoted value, nested
      "    other = mod_b\n"                            // 5: recorded, but another word
      "    gate = mod_a\n"                             // 6: conditional
      "}\n");
  using K = info::UntoldKind;
  const std::vector<info::UntoldWord> words{word(2, 11, K::Value), word(2, 31, K::Key),  word(3, 19, K::Bare),
                                            word(3, 26, K::Bare),  word(4, 32, K::Value), word(5, 12, K::Value),
                                            word(2, 11, K::Key),   word(6, 11, K::Value, true)};
  const UntoldCheckInputs none;
  const auto found = untold_places(parsed.file, parsed.text, "plan/p.txt", "mod_a", words, none, parsed.table);
  const std::vector<UntoldPlace> expected{
      {{2, 11}, K::Value, info::UntoldReason::Undescribed, "Name"},
      {{2, 31}, K::Key, info::UntoldReason::Undescribed, "mod_a"},
      {{3, 19}, K::Bare, info::UntoldReason::Undescribed, ""},
      {{3, 26}, K::Bare, info::UntoldReason::Undescribed, ""},
      {{4, 32}, K::Value, info::UntoldReason::Undescribed, "name"},
  };
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(untold_places(parsed.file, parsed.text, "plan/p.txt", "", words, none, parsed.table).empty());
}

// The record keeps words that could name an entity, by the hash of their lower-cased text, and
// finds a name's words (of any spelling of its case) among a file's sorted words.
TEST(RenameUnplacedValues, TheRecordFindsWordsByName) {
  EXPECT_EQ(info::untold_word_hash("Mod_A"), info::untold_word_hash("\"mod_a\""));
  EXPECT_NE(info::untold_word_hash("mod_a"), info::untold_word_hash("mod_b"));
  for (const std::string_view word : {"mod_a", "\"ace_died.1\"", "x"}) EXPECT_TRUE(info::could_name_entity(word)) << word;
  for (const std::string_view word : {"", "\"\"", "100", "-1.5", "@var", "\"two words\""})
    EXPECT_FALSE(info::could_name_entity(word)) << word;
  std::vector<info::UntoldWord> words{word(3, 1, info::UntoldKind::Key), word(1, 4, info::UntoldKind::Value)};
  words.push_back(info::UntoldWord{info::untold_word_hash("mod_b"), 2, 0});
  words.push_back(words.front());
  info::seal_untold_words(words);
  ASSERT_EQ(words.size(), 3u);
  const auto named = info::untold_words_named(words, "MOD_A");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].line, 1u);
  EXPECT_EQ(named[1].line, 3u);
  EXPECT_EQ(info::untold_words_named(words, "mod_c").size(), 0u);
}

// A word without a key asked about again is undescribed where no rule there for such values takes
// it: a word where only numbers are read, not a number there; nor a word where a scalar is read.
TEST(RenameUnplacedValues, ABareWordIsUndescribedWhereNoRuleForSuchValuesTakesIt) {
  const Parsed parsed("x = { mod_a 5 }\n");
  const auto& block = std::get<parser::Block>(parsed.file.entries.at(0).value);
  std::vector<const parser::Value*> values;
  for (const parser::ChildRef& ref : parsed.file.block(block)) values.push_back(&parsed.file.bare_value(ref).value);
  ASSERT_EQ(values.size(), 2u);
  const auto asked = [](rules::Field field) {
    const rules::RuleEntry entry{rules::LeafValueRule{std::move(field)}, {}};
    validation::RulesAtPos at;
    at.clause_rules = rules::RuleList({entry});
    at.field_rules = {entry};
    at.key_context = validation::KeyContext{};
    return std::optional<validation::RulesAtPos>(std::move(at));
  };
  const rules::RuleSet rules;
  const auto numbers = asked(rules::ValueField{rules::vt::Int{0, 100}});
  EXPECT_TRUE(undescribed_bare(numbers, *values[0], parsed.table, rules));
  EXPECT_FALSE(undescribed_bare(numbers, *values[1], parsed.table, rules));
  EXPECT_FALSE(undescribed_bare(asked(rules::ScalarField{}), *values[0], parsed.table, rules));
  EXPECT_TRUE(undescribed_bare(std::nullopt, *values[1], parsed.table, rules));
}

// A word of a statement asked about again is undescribed where no rule of its key takes the
// statement's form, or every one that does reads it as ignored: a plain value under a rule that
// takes only a block is left to an ignore rule beside it (or to none); a block is that rule's.
TEST(RenameUnplacedValues, APlainValueIsNotDescribedByARuleThatTakesOnlyABlock) {
  const rules::RuleEntry block_rule{rules::NodeRule{rules::SpecificField{"country_event"}, {}}, {}};
  const rules::RuleEntry value_rule{rules::LeafRule{rules::SpecificField{"country_event"}, rules::ScalarField{}}, {}};
  const rules::RuleEntry ignored{rules::NodeRule{rules::IgnoreField{rules::Field{rules::ScalarField{}}}, {}}, {}};
  const auto asked = [](std::vector<rules::RuleEntry> field) {
    validation::RulesAtPos at;
    at.clause_rules = rules::RuleList(field);
    at.field_rules = std::move(field);
    at.key_context = validation::KeyContext{};
    return std::optional<validation::RulesAtPos>(std::move(at));
  };
  struct Case {
    std::vector<rules::RuleEntry> field;
    bool block;
    bool undescribed;
  };
  for (const Case& c : {Case{{block_rule, ignored}, false, true}, Case{{block_rule}, false, true},
                        Case{{block_rule, ignored}, true, false}, Case{{block_rule, value_rule}, false, false},
                        Case{{ignored}, true, true}, Case{{value_rule}, false, false}}) {
    SCOPED_TRACE(std::to_string(c.field.size()) + (c.block ? " block" : " value"));
    EXPECT_EQ(undescribed_place(asked(c.field), c.block), c.undescribed);
  }
  EXPECT_TRUE(undescribed_place(std::nullopt, false));
}

}  // namespace unplaced_values_test
}  // namespace qelvok::analysis::rename
