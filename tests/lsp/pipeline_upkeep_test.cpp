// The upkeep around validation, in-process: a dependents sweep overtaken by an edit, the
// inline-script registry refreshed for an open document only while its text is current, and the
// scan's inline-script collection (editor text, unchanged scan trees, changed and vanished files).

#include <atomic>
#include <mutex>
#include <thread>

#include "profiling/profiling.hpp"
#include "../testsupport/log_capture.hpp"
#include "index/dynamic_values.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/pipeline/dependents.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/scan/scan_run.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "support/hash.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace validate = qelvok::lsp::validate;
namespace inline_script = qelvok::validation::inline_script;

class Upkeep : public lsp::test::WorkspaceFixture {
 protected:
  // Rules with an "event" type under events/, and the workspace index marked ready.
  void ready() {
    auto loaded = qelvok::rules::load_rules("tests/fixtures/pipeline/plain_rules", state_->strings,
                                            qelvok::rules::kRulesScanBudget);
    ASSERT_TRUE(lsp::config::install_rules(*handle_, std::move(loaded.rules), 1));
    state_->workspace_index_ready.store(true);
  }
  bool sweep(std::uint64_t generation, std::optional<lsp::HashSet> dirty) {
    bool complete = false;
    run([&]() -> rt::Task<void> {
      auto body = validate::revalidate_open_dependents_with(handle_, generation, std::string(), std::move(dirty));
      complete = co_await std::move(body);
    });
    return complete;
  }
  lsp::HashSet take_pending_names() {
    std::lock_guard lock(state_->pending_usage_names_mutex);
    return std::exchange(state_->pending_usage_names, lsp::HashSet());
  }
  void open_in_store(const std::string& u, std::int32_t version, const std::string& text) {
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(
        u, lsp::OpenDocument::opened(std::make_shared<const std::string>(text), version), qelvok::support::fnv1a64(text)));
  }
  std::shared_ptr<const qelvok::parser::ParsedFile> registered(std::string_view name) {
    std::shared_lock lock(state_->inline_scripts_mutex);
    const auto* entry = inline_script::find_script(state_->inline_scripts, name);
    return entry ? entry->file : nullptr;
  }
  std::shared_ptr<const qelvok::parser::ParsedFile> parse(std::string_view text) {
    return std::make_shared<const qelvok::parser::ParsedFile>(qelvok::parser::parse_string(text, state_->strings));
  }
};

// A sweep that an edit overtook publishes nothing, says it did not finish, and gives the names
// it was asked to follow back for the next sweep; the same sweep while current publishes.
TEST_F(Upkeep, ASupersededSweepPublishesNothingAndKeepsItsNames) {
  ready();
  const auto a = uri("events/a.txt");
  open(a, 1, "e1 = { count = 99 }\n");
  ASSERT_TRUE(settled());
  const auto count = validate::case_insensitive_hash("count");
  take_pending_names();
  const std::uint64_t generation = state_->edit_generation.load();
  const auto before = published(a).size();

  EXPECT_TRUE(sweep(generation, lsp::HashSet{count}));
  ASSERT_EQ(published(a).size(), before + 1);
  EXPECT_FALSE(published(a).back().at("diagnostics").as_array().empty());

  state_->edit_generation.fetch_add(1);
  EXPECT_FALSE(sweep(generation, lsp::HashSet{count}));
  EXPECT_EQ(published(a).size(), before + 1);
  EXPECT_EQ(take_pending_names(), (lsp::HashSet{count}));
}

// An open inline script is registered only for the version and text the store still holds; a
// closed one always; a file outside the folder never. The refresh waits for a busy store.
TEST_F(Upkeep, AnOpenInlineScriptIsRefreshedOnlyForItsCurrentText) {
  const auto script = uri("common/inline_scripts/foo/bar.txt");
  open_in_store(script, 3, "a = 1\n");
  EXPECT_EQ(validate::refresh_inline_script(*state_, script, "a = 1\n", 3), std::optional<std::string>("foo/bar"));
  const auto current = registered("foo/bar");
  ASSERT_NE(current, nullptr);
  EXPECT_FALSE(validate::refresh_inline_script(*state_, script, "a = 2\n", 3));  // another text
  EXPECT_FALSE(validate::refresh_inline_script(*state_, script, "a = 1\n", 2));  // an older version
  EXPECT_EQ(registered("foo/bar"), current);
  EXPECT_EQ(validate::refresh_inline_script(*state_, uri("common/inline_scripts/closed.txt"), "b = 1\n", std::nullopt),
            std::optional<std::string>("closed"));
  EXPECT_FALSE(validate::refresh_inline_script(*state_, uri("common/other/x.txt"), "c = 1\n", std::nullopt));

  // The store is busy while the registry is taken first: the refresh backs off until it is free.
  std::atomic<bool> done{false};
  std::optional<std::string> name;
  {
    std::unique_lock store(state_->document_store_mutex);
    std::thread refresh([&] {
      name = validate::refresh_inline_script(*state_, script, "a = 1\n", 3);
      done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    store.unlock();
    refresh.join();
  }
  EXPECT_EQ(name, std::optional<std::string>("foo/bar"));
  EXPECT_NE(registered("foo/bar"), current);
}

// The scan's registry: the editor's text for an open script, the scan's own tree when the file
// provably did not change, a fresh parse when it did, and nothing (with a warning) for a file
// that vanished after the scan read it.
TEST_F(Upkeep, TheScanCollectsInlineScriptsFromTheBestSource) {
  qelvok::testsupport::LogCapture log("qelvok_lsp=warn");
  const std::string kept = "k = 1\n";
  write("common/inline_scripts/open.txt", "o = 1\n");
  write("common/inline_scripts/kept.txt", kept);
  write("common/inline_scripts/edited.txt", "e = 2\n");
  write("events/plain.txt", "p = 1\n");
  open_in_store(uri("common/inline_scripts/open.txt"), 1, "o = 2\n");

  lsp::scan::workspace::ScanRun scan_run;
  const auto add = [&](const std::string& relative, std::shared_ptr<const qelvok::parser::ParsedFile> tree,
                       std::optional<std::uint64_t> hash) {
    scan_run.entries.push_back({root_ / relative, uri(relative), std::nullopt});
    scan_run.relatives.push_back(relative);
    scan_run.trees.push_back(std::move(tree));
    scan_run.text_hashes.push_back(hash);
  };
  const auto open_tree = parse("o = 1\n");
  const auto kept_tree = parse(kept);
  const auto edited_tree = parse("e = 1\n");
  add("common/inline_scripts/open.txt", open_tree, qelvok::support::fnv1a64("o = 1\n"));
  add("common/inline_scripts/kept.txt", kept_tree, qelvok::support::fnv1a64(kept));
  add("common/inline_scripts/edited.txt", edited_tree, qelvok::support::fnv1a64("e = 1\n"));
  add("common/inline_scripts/gone.txt", parse("g = 1\n"), qelvok::support::fnv1a64("g = 1\n"));
  add("events/plain.txt", parse("p = 1\n"), qelvok::support::fnv1a64("p = 1\n"));

  const auto registry = lsp::scan::workspace::collect_inline_scripts(*handle_, scan_run);
  EXPECT_EQ(registry.scripts.size(), 3u);
  // The value of the registered tree's first entry.
  const auto value_of = [&](std::string_view name) -> std::string {
    const auto* entry = inline_script::find_script(registry, name);
    if (entry == nullptr || entry->file->entries.empty()) return "-";
    return qelvok::index::type_index::value_to_string(entry->file->entries.front().value, state_->strings);
  };
  EXPECT_EQ(value_of("open"), "2");
  EXPECT_EQ(value_of("kept"), "1");
  EXPECT_EQ(value_of("edited"), "2");
  const auto* open_entry = inline_script::find_script(registry, "open");
  ASSERT_NE(open_entry, nullptr);
  EXPECT_NE(open_entry->file, open_tree);
  const auto* kept_entry = inline_script::find_script(registry, "kept");
  ASSERT_NE(kept_entry, nullptr);
  EXPECT_EQ(kept_entry->file, kept_tree);
  const auto* edited_entry = inline_script::find_script(registry, "edited");
  ASSERT_NE(edited_entry, nullptr);
  EXPECT_NE(edited_entry->file, edited_tree);
  EXPECT_EQ(inline_script::find_script(registry, "gone"), nullptr);
  EXPECT_EQ(log.count({"scan: skipping unreadable inline script", "gone.txt"}), 1u);
}

}  // namespace
