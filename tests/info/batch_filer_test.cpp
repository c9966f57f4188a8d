// Filing a run of files with the type-index halves on the batch's own thread ends with the record
// and the fingerprint changes that filing one file after the other gives.
#include "info/batch_filer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../testsupport/log_capture.hpp"
#include "info_test_util.hpp"
#include "profiling/log.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

// One input file, read alike by both ways of filing. `file` is the key its records stand under,
// while `path` helps decide which types the text defines.
struct Source {
  std::string file;
  std::string path;
  std::string text;
  bool uncounted = false;
};

const std::string kTargets =
    "country = {\n"
    "  idea_a = { save_event_target_as = shared_target event_target:from_key = yes }\n"
    "}\n"
    "@cost = 5\n"
    "idea = { nested = yes }\n";

// The round decides what a refiled holder loses or gains. Holder 2 writes Counter_2 in round 0 and
// Counter_0 in round 1, since (2 + 1) % 3 is 0; the inline script and the saved target stand only
// in even rounds.
std::string holder(int i, int round) {
  std::string text = "holder_" + std::to_string(i) + " = {\n";
  text += "  p_My_Effect = 1\n  marker = <bracketed_" + std::to_string(round) + ">\n";
  text += "  set_variable = { var = Counter_" + std::to_string((i + round) % 3) + " value = 3 }\n";
  if (round % 2 == 0) text += "  inline_script = { script = scripts/one }\n  save_event_target_as = shared_target\n";
  return text + "}\n";
}

FileInfoUpdate extract(WorkspaceInfo& info, const Source& source) {
  const parser::ParsedFile parsed = parse(source.text);
  return extract_file_info(derived_index(info, info_rules()), source.file, parsed, test_strings(), info_rules(),
                           source.path, collect_file_types(info_rules(), parsed, source.path, test_strings()));
}

// The per-file road of a scan: fingerprint, pending batch, removal, filing, commit, fingerprint.
std::vector<std::uint8_t> file_one_by_one(WorkspaceInfo& info, const std::vector<Source>& sources) {
  std::vector<std::uint8_t> changed;
  for (const Source& source : sources) {
    FileInfoUpdate update = extract(info, source);
    // Read before the removal, since afterwards the old contents would no longer be there to
    // compare with.
    const std::uint64_t before = file_fingerprint(info, source.file);
    type_index_mut(info).begin_pending(source.file);
    remove_file(info, source.file);
    integrate_file_info(info, std::move(update), source.uncounted);
    type_index_mut(info).commit_pending();
    changed.push_back(file_fingerprint(info, source.file) != before ? 1 : 0);
  }
  return changed;
}

// Extracts every file before the first one is filed, where file_one_by_one extracts each after its
// predecessors are in the record. Equal results therefore also show that an extraction does not
// hang on the files before it in the run.
std::vector<std::uint8_t> file_as_batch(BatchFiler& filer, WorkspaceInfo& info, const std::vector<Source>& sources) {
  std::vector<BatchFile> files;
  for (const Source& source : sources) files.push_back(BatchFile{extract(info, source), source.uncounted});
  return filer.replace(info, files);
}

TEST(BatchFiler, EqualsFilingOneFileAfterTheOther) {
  // Files integrated before the batch, filed again with other contents (variables, targets and
  // inline scripts come and go), new files, an uncounted file, and the same run again unchanged.
  std::vector<Source> earlier;
  // Holders 0 to 3 are filed beforehand and the run covers 2 to 11: 0 and 1 are left alone, 2 and
  // 3 are replaced, and 4 to 11 are new.
  for (int i = 0; i < 4; ++i)
    earlier.push_back({"file:///h" + std::to_string(i), "common/holders/h" + std::to_string(i) + ".txt", holder(i, 0)});
  earlier.push_back({"file:///ideas", "common/ideas/a.txt", kTargets});
  std::vector<Source> run;
  for (int i = 2; i < 12; ++i)
    run.push_back({"file:///h" + std::to_string(i), "common/holders/h" + std::to_string(i) + ".txt", holder(i, 1)});
  run.push_back({"file:///ideas", "common/ideas/a.txt", holder(20, 2)});
  run.push_back({"file:///parent", "common/ideas/p.txt", kTargets, true});

  for (const bool deferred : {true, false}) {
    SCOPED_TRACE(deferred ? "in a deferred template batch" : "outside a template batch");
    WorkspaceInfo serial = fresh_info();
    WorkspaceInfo batched = fresh_info();
    BatchFiler filer;
    for (WorkspaceInfo* info : {&serial, &batched}) {
      (void)file_one_by_one(*info, earlier);
      if (deferred) defer_template_references(*info, run.size());
    }
    const std::vector<std::uint8_t> serial_changed = file_one_by_one(serial, run);
    EXPECT_EQ(file_as_batch(filer, batched, run), serial_changed);
    // The filer and both records are used again, so anything left over in the filer from the first
    // run would show here.
    EXPECT_EQ(file_as_batch(filer, batched, run), file_one_by_one(serial, run)) << "the same run again";
    for (WorkspaceInfo* info : {&serial, &batched}) {
      // The deferred references have to be worked out before the dumps, which include them.
      if (deferred) recompute_template_references(*info, info_rules());
    }
    EXPECT_EQ(dump(batched), dump(serial));
    EXPECT_EQ(index::testing::check_invariants(batched.type_index.get()), "");
    // Two vectors of zeros would be equal too, so at least one file has to report a change.
    EXPECT_NE(serial_changed, std::vector<std::uint8_t>(run.size(), 0));
  }
}

TEST(BatchFiler, EmptyAndSingleRuns) {
  WorkspaceInfo serial = fresh_info();
  WorkspaceInfo batched = fresh_info();
  BatchFiler filer;
  // The same filer has to take an empty run and then a run of one.
  EXPECT_TRUE(file_as_batch(filer, batched, {}).empty());
  const std::vector<Source> one = {{"file:///h", "common/holders/h.txt", holder(1, 0)}};
  defer_template_references(serial, 1);
  defer_template_references(batched, 1);
  EXPECT_EQ(file_as_batch(filer, batched, one), file_one_by_one(serial, one));
  recompute_template_references(serial, info_rules());
  recompute_template_references(batched, info_rules());
  EXPECT_EQ(dump(batched), dump(serial));
}

// The type-index halves, filed on the filer's own thread, run inside the caller's logging spans.
TEST(BatchFiler, TheTypeIndexHalvesRunInsideTheCallersSpans) {
  std::vector<Source> run;
  for (int i = 0; i < 6; ++i)
    run.push_back({"file:///h" + std::to_string(i), "common/holders/h" + std::to_string(i) + ".txt", holder(i, 1)});
  WorkspaceInfo info = fresh_info();
  defer_template_references(info, run.size());
  // Made before the span is entered, so the merges can name `scan` as their parent only if the
  // call to replace hands it on.
  BatchFiler filer;
  testsupport::LogCapture log("info");
  {
    profiling::Span scan(profiling::Level::Info, "qelvok_lsp::scan", "scan");
    const auto entered = scan.enter();
    (void)file_as_batch(filer, info, run);
  }
  recompute_template_references(info, info_rules());
  EXPECT_EQ(log.count({"merge{types=", ": close time.busy="}), run.size()) << log.text();
  // The same count with the parent in the pattern: all six merges have to lie inside `scan`, not
  // just some.
  EXPECT_EQ(log.count({" INFO scan:merge{types=", ": close time.busy="}), run.size()) << log.text();
}

}  // namespace
