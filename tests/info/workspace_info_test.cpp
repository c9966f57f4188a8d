// The workspace info record: lifecycle, integration and removal, queries and fingerprints.
#include "info/workspace_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "info_test_util.hpp"
#include "rules/load.hpp"
#include "support/parallel.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

// Several tests rely on these details: shared_target is also saved by kHolder, so its count moves
// between 1 and 2 as files come and go; own_target is a global save; from_key appears only as a
// use, inside a key; and @cost is a scripted variable. Changing any of them changes the counts
// asserted below.
const std::string kIdeas =
    "country = {\n"
    "  idea_a = { name_loc = a_name save_event_target_as = shared_target flag = red }\n"
    "  idea_b = { save_global_event_target_as = own_target event_target:from_key = yes }\n"
    "}\n"
    "@cost = 5\n"
    "idea = { nested = yes }\n";

// The repeats are deliberate. Counter and counter differ only in case, to show that variable
// lookups fold case while both writes are kept, and scripts/one is named twice in one block, to
// show that the repeat counts once. The p_ key is spelled in mixed case, unlike the definitions of
// my_effect in later tests.
const std::string kHolder =
    "holder_one = {\n"
    "  idea_ref = idea_a\n"
    "  effect_ref = \"my_effect\"\n"
    "  p_My_Effect = 1\n"
    "  marker = <bracketed>\n"
    "  set_variable = { var = Counter value = 3 }\n"
    "  set_variable = { var = counter value = 4 }\n"
    "  save_event_target_as = shared_target\n"
    "  inline_script = { script = scripts/one script = scripts/one }\n"
    "}\n";

TEST(WorkspaceInfo, FreshRecordAndSummary) {
  const WorkspaceInfo info = fresh_info();
  EXPECT_EQ(summary_line(info), "info: 0 files | type_index 0 instances / 0 types | 0 vars | 0 targets | 0 type_defs");
  // For a file that was never filed, this fingerprint is zero, but the two below are fixed nonzero
  // values. Zero therefore cannot serve as a test for "not filed" on those, and a change to how
  // they are computed shows up here.
  EXPECT_EQ(file_fingerprint(info, "nothing"), 0u);
  EXPECT_EQ(type_fingerprint(info, "nothing"), 0xefa17a517e5b3453ULL);
  EXPECT_EQ(file_reference_digest(info.references, "nothing"), 0xd1fba762150c532cULL);
}

TEST(WorkspaceInfo, IntegrateThenRemoveRestoresEverything) {
  WorkspaceInfo info = fresh_info();
  index_text(info, "file:///ideas", "common/ideas/a.txt", kIdeas);
  // This baseline is taken with only the ideas file filed, so the later comparison shows that
  // removing the holder takes back exactly what the holder added and leaves the ideas file's share
  // alone.
  const std::string before = dump(info);
  const std::uint64_t export_before = file_fingerprint(info, "file:///ideas");
  const std::uint64_t type_before = type_fingerprint(info, "file:///ideas");

  index_text(info, "file:///holder", "common/holders/h.txt", kHolder);
  EXPECT_NE(dump(info), before);
  // One save comes from each file. The count must drop to 1 when the holder goes, rather than the
  // name disappearing while the ideas file still saves it.
  EXPECT_EQ(info.event_targets.at("shared_target"), 2u);
  EXPECT_EQ(info.inline_script_uses.at("scripts/one"), 1u);
  ASSERT_TRUE(info.variable_locations.contains("counter"));
  EXPECT_EQ(info.variable_locations.at("counter").size(), 2u) << "two spellings share one entry";
  EXPECT_TRUE(info.type_defs.contains("idea"));

  remove_indexed(info, "file:///holder");
  EXPECT_EQ(info.event_targets.at("shared_target"), 1u);
  EXPECT_EQ(dump(info), before);
  EXPECT_EQ(index::testing::check_invariants(info.type_index.get()), "");

  // Removing an unknown file changes nothing; re-integrating keeps both fingerprints.
  remove_indexed(info, "file:///unknown");
  EXPECT_EQ(dump(info), before);
  // The file is still filed at this point, so this replaces a live record with the same text. Both
  // fingerprints must depend on the contents and not on how often the file was filed.
  index_text(info, "file:///ideas", "common/ideas/a.txt", kIdeas);
  EXPECT_EQ(file_fingerprint(info, "file:///ideas"), export_before);
  EXPECT_EQ(type_fingerprint(info, "file:///ideas"), type_before);
  remove_indexed(info, "file:///ideas");
  // When the last saving file goes, the key itself is erased; an entry left behind with a count of
  // zero would fail here and would also keep the summary from returning to its empty form.
  EXPECT_FALSE(info.event_targets.contains("shared_target"));
  EXPECT_EQ(summary_line(info), "info: 0 files | type_index 0 instances / 0 types | 0 vars | 0 targets | 0 type_defs");
}

TEST(WorkspaceInfo, ExtractionRecordsTheFileContents) {
  WorkspaceInfo info = fresh_info();
  index_text(info, "h", "common/holders/h.txt", kHolder);
  const FileInfo& record = info.files.at("h");
  ASSERT_EQ(record.event_target_saves.size(), 1u);
  EXPECT_FALSE(record.event_target_saves[0].global);
  EXPECT_TRUE(record.bracketed_names.contains("bracketed"));
  EXPECT_TRUE(record.inline_scripts.contains("scripts/one"));
  // Only the top-level block name counts as an instance; the nested keys of the holder do not.
  EXPECT_EQ(record.instance_names, (TextSet{"holder_one"}));
  ASSERT_TRUE(record.variables.contains("variable"));
  // Both set_variable writes stay in the file's record, although the workspace-wide lookup treats
  // their two spellings as one variable.
  EXPECT_EQ(record.variables.at("variable").size(), 2u);

  index_text(info, "i", "common/ideas/a.txt", kIdeas);
  const FileInfo& ideas = info.files.at("i");
  // The used target and the saved target land in the same set: from_key is only read through a
  // key, while own_target comes from the global save.
  EXPECT_TRUE(ideas.event_target_names.contains("from_key"));
  EXPECT_TRUE(ideas.event_target_names.contains("own_target"));
  EXPECT_TRUE(ideas.name_positions.contains("@cost"));
  // Scripted variables are grouped under the kind "@", while the workspace count below is keyed by
  // the full name, including its "@".
  EXPECT_EQ(ideas.variables.at("@").size(), 1u);
  EXPECT_EQ(info.variables.at("@cost"), 1u);
  EXPECT_EQ(info.type_index.get().variables.workspace_variables.count("@cost"), 0u)
      << "scripted variables stay out of the type index's variables";

  // Variable hover: at most five values, then ", +more".
  EXPECT_EQ(variable_hover_text(info, "COUNTER"), "Set to: 3, 4");
  WorkspaceInfo many = fresh_info();
  std::string text = "holder_x = {\n";
  // Six values are one more than the hover shows, so the text must stop after 5 and add the
  // marker.
  for (int i = 1; i <= 6; ++i) text += "  set_variable = { var = v value = " + std::to_string(i) + " }\n";
  index_text(many, "m", "common/holders/m.txt", text + "}\n");
  EXPECT_EQ(variable_hover_text(many, "v"), "Set to: 1, 2, 3, 4, 5, +more");
  // Asking for exactly as many values as exist returns all 6 with the flag false: the flag means
  // that something was left out, not that the limit was reached.
  const auto [values, more] = variable_occurrences(many, "v", 6);
  EXPECT_EQ(values.size(), 6u);
  EXPECT_FALSE(more);
}

TEST(WorkspaceInfo, ParallelExtractionEqualsSerialUpdates) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    // The modulo makes files share names: the 12 holders refer to only 3 ideas, and each of the 4
    // targets is saved by 3 files. Merging shared counts is thus part of what is compared.
    files.emplace_back("common/holders/h" + std::to_string(i) + ".txt",
                       "h" + std::to_string(i) + " = { idea_ref = idea_" + std::to_string(i % 3) +
                           " save_event_target_as = t" + std::to_string(i % 4) + " p_my_effect = 1 }\n");
  }
  // The definitions come after their users, so the result must not depend on my_effect being known
  // when a holder is filed.
  files.emplace_back("common/ideas/a.txt", kIdeas);
  files.emplace_back("common/scripted_effects/e.txt", "my_effect = { }\n");

  WorkspaceInfo serial = fresh_info();
  for (const auto& [path, text] : files) index_text(serial, path, path, text);

  WorkspaceInfo parallel = fresh_info();
  // The derived index is built once, before the threads start, and the workers only read it. None
  // of them touches the workspace record itself.
  const auto derived = derived_index(parallel, info_rules());
  // Both vectors get their full size up front, so each worker writes only to its own slot i and no
  // reallocation can happen while the threads run.
  std::vector<parser::ParsedFile> trees(files.size());
  std::vector<std::optional<FileInfoUpdate>> updates(files.size());
  support::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    trees[i] = parse(files[i].second);
    updates[i] = extract_file_info(derived, files[i].first, trees[i], test_strings(), info_rules(), files[i].first,
                                   collect_file_types(info_rules(), trees[i], files[i].first, test_strings()));
  });
  // Integration stays on one thread and follows the order of the files vector, the same order the
  // serial record used. Every slot was filled by the loop above, so the dereference is valid.
  for (auto& update : updates) integrate_file_info(parallel, std::move(*update), false);
  (void)type_index_mut(serial).tracked_names_snapshot();
  (void)type_index_mut(parallel).tracked_names_snapshot();
  EXPECT_EQ(dump(parallel), dump(serial));
}

TEST(WorkspaceInfo, DeferredTemplateReferencesEndAsFileByFileFilingThenARecompute) {
  // Users before and after the definition, a user filed twice and one removed within the batch.
  std::vector<std::pair<std::string, std::string>> steps;
  for (int i = 0; i < 6; ++i)
    steps.emplace_back("common/holders/h" + std::to_string(i) + ".txt",
                       "h" + std::to_string(i) + " = {\n  p_My_Effect = 1\n  p_other = " + std::to_string(i) + "\n}\n");
  // The definitions go in at position 3, giving h0, h1, h2, effects, h3, h4, h5, and then h1
  // again. Some users are therefore filed before my_effect exists and some after.
  steps.insert(steps.begin() + 3, {"common/scripted_effects/e.txt", "my_effect = { }\nOther = { }\n"});
  steps.emplace_back("common/holders/h1.txt", "h1 = { p_other = 9 p_my_effect = 2 }\n");
  auto file_all = [&](WorkspaceInfo& info) {
    for (const auto& [path, text] : steps) index_text(info, path, path, text);
    remove_indexed(info, "common/holders/h4.txt");
  };

  WorkspaceInfo serial = fresh_info();
  file_all(serial);
  recompute_template_references(serial, info_rules());

  WorkspaceInfo deferred = fresh_info();
  // The batch files h0 again with other keys, so anything recorded for p_stale before the deferral
  // must be gone when the dumps are compared.
  index_text(deferred, "common/holders/h0.txt", "common/holders/h0.txt", "h0 = { p_stale = 1 }\n");
  (void)type_index_mut(deferred).tracked_names_snapshot();  // the batch starts with none tracked
  defer_template_references(deferred, steps.size());
  file_all(deferred);
  EXPECT_TRUE(find_template_references(deferred.template_references, "scripted_effect", "my_effect").empty())
      << "nothing is filed before the recompute";
  EXPECT_FALSE(deferred.type_index.get().has_tracked_names()) << "the recompute discards them: none are noted";
  // This recompute both fills in the references held back by the deferral and ends the deferral,
  // as the flag checked next shows.
  recompute_template_references(deferred, info_rules());
  EXPECT_FALSE(deferred.template_references_deferred);
  EXPECT_FALSE(deferred.type_index.get().has_tracked_names());
  EXPECT_EQ(dump(deferred), dump(serial));
  // Six holders use my_effect, h4 is removed, and h1 counts once although it was filed twice,
  // which leaves h0, h1, h2, h3 and h5.
  EXPECT_EQ(find_template_references(deferred.template_references, "scripted_effect", "my_effect").size(), 5u);

  // After the batch, a file filed alone refreshes its references at once again, and a new
  // definition is noted for the refresh of the files that use it.
  index_text(deferred, "common/holders/h9.txt", "common/holders/h9.txt", "h9 = { p_my_effect = 1 }\n");
  EXPECT_EQ(find_template_references(deferred.template_references, "scripted_effect", "my_effect").size(), 6u);
  index_text(deferred, "common/scripted_effects/f.txt", "common/scripted_effects/f.txt", "third = { }\n");
  EXPECT_TRUE(deferred.type_index.get().has_tracked_names());
}

TEST(WorkspaceInfo, BatchCandidateFilingEqualsFileByFileFiling) {
  // Many keys (the batch files them on threads of its own, each owning a part of the keys),
  // shared and own keys, files filed before the batch, filed again and removed within it.
  auto holder = [](int i, int round) {
    std::string text = "h" + std::to_string(i) + " = {\n";
    // Each holder uses five consecutive names modulo 9, shifted by the round. File 7 goes from E8,
    // E0, E1, E2, E3 in round 1 to E0 through E4 in round 2, so filing it again must drop one name
    // and add another.
    for (int k = 0; k < 5; ++k) text += "  p_E" + std::to_string((i + k + round) % 9) + " = 1\n";
    // The own key has a single user, while e1 is used by every holder and sometimes repeats E1 in
    // another case within the same file, as in file 7.
    text += "  p_own_" + std::to_string(i) + " = 1\n  p_e1 = 2\n}\n";
    return text;
  };
  auto path = [](int i) { return "common/holders/h" + std::to_string(i) + ".txt"; };
  std::string effects;
  // Only the even names get a definition, so the odd ones and the own keys remain candidates that
  // must not turn into references.
  for (int k = 0; k < 9; k += 2) effects += "e" + std::to_string(k) + " = { }\n";

  auto before = [&](WorkspaceInfo& info) {
    for (int i = 0; i < 4; ++i) index_text(info, path(i), path(i), holder(i, 0));
  };
  auto batch = [&](WorkspaceInfo& info) {
    // More files than one hand-over to the filing threads holds.
    for (int i = 2; i < 80; ++i) index_text(info, path(i), path(i), holder(i, 1));
    index_text(info, "common/scripted_effects/e.txt", "common/scripted_effects/e.txt", effects);
    index_text(info, path(7), path(7), holder(7, 2));
    // File 0 was filed only before the batch and file 9 only within it, so the two removals cover
    // candidates from either side of the deferral.
    remove_indexed(info, path(0));
    remove_indexed(info, path(9));
  };

  WorkspaceInfo serial = fresh_info();
  before(serial);
  batch(serial);
  recompute_template_references(serial, info_rules());

  WorkspaceInfo deferred = fresh_info();
  before(deferred);
  (void)type_index_mut(deferred).tracked_names_snapshot();
  // The number passed does not limit the batch: it makes 80 filings, which are 78 holders, the
  // effects file and file 7 a second time.
  defer_template_references(deferred, 24);
  batch(deferred);
  recompute_template_references(deferred, info_rules());
  EXPECT_EQ(dump(deferred), dump(serial));
  // Equal dumps would also result if both sides had found nothing, so this checks that a defined
  // name really has users.
  EXPECT_FALSE(find_template_references(deferred.template_references, "scripted_effect", "e4").empty());

  // A batch ended without the recompute gives its candidates back all the same.
  WorkspaceInfo ended = fresh_info();
  before(ended);
  defer_template_references(ended, 24);
  batch(ended);
  // Ending the deferral does not by itself produce the references. The recompute after it still
  // has to run, and it needs the candidates collected during the batch.
  end_template_deferral(ended);
  recompute_template_references(ended, info_rules());
  EXPECT_EQ(dump(ended), dump(serial));
}

TEST(WorkspaceInfo, GuardedReferencesFollowTheDefinitionsOfTheirCalls) {
  // In an event's `immediate`, `foo = { check = t1 }` uses the scripted trigger t1 only while a
  // scripted effect foo exists (the alias of its template types `check`): two such calls, two names
  // of one type, their sites filed and taken back as the definitions come and go.
  rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/key_uses/guarded_values",
                                                test_strings(), rules::kRulesScanBudget);
  // This is a reference into loaded, which must outlive every use of the rules in this test.
  const rules::RuleSet& rules = loaded.rules;
  WorkspaceInfo info = new_info();
  reset_for_rules(info, index::variables::variable_value_sets(rules));
  const auto file = [&](const std::string& path, const std::string& text) {
    const parser::ParsedFile parsed = parse(text);
    type_index_mut(info).begin_pending(path);
    // The old record is taken out before the new one goes in, so that filing the same path again
    // does not count its contents twice. On the first filing there is nothing to remove. Both
    // steps belong between begin_pending and commit_pending.
    remove_file(info, path);
    update_file(info, path, parsed, test_strings(), rules, path, collect_file_types(rules, parsed, path, test_strings()),
                false);
    type_index_mut(info).commit_pending();
  };
  const std::string calls =
      "country_event = {\n  id = ns.1\n  immediate = {\n    foo = { check = t1 }\n    bar = { check = t2 }\n  }\n}\n";
  file("events/a.txt", calls);
  const std::string unused = dump_map(info.references);
  EXPECT_EQ(unused.find("scripted_trigger"), std::string::npos) << unused;

  file("common/scripted_effects/e.txt", "foo = { }\nbar = { }\n");
  // Filing the definitions does not update the calls in the other file; this refresh does, and it
  // returns true here because references had to change.
  EXPECT_TRUE(refresh_template_references(info, rules));
  const std::string used = dump_map(info.references);
  // Lines are counted from 1 and columns from 0. In the fourth line of the event, check starts at
  // column 12, t1 at column 20 and the closing brace is at column 23, which gives 4.12-4.23 for
  // the whole site and an empty range at 4.20 for the value.
  EXPECT_NE(used.find("t1=[t1@events/a.txt:4.12-4.23/4.20-4.20 ]"), std::string::npos) << used;
  EXPECT_NE(used.find("t2=[t2@events/a.txt:5.12-5.23/5.20-5.20 ]"), std::string::npos) << used;
  // Filed again (as an edit files it), then refreshed by a full recompute: each site once.
  file("events/a.txt", calls);
  // Since foo and bar are already defined, filing the calls again restores their sites at once,
  // without a refresh.
  EXPECT_EQ(dump_map(info.references), used);
  recompute_template_references(info, rules);
  EXPECT_EQ(dump_map(info.references), used);

  // Both definitions gone: both names' sites go, and their type's map with them.
  remove_indexed(info, "common/scripted_effects/e.txt");
  EXPECT_TRUE(refresh_template_references(info, rules));
  EXPECT_EQ(dump_map(info.references), unused);
}

TEST(WorkspaceInfo, ResetForRulesForgetsTemplatesOnly) {
  WorkspaceInfo info = fresh_info();
  index_text(info, "h", "common/holders/h.txt", kHolder);
  // Holding this pointer across the resets shows that a reset drops the cached index from the
  // record without altering the one a caller still uses.
  const auto old_derived = derived_index(info, info_rules());
  ASSERT_FALSE(info.template_tokens.empty());
  const std::string references_before = dump_map(info.references);
  reset_for_rules(info, TextSet{"a"});
  // The second reset replaces the first set of writers rather than adding to it, so only "b" may
  // remain.
  reset_for_rules(info, TextSet{"b"});
  EXPECT_EQ(*info.variable_writers, (TextSet{"b"}));
  EXPECT_EQ(info.derived->value, nullptr);
  EXPECT_TRUE(info.template_tokens.empty());
  EXPECT_TRUE(info.template_candidates.empty());
  EXPECT_TRUE(info.template_candidate_keys.empty());
  EXPECT_TRUE(info.template_references.by_type.empty());
  // The plain references and the filed records survive the reset; only the state derived from
  // templates is cleared, and derived_index builds it anew on the next request.
  EXPECT_EQ(dump_map(info.references), references_before);
  EXPECT_TRUE(info.files.contains("h"));
  EXPECT_FALSE(old_derived->name_templates.empty()) << "an earlier holder keeps its record";
  const auto fresh = derived_index(info, info_rules());
  EXPECT_NE(fresh, old_derived);
  EXPECT_EQ(*fresh->variable_writers, (TextSet{"b"}));
  // A caller still holding other rules (taken before a reload) gets an index built from them,
  // and the next caller with the installed rules does not inherit it.
  const rules::RuleSet other;
  // The default-built rule set has no name templates, so an empty result shows that the index came
  // from the rules passed in and not from the cache.
  const auto stale = derived_index(info, other);
  EXPECT_TRUE(stale->name_templates.empty());
  const auto again = derived_index(info, info_rules());
  EXPECT_NE(again, stale);
  EXPECT_FALSE(again->name_templates.empty());
  EXPECT_EQ(derived_index(info, info_rules()), again) << "built once while the rules stay";
}

// A name's untold words are found in the files filed now, each file once, through any number of
// refilings and removals; the lists of stale entries are compacted along the way.
TEST(WorkspaceInfo, UntoldWordsAreFoundInTheFilesFiledNow) {
  WorkspaceInfo info = fresh_info();
  // The update is built by hand, without parsing. Each word carries the given line, which lets a
  // hit tell which filing it came from, and the list is sealed only once its last word has been
  // added.
  const auto file_with = [](std::string file, std::vector<std::string> names, std::uint32_t line, int wide) {
    FileInfoUpdate update;
    update.file = std::move(file);
    for (int i = 0; i < wide; ++i) names.push_back("filler_" + std::to_string(i));
    for (const std::string& name : names) update.info.untold_words.push_back(UntoldWord{untold_word_hash(name), line, 3});
    seal_untold_words(update.info.untold_words);
    return update;
  };
  const auto found = [&](std::string_view name) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const UntoldHit& hit : find_untold_words(info, name)) out.emplace_back(hit.file, hit.word.line);
    // Hits are sorted so that the checks do not depend on the order in which files are visited.
    std::sort(out.begin(), out.end());
    return out;
  };
  using Hits = std::vector<std::pair<std::string, std::uint32_t>>;
  for (std::uint32_t round = 1; round <= 6; ++round) {
    for (const std::string file : {"file:///a", "file:///b", "file:///c"}) {
      // In the first round this removes a file that was never filed, which must do nothing; in
      // later rounds it clears the previous filing before the next one.
      remove_file(info, file);
      std::vector<std::string> names{"Shared_Name"};
      if (file == "file:///b" && round % 2 == 0) names = {"other"};  // b holds the name in odd rounds only
      integrate_file_info(info, file_with(file, names, round, 20), true);
    }
    SCOPED_TRACE(round);
    if (round % 2 == 1) {
      // The round number serves as the line, so an entry left from an earlier round would appear
      // as an extra hit or a wrong line. The query's case differs from the filed Shared_Name on
      // purpose.
      EXPECT_EQ(found("shared_name"), (Hits{{"file:///a", round}, {"file:///b", round}, {"file:///c", round}}));
    } else {
      EXPECT_EQ(found("shared_name"), (Hits{{"file:///a", round}, {"file:///c", round}}));
      EXPECT_EQ(found("OTHER"), (Hits{{"file:///b", round}}));
    }
  }
  remove_file(info, "file:///a");
  // File b was last filed in round 6, an even one, so it holds "other" instead of the name. With a
  // removed, only c is left.
  EXPECT_EQ(found("shared_name"), (Hits{{"file:///c", 6}}));
  EXPECT_EQ(found("filler_7"), (Hits{{"file:///b", 6}, {"file:///c", 6}}));
  EXPECT_TRUE(found("nothing_such").empty());
  // Twelve refilings and a removal left at most twice the live entries under a word.
  EXPECT_LE(info.untold_files.files_under(untold_word_hash("filler_7")).size(), 4u);
}

TEST(WorkspaceInfo, CopyOnWriteKeepsSnapshots) {
  WorkspaceInfo info = fresh_info();
  // Comparing addresses is how the test tells a write in place from a write to a copy.
  const auto* first = &info.type_index.get();
  index_text(info, "i", "common/ideas/a.txt", kIdeas);
  EXPECT_EQ(&info.type_index.get(), first) << "no snapshot: written in place";
  const auto snapshot = info.type_index.snapshot();
  // The snapshot still shares the index here, so this write has to go to a copy; otherwise the
  // holder would appear in the snapshot.
  index_text(info, "h", "common/holders/h.txt", kHolder);
  EXPECT_NE(&info.type_index.get(), first);
  EXPECT_FALSE(snapshot->instances.contains("holder"));
  EXPECT_TRUE(info.type_index.get().instances.contains("holder"));
  EXPECT_TRUE(type_index_mut(info).track_name("holder", index::SharedText("x")));
  // Tracking the same name again returns false, since it is already in the set.
  EXPECT_FALSE(type_index_mut(info).track_name("holder", index::SharedText("x")));
  EXPECT_TRUE(snapshot->is_tracked_name("holder", "x")) << "tracked names are shared";
}

TEST(WorkspaceInfo, ReferenceQueries) {
  ReferenceMap map;
  std::vector<FileReference> refs;
  const Range r1{{1, 0}, {1, 9}};
  const Range r2{{2, 0}, {2, 9}};
  // The two names differ only in case, which separates the exact lookup from the one that folds
  // case.
  refs.push_back(FileReference{"Foo", index::SharedText("t"), r1, r1});
  refs.push_back(FileReference{"foo", index::SharedText("t"), r2, r2});
  add_reference_sites(map, "a", refs);
  add_reference_sites(map, "b", {FileReference{"Foo", index::SharedText("t"), r1, r1}});
  add_reference_sites(map, "c", {});
  // A file without references gets no entry, so the map does not collect empty records.
  EXPECT_FALSE(map.by_file.contains("c"));
  // Two sites share one entry because their type is the same and their names differ only in case;
  // sites_in_file still returns both.
  EXPECT_EQ(map.by_file.find(std::string_view("a"))->second.size(), 1u);
  // The exact lookup finds Foo once in a and once in b. The template lookup below also takes foo
  // from a, which makes 3.
  EXPECT_EQ(find_references(map, "t", "Foo").size(), 2u);
  EXPECT_EQ(find_template_references(map, "t", "FOO").size(), 3u);
  // The limit applies only to the returned list. With a limit of 0 the list is empty, yet the
  // count still reports both matches.
  const auto [none, count] = find_references_except(map, "t", "Foo", 0, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(count, 2u);
  // An excluded file leaves the count as well as the list, so only the match in a remains.
  const auto [some, without_b] = find_references_except(map, "t", "Foo", 5, TextSet{"b"});
  EXPECT_EQ(some.size(), 1u);
  EXPECT_EQ(without_b, 1u);
  EXPECT_EQ(sites_in_file(map, "a").size(), 2u);
  remove_reference_sites(map, "a");
  EXPECT_EQ(find_template_references(map, "t", "foo").size(), 1u);
  remove_reference_sites(map, "b");
  // Removing the last file also removes the emptied type and file entries, so a map that has lost
  // all its files equals a new one.
  EXPECT_TRUE(map.by_type.empty());
  EXPECT_TRUE(map.by_file.empty());

  WorkspaceInfo info = fresh_info();
  EXPECT_FALSE(find_name_in_files(info.files, "x").has_value());
  index_text(info, "h", "common/holders/h.txt", kHolder);
  ASSERT_TRUE(find_name_in_files(info.files, "bracketed").has_value());
  // Only one file is filed, yet the result has two elements: it holds one for each write of the
  // variable, not one for each file.
  EXPECT_EQ(files_with_variable(info, "COUNTER").size(), 2u);
}

}  // namespace
