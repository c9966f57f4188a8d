// Validation of open localisation documents inside the server: which runs record keys and
// report them as changed, which stop without effect, the cache the store keeps, and the keys of
// tracked files reaching the missing-localisation check of scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "analysis/localisation_document.hpp"
#include "localization/index.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "rules/load.hpp"
#include "support/hash.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

// Iteration order of the set is not something to rely on, so the keys are sorted before they are
// compared with an expected list.
std::vector<std::string> sorted(const TextSet& keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test first puts a text into the store and then validates by hand, passing the version and
// reason itself. Since nothing is scheduled, a test can present a run that no longer matches the
// store, and can read the shared state between two runs without racing a background one.
class LocalisationDocument : public WorkspaceFixture {
 protected:
  // Puts the text into the store as the editor's version, without scheduling anything.
  void store(const std::string& u, std::int32_t version, const std::string& text) {
    std::lock_guard lock(state_->document_store_mutex);
    auto shared = std::make_shared<const std::string>(text);
    auto& documents = state_->document_store;
    // Opening and updating are separate calls, both of which return an error or nothing, hence
    // ASSERT_FALSE. The stored hash comes from the same text, as a run is checked against it. A
    // failed assertion leaves only this helper, not the calling test.
    if (documents.find(u) == nullptr) {
      ASSERT_FALSE(documents.insert_open_document(u, OpenDocument::opened(shared, version), support::fnv1a64(text)));
    } else {
      ASSERT_FALSE(documents.update_open_document(u, version, shared, support::fnv1a64(text)));
    }
  }

  std::optional<LocalisationValidation> validate(const std::string& u, const std::string& text,
                                                 std::optional<std::int32_t> version, ValidationReason reason) {
    // The input receives the address of lines_, so the line table must outlive the call's argument
    // list. It is kept in the fixture, and each call overwrites it.
    lines_ = lines::DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
    path_ = paths::uri_to_path_string(u);
    return validate::validate_localisation_document(
        LocalisationDocumentInput{text, path_, version, reason, state_.get(), u, nullptr, &lines_});
  }

  // Moves when recorded keys change. Comparing it before and after a run shows whether that run
  // wrote anything, even where the result itself is empty.
  std::uint64_t key_generation() const { return state_->localisation_change_counter.load(); }

  lines::DocumentLines lines_;
  std::string path_;
};

TEST_F(LocalisationDocument, FirstRunReportsEveryKeyTheSameTextNoneARenameBoth) {
  const std::string u = uri("localisation/english/a_l_english.yml");
  const std::string v1 = "l_english:\n alpha:0 \"a\"\n beta:0 \"b\"\n";
  store(u, 1, v1);
  auto first = validate(u, v1, 1, ValidationReason::DidOpen);
  ASSERT_TRUE(first);
  // Nothing was recorded for this document before, so each of its keys counts as changed.
  EXPECT_EQ(sorted(first->changed_keys), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(first->text_hash, support::fnv1a64(v1));
  ASSERT_TRUE(first->cache);
  EXPECT_EQ(first->cache->version, 1);

  const auto generation = key_generation();
  auto again = validate(u, v1, 1, ValidationReason::DidSave);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->changed_keys.empty());
  EXPECT_EQ(key_generation(), generation);  // nothing written

  const std::string v2 = "l_english:\n alpha:0 \"a\"\n gamma:0 \"b\"\n";
  store(u, 2, v2);
  auto renamed = validate(u, v2, 2, ValidationReason::DidChange);
  ASSERT_TRUE(renamed);
  // Changed means the difference in both directions: beta disappeared and gamma is new, while
  // alpha is in both texts and is left out. A script naming either of the two may now need a
  // different answer.
  EXPECT_EQ(sorted(renamed->changed_keys), (std::vector<std::string>{"beta", "gamma"}));
  std::shared_lock lock(state_->editor_loc_keys_mutex);
  EXPECT_EQ(sorted(state_->editor_loc_keys.at(u)), (std::vector<std::string>{"alpha", "gamma"}));
}

TEST_F(LocalisationDocument, RunsThatAreNoLongerCurrentStopWithoutEffect) {
  const std::string u = uri("localisation/english/a_l_english.yml");
  const std::string v1 = "l_english:\n alpha:0 \"a\"\n";
  store(u, 1, v1);
  const auto generation = key_generation();
  // Another version, another text, a disk read of a document the editor holds.
  EXPECT_FALSE(validate(u, v1, 2, ValidationReason::DidChange));
  EXPECT_FALSE(validate(u, "l_english:\n other:0 \"a\"\n", 1, ValidationReason::DidChange));
  // No version means the text was read from disk. While the editor holds the document its text
  // wins, so even a disk text equal to the stored one is turned away.
  EXPECT_FALSE(validate(u, v1, std::nullopt, ValidationReason::DidClose));
  EXPECT_FALSE(validate(u, v1, std::nullopt, ValidationReason::Watched));
  EXPECT_EQ(key_generation(), generation);

  // A re-index of a document that is not open checks it but records no keys.
  const std::string closed = uri("localisation/english/b_l_english.yml");
  auto reindexed = validate(closed, "l_english:\n key:0 \"$nowhere$\"\n", std::nullopt, ValidationReason::Reindex);
  ASSERT_TRUE(reindexed);
  // The run still yields its one finding, for the reference to a key that is defined nowhere, but
  // it has no open document to attach a cache to.
  EXPECT_TRUE(reindexed->changed_keys.empty());
  EXPECT_FALSE(reindexed->cache);
  ASSERT_EQ(reindexed->diagnostics.size(), 1u);
  EXPECT_EQ(reindexed->diagnostics[0].code, "QZ225");
  // A watched run records the disk keys even though nothing is open.
  auto watched = validate(closed, "l_english:\n key:0 \"x\"\n", std::nullopt, ValidationReason::Watched);
  ASSERT_TRUE(watched);
  EXPECT_EQ(sorted(watched->changed_keys), std::vector<std::string>{"key"});
  // Exactly one step above the value taken at the start: the four stopped runs and the re-index
  // added nothing, only the watched run did.
  EXPECT_EQ(key_generation(), generation + 1);
  std::shared_lock lock(state_->editor_loc_keys_mutex);
  // Keys read from disk are kept apart from those of open documents, so the editor's map must have
  // no item for this file.
  EXPECT_FALSE(state_->editor_loc_keys.contains(closed));
}

TEST_F(LocalisationDocument, TheStoreKeepsACurrentCacheWithinItsLimits) {
  const std::string u = uri("localisation/english/a_l_english.yml");
  const std::string text = "l_english:\n alpha:0 \"$beta$\"\n";
  store(u, 3, text);
  const std::uint64_t hash = support::fnv1a64(text);
  auto cache = analysis::loc::build_cache(3, text.size(), analysis::loc::parse_document(u, text).value());
  // Held to the end of the test. store() locks the same mutex and must not be called below this
  // line.
  std::lock_guard lock(state_->document_store_mutex);
  auto& documents = state_->document_store;
  const std::uint64_t before = documents.retained_bytes;
  // Three outcomes are told apart: true for kept, false for a cache that no longer fits the
  // document, and an error for a broken limit. The store holds version 3, so version 2 is refused,
  // and the next call fails on the hash alone.
  EXPECT_EQ(state::retain_localisation_cache(documents, u, 2, hash, cache), (std::variant<bool, DocumentStoreError>(false)));
  EXPECT_EQ(state::retain_localisation_cache(documents, u, 3, hash + 1, cache),
            (std::variant<bool, DocumentStoreError>(false)));
  EXPECT_EQ(state::retain_localisation_cache(documents, u, 3, hash, cache), (std::variant<bool, DocumentStoreError>(true)));
  EXPECT_EQ(documents.retained_bytes, before + cache->size);
  EXPECT_EQ(documents.find(u)->localisation, cache);

  // A cache past the per-document limit is refused and changes nothing.
  auto huge = std::make_shared<analysis::loc::DocumentCache>(*cache);
  huge->size = DocumentStore::MAX_DOCUMENT_BYTES;
  EXPECT_EQ(state::retain_localisation_cache(documents, u, 3, hash, huge),
            (std::variant<bool, DocumentStoreError>(DocumentStoreError::DocumentTooLarge)));
  EXPECT_EQ(documents.retained_bytes, before + cache->size);
  EXPECT_EQ(documents.find(u)->localisation, cache);
}

TEST_F(LocalisationDocument, KeysOfTrackedFilesCountForScriptsWhateverTheirCase) {
  {
    // The rules are loaded before the lock is taken, and the finished set is then published as
    // const, so the lock covers just the pointer swap.
    auto loaded = rules::load_rules("tests/fixtures/pipeline/rules", state_->strings, rules::kRulesScanBudget);
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }
  {
    // Some localisation is loaded, but not the keys this script needs.
    auto index = std::make_shared<localization::LocalisationIndex>();
    index->all_keys.insert(localization::SharedKey("unrelated"));
    std::unique_lock lock(state_->localisation_index_mutex);
    state_->localisation_index = std::move(index);
  }
  const std::string script = uri("events/a.txt");
  const auto text = std::make_shared<const std::string>("ev_a = { title = Ev_A_Title }\n");
  // Counts the missing-localisation findings of the script. With no version and the reason
  // Reindex, the script need not be in the store first.
  const auto qz100 = [&] {
    auto result = validate::validate_script_document(
        validate::ScriptDocumentInput{std::nullopt, state_.get(), script, text, nullptr, ValidationReason::Reindex});
    std::size_t n = 0;
    for (const auto& d : result.value().diagnostics) n += d.code == "QZ100";
    return n;
  };
  // The script spells out only Ev_A_Title; the second finding is for the event's description key,
  // which the localisation document below also defines.
  EXPECT_EQ(qz100(), 2u);

  // An open localisation document defines both keys, in its own letter case.
  const std::string loc = uri("localisation/english/a_l_english.yml");
  const std::string loc_text = "l_english:\n EV_A_DESC:0 \"d\"\n ev_a_title:0 \"t\"\n";
  store(loc, 1, loc_text);
  // Storing the text alone records no keys; this run does. The index still holds only "unrelated",
  // so the drop from 2 to 0 comes from the open document's keys, matched although script and
  // document write them in different letter case.
  ASSERT_TRUE(validate(loc, loc_text, 1, ValidationReason::DidOpen));
  EXPECT_EQ(qz100(), 0u);
}

}  // namespace
}  // namespace qelvok::lsp::test
