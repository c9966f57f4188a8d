// The validation of one localisation document keeps the text table (every completed run) and the
// key-location index (runs on the file's disk text) in step with that document.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "support/hash.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

class LocTablesPipeline : public WorkspaceFixture {
 protected:
  void store(const std::string& u, std::int32_t version, const std::string& text) {
    std::lock_guard lock(state_->document_store_mutex);
    auto shared = std::make_shared<const std::string>(text);
    auto& documents = state_->document_store;
    if (documents.find(u) == nullptr) {
      ASSERT_FALSE(documents.insert_open_document(u, OpenDocument::opened(shared, version), support::fnv1a64(text)));
    } else {
      ASSERT_FALSE(documents.update_open_document(u, version, shared, support::fnv1a64(text)));
    }
  }

  bool validate(const std::string& u, const std::string& text, std::optional<std::int32_t> version,
                ValidationReason reason) {
    const auto source = version ? qelvok::support::paths::TextSource::Editor : qelvok::support::paths::TextSource::Disk;
    const auto lines = lines::DocumentLines::create(text, "utf-16", source);
    const std::string path = paths::uri_to_path_string(u);
    return validate::validate_localisation_document(
               LocalisationDocumentInput{text, path, version, reason, state_.get(), u, nullptr, &lines})
        .has_value();
  }

  std::vector<std::string> texts(std::string_view key) {
    std::shared_lock lock(state_->loc_text_mutex);
    std::vector<std::string> out;
    if (const auto* list = loc_text::entries_for_key(*state_->loc_text, key)) {
      for (const auto& entry : *list)
        if (state_->loc_text->is_live(entry)) out.push_back(entry.text);
    }
    return out;
  }

  // (file URI, line) of every live location of the key.
  std::vector<std::pair<std::string, std::uint32_t>> locations(std::string_view key) {
    std::shared_lock lock(state_->loc_locations_mutex);
    std::vector<std::pair<std::string, std::uint32_t>> out;
    const LocLocations& table = *state_->loc_locations;
    if (const auto* list = table.locations(key)) {
      for (const auto& location : *list)
        if (table.is_live(location)) out.emplace_back(table.path_of(location.slot), location.line);
    }
    return out;
  }
};

TEST_F(LocTablesPipeline, EditorRunsReplaceTextsDiskRunsAlsoLocations) {
  const std::string u = uri("localisation/a_l_english.yml");
  const std::string v1 = "l_english:\n Alpha:0 \"first\"\n";
  store(u, 1, v1);
  ASSERT_TRUE(validate(u, v1, 1, ValidationReason::DidOpen));
  EXPECT_EQ(texts("alpha"), std::vector<std::string>{"first"});
  EXPECT_TRUE(locations("alpha").empty());

  const std::string v2 = "l_english:\n beta:0 \"second\"\n";
  store(u, 2, v2);
  ASSERT_FALSE(validate(u, v1, 1, ValidationReason::DidChange));  // stale: nothing changes
  EXPECT_EQ(texts("alpha"), std::vector<std::string>{"first"});
  ASSERT_TRUE(validate(u, v2, 2, ValidationReason::DidChange));
  EXPECT_TRUE(texts("alpha").empty());
  EXPECT_EQ(texts("beta"), std::vector<std::string>{"second"});

  {
    std::lock_guard lock(state_->document_store_mutex);
    state_->document_store.remove_open_document(u);
  }
  const std::string disk = "l_english:\n\n gamma:0 \"disk\"\n";
  ASSERT_TRUE(validate(u, disk, std::nullopt, ValidationReason::Watched));
  EXPECT_EQ(texts("gamma"), std::vector<std::string>{"disk"});
  EXPECT_EQ(locations("gamma"), (std::vector<std::pair<std::string, std::uint32_t>>{{u, 2}}));
  ASSERT_TRUE(validate(u, "l_english:\n delta:0 \"x\"\n", std::nullopt, ValidationReason::DidClose));
  EXPECT_TRUE(locations("gamma").empty());
  EXPECT_EQ(locations("delta"), (std::vector<std::pair<std::string, std::uint32_t>>{{u, 1}}));
}

TEST_F(LocTablesPipeline, TextsOfThePrimaryLanguageLocationsOfTheListedOnes) {
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.localisation_languages = std::vector<Language>{Language::French, Language::German};
  }
  const std::vector<std::pair<std::string, std::string>> files{
      {"localisation/a_l_french.yml", "l_french:\n k_fr:0 \"fr\"\n"},
      {"localisation/a_l_german.yml", "l_german:\n k_de:0 \"de\"\n"},
      {"localisation/a_l_english.yml", "l_english:\n k_en:0 \"en\"\n"},
  };
  for (const auto& [relative, text] : files) ASSERT_TRUE(validate(uri(relative), text, std::nullopt, ValidationReason::Watched));
  EXPECT_EQ(texts("k_fr"), std::vector<std::string>{"fr"});
  EXPECT_TRUE(texts("k_de").empty());
  EXPECT_EQ(locations("k_fr").size(), 1u);
  EXPECT_EQ(locations("k_de").size(), 1u);
  EXPECT_TRUE(locations("k_en").empty());
}

// Two decisions about a key that ran at once: the one that read the server later wins, in
// whichever order they update the set of keys no source defines; and a decision made before the
// set started again (after a rebuild) changes nothing.
TEST_F(LocTablesPipeline, TheLaterDecisionAboutAKeyWins) {
  {
    auto index = std::make_shared<localization::LocalisationIndex>();
    index->all_keys.insert(localization::SharedKey("gone_key"));
    std::unique_lock lock(state_->localisation_index_mutex);
    state_->localisation_index = std::move(index);
  }
  const support::TextSet keys{"Gone_Key"};
  const auto defined_by_open_file = [&](bool defined) {
    {
      std::unique_lock lock(state_->editor_loc_keys_mutex);
      if (defined) {
        state_->editor_loc_keys[uri("localisation/english/a_l_english.yml")] = support::TextSet{"gone_key"};
      } else {
        state_->editor_loc_keys.clear();
      }
    }
    state_->localisation_change_counter.fetch_add(1);
  };
  const auto retracted = [&] {
    const auto set = validate::retracted_loc_keys(*state_);
    return set && set->contains("gone_key");
  };
  for (const bool later_first : {true, false}) {
    SCOPED_TRACE(later_first ? "later applied first" : "earlier applied first");
    defined_by_open_file(false);
    const auto earlier = validate::decide_loc_keys(*state_, keys);
    ASSERT_TRUE(earlier.undefined.contains("gone_key"));
    defined_by_open_file(true);
    const auto later = validate::decide_loc_keys(*state_, keys);
    ASSERT_TRUE(later.defined.contains("gone_key"));
    validate::apply_loc_key_verdict(*state_, later_first ? later : earlier);
    validate::apply_loc_key_verdict(*state_, later_first ? earlier : later);
    EXPECT_FALSE(retracted());
  }
  defined_by_open_file(false);
  const auto before_reset = validate::decide_loc_keys(*state_, keys);
  validate::reset_retracted_loc_keys(*state_);
  validate::apply_loc_key_verdict(*state_, before_reset);
  EXPECT_FALSE(retracted());
  validate::reconsider_loc_keys(*state_, keys);
  EXPECT_TRUE(retracted());
}

// A deletion's decision is numbered after its files left the key-location index, as every
// decision is numbered after the change it answers: while no decision can take a number, the
// files still leave the index, so a decision numbered after the deletion's (which would win over
// it) can never read the deleted file's definition. The key only that file defined is retracted.
TEST_F(LocTablesPipeline, ADeletionsDecisionIsNumberedAfterItsFilesLeaveTheIndex) {
  {
    auto index = std::make_shared<localization::LocalisationIndex>();
    index->all_keys.insert(localization::SharedKey("gone_key"));
    index->all_keys.insert(localization::SharedKey("kept_key"));
    std::unique_lock lock(state_->localisation_index_mutex);
    state_->localisation_index = std::move(index);
  }
  const std::string deleted = uri("localisation/english/a_l_english.yml");
  {
    std::unique_lock lock(state_->loc_locations_mutex);
    state_->loc_locations->insert_key(index::SharedText("gone_key"), index::SharedText(deleted), 1, true);
    state_->loc_locations->insert_key(index::SharedText("kept_key"), index::SharedText(uri("localisation/english/b_l_english.yml")), 1, true);
  }
  const auto in_index = [&] {
    std::shared_lock lock(state_->loc_locations_mutex);
    return state_->loc_locations->by_path.contains(deleted);
  };

  std::unique_lock numbering(state_->retracted_loc_keys_mutex);
  std::thread deletion([&] { validate::retract_removed_file_keys(*state_, {deleted}, {}); });
  // The removal is the event waited for; the bound only ends a wait that would never end.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (in_index() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool left_before_numbering = !in_index();
  numbering.unlock();
  deletion.join();
  EXPECT_TRUE(left_before_numbering);

  const auto set = validate::retracted_loc_keys(*state_);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->contains("gone_key"));
  EXPECT_FALSE(set->contains("kept_key"));
  // A decision taken after it, reading the index without the file, agrees.
  validate::reconsider_loc_keys(*state_, support::TextSet{"gone_key"});
  EXPECT_TRUE(validate::retracted_loc_keys(*state_)->contains("gone_key"));
}

}  // namespace
}  // namespace qelvok::lsp::test
