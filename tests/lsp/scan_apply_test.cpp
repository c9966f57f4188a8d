// The scan's apply loop files the name-template references of its files once, after the last
// file; a loop cancelled midway still leaves those of the files it filed as a recompute gives
// them, and nothing deferred.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/scan_files.hpp"
#include "info/workspace_info.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/core/state.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

// Drives the scan's apply loop directly with a hundred hand-built file records and a cancel flag
// that is already set, then inspects what the loop left in the workspace info. The fixture
// supplies the rules and a sorted text listing of the template sites by file. The test takes that
// listing after the loop, recomputes the references from scratch and expects the same listing. It
// ends by indexing one more file, which must add its own reference. Record building, the loop and
// the late update share the string table and workspace info in the server state.
class ScanApply : public WorkspaceFixture {
 protected:
  std::shared_ptr<const rules::RuleSet> install_rules() {
    auto loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/info/rules", state_->strings,
                                    rules::kRulesScanBudget);
    auto rules = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
    std::unique_lock lock(state_->rules_mutex);
    // The state and the caller hold the same rule set, so records built with the returned pointer
    // match what the server state uses.
    state_->rule_set = rules;
    return rules;
  }

  // Every file's name-template sites, by file name.
  std::vector<std::string> template_sites() {
    std::shared_lock lock(state_->workspace_info_mutex);
    const info::WorkspaceInfo& info = state_->workspace_info;
    std::vector<std::string> out;
    for (const auto& [file, record] : info.files) {
      std::string line = file + ":";
      for (const auto& site : info::sites_in_file(info.template_references, file))
        line += " " + site.type + "/" + site.name + "@" + std::to_string(site.name_range.start.line);
      // A file without sites still gives a line, "file:", so the length of the result counts files
      // and not sites.
      out.push_back(std::move(line));
    }
    // Sorting by file makes two listings comparable whatever order the file map is walked in.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ScanApply, ACancelledLoopLeavesTheTemplateReferencesOfTheFiledFilesAsARecomputeDoes) {
  const auto rules = install_rules();
  std::shared_ptr<const info::DerivedIndex> derived;
  {
    std::shared_lock lock(state_->workspace_info_mutex);
    // Taken while no file of this test is indexed yet; the hundred records below share this one
    // index through the context.
    derived = info::derived_index(state_->workspace_info, *rules);
  }
  analysis::scan::FileIndexContext context;
  context.rules = rules;
  context.derived = derived;

  // Users of my_effect before and after its definition; the loop checks for a cancel after
  // every 64 files, so it stops before the last ones.
  scan::workspace::ScanRun scan_run;
  scan_run.handle = handle_;
  // Set before the loop starts, so the first check that looks at it stops the loop.
  scan_run.cancel = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::optional<analysis::scan::WorkspaceFileRecord>> records;
  for (int i = 0; i < 100; ++i) {
    // File 20 defines my_effect, so h0 to h19 are applied before the definition exists in the
    // index and h21 onwards after it.
    const bool definition = i == 20;
    const std::string relative =
        definition ? "common/scripted_effects/e.txt" : "common/holders/h" + std::to_string(i) + ".txt";
    const std::string text = definition ? "my_effect = { }\n"
                                        : "h" + std::to_string(i) + " = {\n  p_My_Effect = 1\n  p_none = 2\n}\n";
    analysis::scan::ScanFileEntry entry{root_ / relative, uri(relative), std::nullopt};
    auto tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, state_->strings));
    records.push_back(analysis::scan::build_file_record(context, entry, relative, static_cast<std::uint64_t>(i),
                                                        std::move(tree), {}, false, state_->strings));
    // Entries, relatives and records grow in step: position i stands for the same file in all
    // three. The entry is moved last because building the record still reads it.
    scan_run.entries.push_back(std::move(entry));
    scan_run.relatives.push_back(relative);
  }

  // The loop is called without the scan's entry, so the test sets and clears the running flag
  // itself.
  state_->scan_running.store(true);
  bool finished = true;
  runtime_.block_on([&]() -> rt::Task<void> {
    auto apply = scan::workspace::apply_results(scan_run, std::move(records), rules);
    finished = co_await std::move(apply);
  });
  state_->scan_running.store(false);
  EXPECT_FALSE(finished);

  const std::vector<std::string> filed = template_sites();
  // Files 0 to 63 were filed before the stop; 64 to 99 were not.
  ASSERT_EQ(filed.size(), 64u);
  std::size_t users = 0;
  // The name stands on the second line of the text, hence @2, and keeps the spelling of the use,
  // My_Effect, although the definition is written my_effect.
  for (const std::string& line : filed) users += line.find("scripted_effect/My_Effect@2") != std::string::npos;
  EXPECT_EQ(users, 63u) << "the users filed before the definition have their sites too";
  {
    // This block must end before template_sites() runs again, since that takes the same mutex and
    // would block against a lock held by this thread.
    std::unique_lock lock(state_->workspace_info_mutex);
    EXPECT_FALSE(state_->workspace_info.template_references_deferred);
    EXPECT_FALSE(state_->workspace_info.type_index.get().tracking_paused);
    info::recompute_template_references(state_->workspace_info, *rules);
  }
  EXPECT_EQ(template_sites(), filed);

  // A file indexed after the loop refreshes its own references again.
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    info::WorkspaceInfo& info = state_->workspace_info;
    const std::string late = uri("common/holders/late.txt");
    const auto tree = parser::parse_string("late = { p_my_effect = 1 }\n", state_->strings);
    info::update_file(info, late, tree, state_->strings, *rules, "common/holders/late.txt",
                      info::collect_file_types(*rules, tree, "common/holders/late.txt", state_->strings), false);
    // The 63 users from the loop plus late.txt make 64. The lookup finds both spellings,
    // p_My_Effect and p_my_effect, under one name.
    EXPECT_EQ(info::find_template_references(info.template_references, "scripted_effect", "my_effect").size(), 64u);
  }
}

}  // namespace
}  // namespace qelvok::lsp::test
