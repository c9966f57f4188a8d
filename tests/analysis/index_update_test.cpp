/*
 * Checks that the index stays in step with the files as they are indexed, edited and removed, and
 * that a rules document reports its own errors. Each index test files small event scripts through
 * PipelineFixture and then looks at the same state from several sides: instances, exports,
 * references and per-file fingerprints. Indexing a path again replaces what it held before, which
 * the editing tests depend on.
 */
#include <gtest/gtest.h>

#include "analysis/index_update.hpp"
#include "analysis/rules_document.hpp"
#include "pipeline_fixture.hpp"

namespace qelvok::analysis {
namespace {

using testing::PipelineFixture;

TEST(IndexUpdate, InstancesSubtypesAndExportsOfOneFile) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { title = t_a hide = yes }\nev_b = { }\nscalar = 1\n");
  const auto& index = fx.info.type_index.get();
  EXPECT_TRUE(index.has_instance_ci("event", "EV_A"));
  EXPECT_TRUE(index.has_instance_ci("event", "ev_b"));
  // hide = yes puts ev_a into the subtype as well, and it is then listed under both names. ev_b
  // has no such field and stays a plain event.
  EXPECT_TRUE(index.has_instance_ci("event.hidden", "ev_a"));
  EXPECT_FALSE(index.has_instance_ci("event.hidden", "ev_b"));
  // The set holds just the two blocks: scalar = 1 is no instance, and the subtype entry adds no
  // further name.
  EXPECT_EQ(file_exports(fx.info, "events/a.txt"),
            (NameHashSet{case_insensitive_hash("ev_a"), case_insensitive_hash("ev_b")}));
  // A file that is not indexed has a fingerprint of 0, as the removal test shows, so a nonzero
  // value tells that this one was filed.
  EXPECT_NE(info::file_fingerprint(fx.info, "events/a.txt"), 0u);
  EXPECT_NE(reference_fingerprint(fx.info, "events/a.txt"), 0u);
  // The field named by a required localisation entry becomes a required key of the instance.
  const auto listed = index.instances_in_file("events/a.txt");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().instance->required_loc_keys, std::vector<std::string>{"t_a"});
}

TEST(IndexUpdate, RemovingAFileLeavesNoTrace) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { hide = yes }\n");
  fx.index("events/b.txt", "ev_b = { }\n");
  info::remove_file(fx.info, "events/a.txt");
  const auto& index = fx.info.type_index.get();
  EXPECT_FALSE(index.has_instance_ci("event", "ev_a"));
  EXPECT_FALSE(index.has_instance_ci("event.hidden", "ev_a"));
  EXPECT_TRUE(index.instances_in_file("events/a.txt").empty());
  EXPECT_TRUE(file_exports(fx.info, "events/a.txt").empty());
  EXPECT_EQ(info::file_fingerprint(fx.info, "events/a.txt"), 0u);
  // Compared with the value for a path that was never indexed, so the test does not depend on what
  // that value is.
  EXPECT_EQ(reference_fingerprint(fx.info, "events/a.txt"), reference_fingerprint(fx.info, "never/indexed.txt"));
  EXPECT_TRUE(index.has_instance_ci("event", "ev_b"));
}

TEST(IndexUpdate, AnEditThatAddsAReferenceFilesItsSite) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { }\n");
  fx.index("events/b.txt", "ev_b = { }\n");
  EXPECT_TRUE(info::find_references(fx.info.references, "event", "ev_a").empty());
  const auto before = reference_fingerprint(fx.info, "events/b.txt");

  // The same event is named in two spellings, so that the exact and the lower-cased lookup below
  // give different counts.
  fx.index("events/b.txt", "ev_b = {\n  fire = ev_a\n  fire = \"EV_A\"\n}\n");
  const auto found = info::find_references(fx.info.references, "event", "ev_a");
  // Only the reference spelled ev_a matches here; the quoted EV_A is found by the lookup that
  // ignores case.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file.view(), "events/b.txt");
  EXPECT_EQ(found[0].name_range.start, (parser::Position{2, 9}));
  // Both spellings are filed under the lower-cased name.
  EXPECT_EQ(info::find_template_references(fx.info.references, "event", "ev_a").size(), 2u);
  const auto records = analysis::references_in_file(fx.info, "events/b.txt");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, "event");
  EXPECT_EQ(records[0].name, "ev_a");
  // The record keeps the case as written but not the quotes around the name.
  EXPECT_EQ(records[1].name, "EV_A");
  ASSERT_NE(records[0].file, nullptr);
  EXPECT_EQ(*records[0].file, "events/b.txt");
  // The full range begins at the key fire in column 2, whereas the name range above begins at the
  // value in column 9.
  EXPECT_EQ(records[0].full_range.start, (parser::Position{2, 2}));
  EXPECT_FALSE(records[0].from_template);
  EXPECT_NE(reference_fingerprint(fx.info, "events/b.txt"), before);
  EXPECT_TRUE(analysis::references_in_file(fx.info, "events/a.txt").empty());

  // Taking the reference out again, or the file, leaves no site behind.
  fx.index("events/b.txt", "ev_b = { }\n");
  EXPECT_TRUE(info::find_template_references(fx.info.references, "event", "ev_a").empty());
  fx.index("events/b.txt", "ev_b = { fire = ev_a }\n");
  info::remove_file(fx.info, "events/b.txt");
  EXPECT_TRUE(info::find_template_references(fx.info.references, "event", "ev_a").empty());
  // The file's own entry must be gone too, not left behind empty. events/a.txt is still indexed
  // but refers to nothing, so it has no entry either.
  EXPECT_TRUE(fx.info.references.by_file.empty());
}

TEST(IndexUpdate, AnExtractionMadeBeforehandIsFiledOrMadeAgain) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { }\n");
  const auto tree = fx.parse("ev_b = { fire = ev_a hide = yes }\n");
  // Files b.txt from the given extraction and checks that the outcome is the same whichever way it
  // was made. The file is removed first, or the results of the previous call could hide a failure
  // of this one.
  auto file = [&](FileCollection collection) {
    info::remove_file(fx.info, "events/b.txt");
    integrate_file(fx.info, "events/b.txt", *tree, "events/b.txt", *fx.rules, fx.strings, std::move(collection), false);
    const auto& index = fx.info.type_index.get();
    EXPECT_TRUE(index.has_instance_ci("event", "ev_b"));
    EXPECT_TRUE(index.has_instance_ci("event.hidden", "ev_b"));
    EXPECT_EQ(info::find_references(fx.info.references, "event", "ev_a").size(), 1u);
  };
  // An extraction is tied to the derived index it was made with, so this one serves both
  // extractions below, before and after the reset.
  const auto derived = info::derived_index(fx.info, *fx.rules);
  file(extract_file(derived, *fx.rules, *tree, "events/b.txt", "events/b.txt", fx.strings));
  // Made before the rules were installed again: its derived index is gone, so the file is
  // collected and extracted afresh.
  auto stale = extract_file(derived, *fx.rules, *tree, "events/b.txt", "events/b.txt", fx.strings);
  // Resetting replaces the derived index, which is what makes the extraction above stale.
  info::reset_for_rules(fx.info, {});
  file(std::move(stale));
}

TEST(IndexUpdate, FingerprintsFollowTheExportsNotTheLayout) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { }\n");
  const auto exports = info::file_fingerprint(fx.info, "events/a.txt");
  const auto references = reference_fingerprint(fx.info, "events/a.txt");
  // The added blank lines and the count field leave the exported names alone, so the first
  // fingerprint must not change. Only the rename to ev_c further down does that.
  fx.index("events/a.txt", "\n\nev_a = { count = 1 }\n");
  EXPECT_EQ(info::file_fingerprint(fx.info, "events/a.txt"), exports);
  EXPECT_NE(reference_fingerprint(fx.info, "events/a.txt"), references);  // the position moved
  fx.index("events/a.txt", "ev_c = { }\n");
  EXPECT_NE(info::file_fingerprint(fx.info, "events/a.txt"), exports);
}

TEST(RulesDocument, ParseErrorsThenUndefinedReferences) {
  PipelineFixture fx;
  // The text combines unbalanced braces with a reference to a type that the rules do not define,
  // so both kinds of finding appear in one run.
  const auto tree = fx.parse("thing = {\n  ref = <nowhere>\n  x = }\n}\n}\n");
  const auto findings = validate_rules_document(*tree, "rules/extra.QZT", fx.rules.get(), fx.strings);
  // The number of parse errors is left open; what counts is that they come first and the undefined
  // reference last.
  ASSERT_GE(findings.size(), 2u);
  EXPECT_EQ(findings.front().code, "QZ604");
  EXPECT_EQ(findings.back().code, "QZ601");
  EXPECT_EQ(findings.back().message, "rule references undefined type `nowhere`");
  // Without a rule set only the parse errors remain.
  const auto alone = validate_rules_document(*tree, "rules/extra.QZT", nullptr, fx.strings);
  for (const auto& f : alone) EXPECT_EQ(f.code, "QZ604");
  // Exactly one finding depends on the rules, so leaving them out shortens the list by one.
  EXPECT_EQ(alone.size(), findings.size() - 1);
}

}  // namespace
}  // namespace qelvok::analysis
