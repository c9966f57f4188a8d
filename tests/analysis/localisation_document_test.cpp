/*
 * Follows a localisation document from its text to what the rest of the analysis takes from it.
 * Parsing yields files of entries, and from these come the document's keys, its findings and the
 * text and location records of the chosen languages. The keys are compared with an earlier set,
 * and the difference decides whether a cached document is affected and which entity names are
 * touched. Key sets have no fixed order, so they are sorted before they are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/localisation_document.hpp"
#include "localization/index.hpp"
#include "pipeline_fixture.hpp"

namespace qelvok::analysis::loc {
namespace {

using testing::PipelineFixture;

// The sort is by byte, so capitals come before '_' and '_' before small letters. Expected lists
// must follow this: "Key_A" before "key_b", "_desc" before "edict_one".
std::vector<std::string> sorted(const KeySet& keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr std::string_view kPath = "/mod/localisation/english/a_l_english.yml";

TEST(LocalisationDocumentKeys, KeysAsWrittenAndNoneForAnUnreadableHeader) {
  // The key written twice appears once, and the reference $Key_A$ inside a value adds no key of
  // its own.
  EXPECT_EQ(sorted(document_keys(kPath, "l_english:\n Key_A:0 \"a\"\n key_b: \"$Key_A$\"\n key_b:1 \"again\"\n")),
            (std::vector<std::string>{"Key_A", "key_b"}));
  // Text without a language header does not parse at all, and the key set is then empty instead of
  // an error. A header that lacks its colon ends the same way.
  EXPECT_TRUE(document_keys(kPath, "# only a comment\n").empty());
  EXPECT_FALSE(parse_document(kPath, "# only a comment\n"));
  EXPECT_TRUE(document_keys(kPath, "l_english\n key: \"x\"\n").empty());
  // A CSV path goes through the CSV reader: one key per line, whatever the columns hold.
  EXPECT_EQ(sorted(document_keys("/mod/localisation/a.csv", "KEY_ONE;One;Un;;;;;;;;;;;;x\n")),
            (std::vector<std::string>{"KEY_ONE"}));
}

TEST(LocalisationKeyChanges, FirstRegistrationSameKeysAndARename) {
  // The answer is the keys found in just one of the two sets, or no value when the sets are equal.
  // Going from {a, b} to {a, c}, the shared a drops out and b and c remain.
  const KeySet keys{"a", "b"};
  // Never recorded: every key changed.
  auto first = key_changes<KeySet>(nullptr, keys);
  ASSERT_TRUE(first);
  EXPECT_EQ(sorted(*first), (std::vector<std::string>{"a", "b"}));
  // The same keys again: no change at all.
  EXPECT_FALSE(key_changes(&keys, KeySet{"b", "a"}));
  // A rename reports the old and the new key; a document that lost every key reports them all.
  auto renamed = key_changes(&keys, KeySet{"a", "c"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(sorted(*renamed), (std::vector<std::string>{"b", "c"}));
  auto emptied = key_changes(&keys, KeySet{});
  ASSERT_TRUE(emptied);
  EXPECT_EQ(sorted(*emptied), (std::vector<std::string>{"a", "b"}));
}

TEST(LocalisationDocumentCache, ReferencedKeysSizeAndWhenItIsAffected) {
  const std::string text = "l_english:\n a: \"$Ref_One$ and $ref_two$\"\n b: \"plain\"\n";
  const auto cache = build_cache(7, text.size(), parse_document(kPath, text).value());
  EXPECT_EQ(cache->version, 7);
  EXPECT_EQ(sorted(cache->referenced_keys), (std::vector<std::string>{"Ref_One", "ref_two"}));
  // The size counts the text, 24 for each element of the set's max_load, and each key's capacity.
  // Neither the element count nor the string lengths would match, so the figures are read from the
  // cache's own set.
  std::uint64_t expected = text.size() + 24 * cache->referenced_keys.max_load();
  for (const auto& key : cache->referenced_keys) expected += key.capacity();
  EXPECT_EQ(cache->size, expected);
  ASSERT_EQ(cache->files.size(), 1u);

  struct Case {
    const DocumentCache* cache;
    std::int32_t version;
    KeySet changed;
    bool affected;
  };
  // The sets of changed keys are both smaller and larger than the two references, so the answer
  // must not depend on which side is the longer one.
  const std::vector<Case> cases = {
      {cache.get(), 7, {"ref_two"}, true},
      {cache.get(), 7, {"other", "more", "keys", "than", "references"}, false},
      {cache.get(), 7, {"ref_one"}, false},  // references are compared as written
      {cache.get(), 8, {"other"}, true},     // a cache of another version says nothing
      {nullptr, 7, {"other"}, true},
  };
  // The failure message reads the first changed key, so no case may have an empty set.
  for (const Case& c : cases) EXPECT_EQ(cache_affected(c.cache, c.version, c.changed), c.affected) << *c.changed.begin();
}

TEST(LocalisationAffectedNames, RequiredNameTemplatesGiveTheirEntityNames) {
  PipelineFixture fx;
  // event: required "$_desc", required and optional "$_note"; edict: required "$" (no affix).
  const KeySet changed{"ev_a_desc", "_desc", "ev_b_note", "edict_one"};
  // The changed keys themselves stay in the result. "ev_a_desc" without its affix adds "ev_a",
  // while "_desc" would leave an empty name and adds nothing. "ev_b_note" adds no "ev_b", because
  // its template is optional as well as required.
  EXPECT_EQ(sorted(affected_names(fx.rules.get(), changed)),
            (std::vector<std::string>{"_desc", "edict_one", "ev_a", "ev_a_desc", "ev_b_note"}));
  // With no rules there are no templates to undo, so only the changed keys come back.
  EXPECT_EQ(sorted(affected_names(nullptr, changed)), sorted(changed));
}

TEST(LocalisationDocumentChecks, FindingsBecomeValidationFindingsWithTheColumnLowered) {
  const std::string text =
      "l_english:\n"
      " a: \"$missing_key$\"\n"
      " b: \"$other_file_key$ $known_key$ $rule_name$\"\n"
      " c:0 text\"\n";
  const auto files = parse_document(kPath, text).value();
  localization::LocalisationIndex index = localization::service::build_index(files, std::nullopt);
  // A reference can be met in three ways, and the third line of the text uses one of each: a key
  // in the index, a key in the file's key set, or a name the rules generate.
  index.all_keys.insert(localization::SharedKey("known_key"));
  const KeySet file_keys{"other_file_key"};
  const KeySet names{"rule_name"};
  const auto findings = check_files(files, kPath, &index, &file_keys, &names);
  std::vector<std::string> codes;
  for (const auto& f : findings) codes.push_back(std::string(f.code.value_or("-")) + "@" + std::to_string(f.start.line));
  // The missing reference on line 2 and the unquoted value on line 4; nothing for line 3.
  EXPECT_EQ(codes, (std::vector<std::string>{"QZ225@2", "QZ268@4"})) << findings.front().message;
  for (const auto& f : findings) {
    ASSERT_TRUE(f.file);
    EXPECT_EQ(*f.file, kPath);
  }
  const auto& unquoted = findings.back();
  EXPECT_EQ(unquoted.start.column, 0);
  // The value `text"` has a closing quote but no opening one. The replacement must hold one pair
  // of quotes, not wrap the stray one in another.
  ASSERT_TRUE(unquoted.fix);
  ASSERT_EQ(unquoted.fix->edits.size(), 1u);
  EXPECT_EQ(unquoted.fix->edits[0].replacement, "\"text\"");
}

TEST(LocalisationDisplayText, QuotesCommentsAndBlanks) {
  // Only the outer quotes go, so the ones around "hi" stay. An opening quote that is never closed
  // is still removed, along with the blanks at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"word\" # note", "word"},
      {"\"say \"hi\" now\" # c", "say \"hi\" now"},
      {"plain text   # comment", "plain text"},
      {"\"never closed   ", "never closed"},
      {"\"\"", ""},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(display_text(raw), shown) << raw;
}

TEST(LocalisationRecords, TheLanguageSettingChoosesTextsAndLocations) {
  using localization::Language;
  // fr_empty has a key but no text. It shows up among the locations and not among the texts, which
  // is why five keys give at most four texts.
  const std::string fr = "l_french:\n fr_key:0 \"bonjour\"\n fr_empty:0 \"\"\n";
  const std::string de = "l_german:\n de_key:0 \"hallo\"\n";
  const std::string en = "l_english:\n en_key:0 \"hello\"\n";
  const std::string none = "l_klingon:\n kl_key:0 \"qapla\"\n";
  // The files are added in a fixed order that the expected records repeat; the one with the
  // unknown language is last, at index 3.
  LocalisationFiles files;
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"a_l_french.yml", fr}, {"a_l_german.yml", de}, {"a_l_english.yml", en}, {"a_l_klingon.yml", none}}) {
    auto parsed = parse_document("/m/localisation/" + name, text).value();
    files.insert(files.end(), parsed.begin(), parsed.end());
  }
  ASSERT_EQ(files.size(), 4u);
  ASSERT_EQ(files[3].language, Language::Unknown);

  LanguageChoice choice{std::vector<Language>{Language::French, Language::German}, false};
  // The first language listed is the primary one, and only its texts are given while the flag is
  // false. German is chosen too but gives no text here.
  EXPECT_EQ(text_records(files, choice), (std::vector<TextRecord>{{"fr_key", Language::French, "bonjour"}}));
  // Each record holds the key, its line counted from 0, and whether its language is the primary
  // one. English was not chosen and is left out, while the file of unknown language stays, marked
  // as not primary.
  EXPECT_EQ(location_records(files, choice), (std::vector<LocationRecord>{{"fr_key", 1, true},
                                                                           {"fr_empty", 2, true},
                                                                           {"de_key", 1, false},
                                                                           {"kl_key", 1, false}}));

  // Without the setting english is primary, a file of no language counts as english, and every
  // file gives its locations.
  const LanguageChoice unset{};
  EXPECT_EQ(text_records(files, unset), (std::vector<TextRecord>{{"en_key", Language::English, "hello"},
                                                                  {"kl_key", Language::English, "qapla"}}));
  EXPECT_EQ(location_records(files, unset).size(), 5u);
  // Every language shown: every text.
  EXPECT_EQ(text_records(files, LanguageChoice{choice.languages, true}).size(), 4u);
}

}  // namespace
}  // namespace qelvok::analysis::loc
