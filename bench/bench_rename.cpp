// Localisation-key rename:
// - a two-pass key rename over 5,000 generated script files (about 40 MB) and 100 localisation
//   files: each pass sweeps every script file from disk and plans its coupled edits, the first
//   pass derives a further key, the second finds nothing new; then the localisation files are
//   swept (target < 4 s);
// - the coupled plan of one 1 MB script with references to the renamed keys (target < 50 ms);
// - the check of the files the scan left unread: two 2.5 MB script files read and searched for
//   one old name and for the four of a key rename, none of them there (target < 50 ms).
// The rules are tests/fixtures/rename/rules (technologies bound to "$", "$_desc" and "$_flavor").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "analysis/rename/coupled_plan.hpp"
#include "analysis/rename/loc_key_rename.hpp"
#include "info/workspace_info.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/rename/loc_key_edits.hpp"
#include "lsp/rename/unread_files.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"

namespace {

namespace fs = std::filesystem;
namespace arename = qelvok::analysis::rename;
namespace nav = qelvok::lsp::navigation;
namespace access = qelvok::lsp::access;
using qelvok::lsp::rename::CoupledPlanPass;

// A technology file of about 8 KB: 60 technologies with a title and a prerequisite each.
std::string technology_file(int file) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "tech_" + std::to_string(file) + "_" + std::to_string(i);
    // The title repeats the technology's own name with "_desc", so it fits the "$_desc" binding of
    // the rules. Each technology requires the one before it and the first requires itself: in file
    // 3, index 5 gives tech_3_4 and index 0 gives tech_3_0.
    text += name + " = {\n    title = " + name + "_desc\n    note = some_other_key\n    prerequisite = tech_" +
            std::to_string(file) + "_" + std::to_string(i == 0 ? 0 : i - 1) + "\n    label = plain_value\n}\n";
  }
  return text;
}

// Rules and string table are function statics, loaded on the first call and shared by every pass
// made here. The table is declared first because loading the rules uses it. The root is a
// placeholder that a caller with files on disk has to replace.
CoupledPlanPass make_pass(std::shared_ptr<const qelvok::index::type_index::TypeIndex> index) {
  static const auto strings = qelvok::string_table::new_table();
  static const auto rules = std::make_shared<const qelvok::rules::RuleSet>(
      qelvok::rules::load_rules(fs::path(QELVOK_SOURCE_DIR) / "tests/fixtures/rename/rules", strings,
                                qelvok::rules::kRulesScanBudget)
          .rules);
  CoupledPlanPass pass;
  pass.inputs.rules = rules;
  pass.inputs.strings = strings;
  pass.inputs.type_index = std::move(index);
  pass.root = std::make_shared<const std::string>("/mod");
  return pass;
}

// The constructor writes the whole mod to disk and the destructor removes it, so the URIs in
// scripts and localisation are usable only while the object lives.
struct GeneratedMod {
  fs::path root;
  std::vector<std::string> scripts;
  std::vector<std::string> localisation;
  access::SharedRoots roots;
  CoupledPlanPass pass;
  std::uint64_t bytes = 0;

  GeneratedMod() {
    // The process id keeps concurrent runs apart. The canonical temporary path gives the file URIs
    // and the root list the same resolved form.
    root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-rename-" + std::to_string(::getpid()));
    fs::create_directories(root / "common/technologies");
    fs::create_directories(root / "events");
    fs::create_directories(root / "localisation/english");
    auto index = std::make_shared<qelvok::index::type_index::TypeIndex>();
    // The pass holds a read-only pointer to the index that the loop below still fills through its
    // own pointer. It has to be made before that loop, which takes the rules and the string table
    // from it.
    pass = make_pass(index);
    pass.root = std::make_shared<const std::string>(root.string());
    const auto write = [&](const std::string& relative, const std::string& text) {
      const fs::path path = root / relative;
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(path, std::ios::binary) << text;
      bytes += text.size();
      return "file://" + path.string();
    };
    for (int i = 0; i < 4999; ++i) {
      std::string text = technology_file(i);
      if (i == 0) text += "tech_a = {\n    title = tech_a_desc\n}\n";
      const std::string relative = "common/technologies/t" + std::to_string(i) + ".txt";
      const std::string uri = write(relative, text);
      const auto table = qelvok::string_table::with_overlay(pass.inputs.strings);
      const auto tree = qelvok::parser::parse_string(text, table);
      auto types = qelvok::info::collect_file_types(*pass.inputs.rules, tree, relative, table);
      index->merge(uri, std::move(types.instances));
      scripts.push_back(uri);
    }
    // The event file brings the count to 5,000. Nothing from it is merged into the index, so only
    // the sweep over the script list reaches its use of tech_a_flavor.
    scripts.push_back(write("events/e.txt", "ev = {\n    id = ev.1\n    desc = tech_a_flavor\n}\n"));
    for (int i = 0; i < 100; ++i) {
      std::string text = "l_english:\n";
      for (int k = 0; k < 200; ++k) text += " key_" + std::to_string(i) + "_" + std::to_string(k) + ":0 \"Text $tech_a$\"\n";
      // Only the first localisation file defines the three keys; the other 99 just refer to tech_a
      // inside their texts.
      if (i == 0) text += " tech_a:0 \"A\"\n tech_a_desc:0 \"D\"\n tech_a_flavor:0 \"F\"\n";
      localisation.push_back(write("localisation/english/l" + std::to_string(i) + "_l_english.yml", text));
    }
    roots = std::make_shared<const access::RootList>(access::RootList{fs::canonical(root)});
  }
  ~GeneratedMod() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

using Record = std::variant<arename::DocumentRenamePlan, arename::FileEdits, arename::RenameError>;

void BM_LocKeyRenameTwoPasses(benchmark::State& state) {
  // Being static, the mod is generated once, outside the timed loop, and removed at program exit.
  static const GeneratedMod mod;
  const std::set<std::string> known_keys{"tech_a", "tech_a_desc", "tech_a_flavor"};
  const arename::KnownKeyTest known = [&](std::string_view key) { return known_keys.contains(std::string(key)); };
  std::size_t passes = 0;
  std::size_t edited = 0;
  for (auto _ : state) {
    // Keys start afresh in every iteration, since a pass can add derived keys to them. Keys left
    // from the previous iteration would spare the second pass that is to be measured.
    auto keys = arename::family_key_renames("tech_a_desc", "tech_b_desc", known);
    qelvok::analysis::rename::RenamePlan::EntityMap entities;
    std::vector<arename::FileEdits> edits;
    passes = 0;
    for (bool again = true; again;) {
      ++passes;
      // Each pass works from its own copy of the map, because keys may grow once the pass is
      // absorbed.
      auto shared = std::make_shared<const arename::KeyRenameMap>(keys);
      // The set sorts the files and drops duplicates, so a file named by both the script list and
      // the index is swept once per pass.
      std::set<std::string> listed(mod.scripts.begin(), mod.scripts.end());
      for (auto& file : arename::coupled_instance_files(*mod.pass.inputs.rules, *mod.pass.inputs.type_index, *shared)) {
        listed.insert(std::move(file));
      }
      const std::vector<std::string> files(listed.begin(), listed.end());
      // A new budget for each pass, so that the reads of one do not count against the next.
      access::TextReadBudget budget(access::kNavigationReadBudget);
      auto worker = [&](std::string_view uri, std::string_view text) {
        std::vector<Record> out;
        auto planned = qelvok::lsp::rename::plan_document(mod.pass, uri, text, *shared, qelvok::support::paths::TextSource::Disk);
        if (auto* plan = std::get_if<arename::DocumentRenamePlan>(&planned)) out.emplace_back(std::move(*plan));
        return out;
      };
      auto swept = nav::sweep_documents({}, files, mod.roots, budget, worker);
      std::vector<arename::DocumentRenamePlan> plans;
      // std::get throws on any other alternative; the worker above emits nothing but plans.
      for (auto& record : std::get<0>(swept)) plans.push_back(std::get<arename::DocumentRenamePlan>(std::move(record)));
      // Edits planned with an incomplete key map are dropped, so those of the last pass remain.
      // The entities are kept from pass to pass.
      edits.clear();
      again = std::get<bool>(arename::absorb_search_pass(std::move(plans), keys, entities, edits));
    }
    arename::LocFileRenameRequest request;
    // Localisation files are swept only now that the key map is final, so one sweep is enough.
    request.renames = std::make_shared<const arename::KeyRenameMap>(keys);
    access::TextReadBudget budget(access::kNavigationReadBudget);
    auto loc_worker = [&](std::string_view uri, std::string_view text) {
      return arename::loc_file_key_edits(request, uri, "localisation/english/x_l_english.yml", text);
    };
    auto loc_edits = nav::sweep_documents({}, mod.localisation, mod.roots, budget, loc_worker);
    edited = edits.size() + std::get<0>(loc_edits).size();
    benchmark::DoNotOptimize(loc_edits);
  }
  // Each file's bytes count once per iteration, although the scripts are read again in every pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mod.bytes));
  state.counters["files"] = static_cast<double>(mod.scripts.size() + mod.localisation.size());
  state.counters["passes"] = static_cast<double>(passes);
  state.counters["edited_files"] = static_cast<double>(edited);
}
BENCHMARK(BM_LocKeyRenameTwoPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CoupledPlanOneMegabyte(benchmark::State& state) {
  std::string text;
  for (int file = 0; text.size() < (1u << 20); ++file) text += technology_file(file);
  text += "tech_a = {\n    title = tech_a_desc\n}\n";
  // The index is empty and nothing is written to disk: the text is handed over directly, under a
  // URI beneath the default root "/mod".
  const auto pass = make_pass(std::make_shared<qelvok::index::type_index::TypeIndex>());
  // Every tenth technology's title is renamed, and so is tech_a with its keys.
  arename::KeyRenameMap keys{{"tech_a", "tech_b"}, {"tech_a_desc", "tech_b_desc"}, {"tech_a_flavor", "tech_b_flavor"}};
  // The index runs 0, 10, up to 50 within file 0's block, so six keys join the three above, for
  // example tech_0_20_desc to new_20_desc.
  for (int i = 0; i < 60; i += 10) keys.emplace("tech_0_" + std::to_string(i) + "_desc", "new_" + std::to_string(i) + "_desc");
  std::size_t edits = 0;
  for (auto _ : state) {
    auto planned = qelvok::lsp::rename::plan_document(pass, "file:///mod/common/technologies/big.txt", text, keys,
                                                            qelvok::support::paths::TextSource::Disk);
    const auto& plan = std::get<arename::DocumentRenamePlan>(planned);
    // One document was planned, so its edits are in the first entry; a plan without edits has no
    // such entry to read.
    edits = plan.file_edits.empty() ? 0 : plan.file_edits.front().edits.size();
    benchmark::DoNotOptimize(planned);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["edits"] = static_cast<double>(edits);
}
BENCHMARK(BM_CoupledPlanOneMegabyte)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnreadFilesCheckFiveMegabytes(benchmark::State& state) {
  const fs::path root =
      fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-unread-" + std::to_string(::getpid()));
  fs::create_directories(root / "events");
  std::vector<qelvok::lsp::rename::UnreadFile> files;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 2; ++i) {
    std::string text;
    // Whole blocks are appended until the limit is reached, so each file ends less than one block
    // above 2.5 MB.
    for (int file = 0; text.size() < 2'500'000; ++file) text += technology_file(file);
    const fs::path path = root / ("events/big" + std::to_string(i) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    bytes += text.size();
    files.push_back({"file://" + path.string(), qelvok::lsp::UnreadReason::OverCap});
  }
  const access::RootList roots{root};
  std::vector<std::string> names{"tech_a"};
  // The longer list names tech_a twice, so it holds four names but three distinct ones. Generated
  // names have a digit after "tech_", so none of them occurs in the files.
  if (state.range(0) > 1) names = {"tech_a", "tech_a_desc", "tech_a_flavor", "tech_a"};
  std::size_t found = 0;
  for (auto _ : state) {
    const auto uses = qelvok::lsp::rename::search_unread_files(files, roots, names);
    found = uses.files;
    benchmark::DoNotOptimize(uses);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["names"] = static_cast<double>(names.size());
  state.counters["files_found"] = static_cast<double>(found);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_UnreadFilesCheckFiveMegabytes)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
