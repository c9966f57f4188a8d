// Whole workspace scans in-process, against a small mod in a temporary folder: what the scan
// leaves in the server state once its phases ran (template references to the base game, the
// server's own files, the localisation signature, the usage registry, the baseline's records),
// and the profile report's counts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "index/type_index.hpp"
#include "info/workspace_info.hpp"
#include "localization/index.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/pipeline/validation_record.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "support/hash.hpp"
#include "profiling/profiling.hpp"
#include "../testsupport/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

namespace fs = std::filesystem;

class ScanPhases : public WorkspaceFixture {
 protected:
  void install_rules(const std::string& folder) {
    auto loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/" + folder, state_->strings,
                                    rules::kRulesScanBudget);
    auto rules = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = rules;
  }
  template <class F>
  void settings(F change) {
    std::unique_lock lock(state_->settings_mutex);
    change(state_->settings);
  }
  // Runs one scan to its end; what it answered.
  bool scan(bool quiet = false) {
    bool done = false;
    runtime_.block_on([&]() -> rt::Task<void> {
      auto task = scan::workspace::validate_entire_workspace(handle_, quiet);
      done = co_await std::move(task);
    });
    return done;
  }
  // Whether the last scans told the editor they validate the workspace (they indexed it).
  std::size_t indexing_scans() const {
    std::size_t n = 0;
    for (const auto& m : client_.sent("window/logMessage"))
      n += std::string_view(m.at("params").at("message").as_string()).starts_with("Validating ");
    return n;
  }
  // The warnings sent to the editor that mention `text`.
  std::size_t warnings_about(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& m : client_.sent("window/logMessage")) {
      const std::string_view message = m.at("params").at("message").as_string();
      n += m.at("params").at("type").to_number<int>() == 2 && message.find(text) != std::string_view::npos;
    }
    return n;
  }
  bool reload_baseline(const std::string& setting) {
    bool changed = false;
    runtime_.block_on([&]() -> rt::Task<void> {
      auto task = baseline_runtime::reload(handle_, setting);
      changed = co_await std::move(task);
    });
    return changed;
  }
  static std::vector<std::string> codes(const boost::json::object& params) {
    std::vector<std::string> out;
    for (const auto& d : params.at("diagnostics").as_array()) {
      const auto* code = d.as_object().if_contains("code");
      out.emplace_back(code != nullptr && code->is_string() ? std::string(code->as_string()) : std::string("-"));
    }
    return out;
  }
  // The info rules, and a Stellaris base game whose only file defines the scripted effect `name`.
  void with_base_game_effect(const std::string& name) {
    install_rules("tests/fixtures/info/rules");
    const fs::path game = base_ / "game";
    fs::create_directories(game / "common" / "scripted_effects");
    std::ofstream(game / "common" / "scripted_effects" / "e.txt") << name << " = { }\n";
    settings([&](Settings& s) {
      s.language = "stellaris";
      s.cache_dir = base_ / "cache";
      s.roots.base_game_dir = fs::canonical(game);
    });
  }
};

TEST_F(ScanPhases, TemplateReferencesToBaseGameDefinitionsAreFiledByTheScan) {
  with_base_game_effect("base_effect");
  write("common/scripted_effects/own.txt", "own_effect = { }\n");
  write("common/holders/h.txt", "h = {\n  p_base_effect = 1\n  p_own_effect = 2\n}\n");
  ASSERT_TRUE(scan());

  std::shared_lock lock(state_->workspace_info_mutex);
  const info::WorkspaceInfo& info = state_->workspace_info;
  ASSERT_TRUE(info.type_index.get().has_direct_instance("scripted_effect", "base_effect"));
  EXPECT_EQ(info::find_template_references(info.template_references, "scripted_effect", "base_effect").size(), 1u);
  EXPECT_EQ(info::find_template_references(info.template_references, "scripted_effect", "own_effect").size(), 1u);
  EXPECT_FALSE(info.template_references_deferred);
}

// "cacheVanilla" rebuilds the base game without a scan: a name template that names a definition
// the rebuilt base game now holds is filed as its reference right away.
TEST_F(ScanPhases, TheBaseGameCacheRebuildFilesTemplateReferencesToItsNewDefinitions) {
  with_base_game_effect("other_effect");
  write("common/holders/h.txt", "h = {\n  p_base_effect = 1\n}\n");
  ASSERT_TRUE(scan());
  std::ofstream(base_ / "game" / "common" / "scripted_effects" / "e.txt", std::ios::trunc) << "base_effect = { }\n";

  jsonrpc::RequestResult answer;
  runtime_.block_on([&]() -> rt::Task<void> {
    auto task = commands::cache_vanilla(handle_, std::nullopt);
    answer = co_await std::move(task);
  });
  ASSERT_TRUE(std::holds_alternative<boost::json::value>(answer));
  EXPECT_EQ(std::get<boost::json::value>(answer), "Vanilla cache rebuilt.");
  std::shared_lock lock(state_->workspace_info_mutex);
  const info::WorkspaceInfo& info = state_->workspace_info;
  ASSERT_TRUE(info.type_index.get().has_direct_instance("scripted_effect", "base_effect"));
  EXPECT_EQ(info::find_template_references(info.template_references, "scripted_effect", "base_effect").size(), 1u);
}

// Without rules the base game cannot be indexed: the command says so, writes no cache file and
// leaves the workspace's indexes as they are.
TEST_F(ScanPhases, TheBaseGameCacheRebuildWithoutRulesSaysNothingWasRebuilt) {
  with_base_game_effect("base_effect");
  write("common/scripted_effects/own.txt", "own_effect = { }\n");
  ASSERT_TRUE(scan());
  {
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set.reset();
  }
  fs::remove_all(base_ / "cache");
  ASSERT_EQ(state::rules_snapshot(*state_), nullptr);
  const std::uint64_t generation = state_->state_generation.load();

  jsonrpc::RequestResult answer;
  runtime_.block_on([&]() -> rt::Task<void> {
    auto task = commands::cache_vanilla(handle_, std::nullopt);
    answer = co_await std::move(task);
  });
  ASSERT_TRUE(std::holds_alternative<boost::json::value>(answer));
  EXPECT_EQ(std::get<boost::json::value>(answer), "No rules are loaded; the base-game cache was not rebuilt.");
  EXPECT_FALSE(fs::exists(base_ / "cache"));
  EXPECT_EQ(state_->state_generation.load(), generation);
  std::shared_lock lock(state_->workspace_info_mutex);
  EXPECT_TRUE(state_->workspace_info.type_index.get().has_direct_instance("scripted_effect", "own_effect"));
}

TEST_F(ScanPhases, TheServersOwnFilesAreReadButNeverIndexed) {
  install_rules("tests/fixtures/info/rules");
  write("common/holders/owned.txt", "h_owned = { }\n");
  write("common/holders/other.txt", "h_other = { }\n");
  {
    std::lock_guard lock(state_->publication_mutex);
    state_->publication.baseline_target = root_ / "common" / "holders" / "owned.txt";
    state_->publication.refresh_external_roots();
  }
  ASSERT_TRUE(scan());
  std::shared_lock lock(state_->workspace_info_mutex);
  const auto& types = state_->workspace_info.type_index.get();
  EXPECT_TRUE(types.has_direct_instance("holder", "h_other"));
  EXPECT_FALSE(types.is_any_instance_name("h_owned"));
  EXPECT_FALSE(state_->workspace_info.files.contains(uri("common/holders/owned.txt")));
}

TEST_F(ScanPhases, AQuietScanSkipsAnUnchangedLocalisationRebuildAndAFailedRebuildLeavesNoFingerprint) {
  install_rules("tests/fixtures/pipeline/rules");
  write("events/a.txt", "ev_a = { }\n");
  write("localisation/english/a_l_english.yml", "l_english:\n ev_a_desc:0 \"A\"\n");
  testsupport::LogCapture log("info");
  const std::vector<std::string> skipped{"quiet scan: loc signature unchanged, skipping loc rebuild"};
  ASSERT_TRUE(scan(true));
  EXPECT_EQ(log.count(skipped), 0u);
  // A touched script: the workspace is indexed again, the localisation is not rebuilt.
  fs::last_write_time(root_ / "events/a.txt", fs::last_write_time(root_ / "events/a.txt") + std::chrono::seconds(3));
  ASSERT_TRUE(scan(true));
  EXPECT_EQ(indexing_scans(), 2u);
  EXPECT_EQ(log.count(skipped), 1u);
  // A non-quiet scan always rebuilds.
  ASSERT_TRUE(scan(false));
  EXPECT_EQ(log.count(skipped), 1u);

  // The base game's localisation cannot be discovered: the rebuild fails, the scan is incomplete
  // and leaves no fingerprint, so the next quiet scan indexes again.
  settings([&](Settings& s) { s.roots.base_game_dir = base_ / "no-such-game"; });
  ASSERT_TRUE(scan(false));
  EXPECT_EQ(warnings_about("localisation discovery"), 1u);
  EXPECT_EQ(warnings_about("incomplete"), 1u);
  EXPECT_FALSE(state::quiet_fingerprint(*state_));
  ASSERT_TRUE(scan(true));
  EXPECT_EQ(indexing_scans(), 5u);
}

// A quiet scan skipped because no script changed still takes in a localisation file added since
// the last scan: the localisation files are not part of the workspace fingerprint.
TEST_F(ScanPhases, ASkippedQuietScanStillTakesInAnAddedLocalisationFile) {
  install_rules("tests/fixtures/pipeline/rules");
  write("events/a.txt", "ev_a = { }\n");
  write("localisation/english/a_l_english.yml", "l_english:\n ev_a_desc:0 \"A\"\n");
  ASSERT_TRUE(scan(false));
  write("localisation/english/b_l_english.yml", "l_english:\n added_key:0 \"B\"\n");
  testsupport::LogCapture log("info");
  ASSERT_TRUE(scan(true));
  EXPECT_EQ(log.count({"quiet scan: workspace fingerprint unchanged, skipping reindex"}), 1u);
  EXPECT_EQ(indexing_scans(), 1u);
  std::shared_lock lock(state_->localisation_index_mutex);
  ASSERT_TRUE(state_->localisation_index);
  EXPECT_TRUE(state_->localisation_index->has_key("added_key"));
}

TEST_F(ScanPhases, UseSitesOfAnOpenDocumentWithoutRecordedUsagesCount) {
  install_rules("tests/fixtures/pipeline/rules");
  write("events/a.txt", "ev_a = { }\n");
  write("events/c.txt", "ev_c = { }\n");
  // An open document whose tree is stored, but whose usages were never recorded.
  const std::string open_uri = uri("events/b.txt");
  {
    const auto text = std::make_shared<const std::string>("ev_b = { fire = ev_a }\n");
    auto tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(*text, state_->strings));
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(open_uri, OpenDocument::opened(text, 1),
                                                             support::fnv1a64(*text)));
    ASSERT_TRUE(state::record_validated_tree(state_->document_store, open_uri, 1, tree, {}));
  }
  ASSERT_TRUE(scan());
  const auto used = published(uri("events/a.txt"));
  const auto unused = published(uri("events/c.txt"));
  ASSERT_FALSE(used.empty());
  ASSERT_FALSE(unused.empty());
  EXPECT_EQ(codes(used.front()), std::vector<std::string>{});
  EXPECT_EQ(codes(unused.front()), std::vector<std::string>{"QZ239"});
  std::shared_lock lock(state_->usage_maps_mutex);
  EXPECT_TRUE(state_->usage_maps.contains(open_uri));
}

TEST_F(ScanPhases, WithoutWorkspaceWideDiagnosticsClosedFilesAreStillRecordedForTheBaseline) {
  install_rules("tests/fixtures/pipeline/rules");
  settings([](Settings& s) { s.workspace_wide_diagnostics = false; });
  write("events/a.txt", "ev_a = { count = 30 }\n");
  write("baseline.txt", "0000000000000000\n");
  ASSERT_TRUE(reload_baseline("baseline.txt"));
  {
    std::lock_guard lock(state_->publication_mutex);
    state_->publication.capture.emplace();
  }
  ASSERT_TRUE(scan());
  const std::string a = uri("events/a.txt");
  EXPECT_TRUE(published(a).empty());
  std::vector<BaselineKey> keys;
  {
    std::lock_guard lock(state_->publication_mutex);
    const auto& records = state_->publication.capture->capture_records;
    ASSERT_TRUE(records.contains(a));
    keys = records.at(a).text_keys;
    state_->publication.clear_capture();
  }
  ASSERT_FALSE(keys.empty());

  // Those keys as the baseline: the next scan counts them as suppressed, still publishing nothing.
  std::string text;
  for (const BaselineKey key : keys) text += fmt::format("{:016x}\n", key);
  write("baseline.txt", text);
  ASSERT_TRUE(reload_baseline("baseline.txt"));
  ASSERT_TRUE(scan());
  EXPECT_TRUE(published(a).empty());
  std::lock_guard lock(state_->publication_mutex);
  ASSERT_TRUE(state_->publication.suppressed.contains(a));
  EXPECT_EQ(state_->publication.suppressed.at(a), keys.size());
  EXPECT_EQ(state_->publication.suppressed_total, keys.size());
}

TEST_F(ScanPhases, TheProfileReportCountsWaitingBaseGameInstancesAndLocalisationKeys) {
  {
    std::lock_guard lock(state_->indexing_inputs_mutex);
    index::type_index::InstanceMap waiting;
    waiting["event"].resize(2);
    waiting["edict"].resize(1);
    state_->base_game->base_instances = std::move(waiting);
  }
  {
    auto loc = std::make_shared<localization::LocalisationIndex>();
    for (const char* key : {"a", "b", "c", "d"}) loc->all_keys.insert(index::SharedText(key));
    std::unique_lock lock(state_->localisation_index_mutex);
    state_->localisation_index = std::move(loc);
  }
  testsupport::LogCapture log("qelvok::profile=info");
  scan::workspace::log_profile_report(*handle_);
  EXPECT_EQ(log.count({"vanilla_index 3 instances | loc union 4 keys"}), 1u) << log.text();
}

}  // namespace
}  // namespace qelvok::lsp::test
