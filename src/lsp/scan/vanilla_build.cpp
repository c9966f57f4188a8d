// The base-game build: the base game's script files are listed, those a replace path hides are
// left out, the rest parsed in parallel and their rules-type instances collected into one index;
// its localisation files give the keys by language. See vanilla.hpp for what is not collected
// yet.
#include <atomic>
#include <utility>

#include "analysis/index_update.hpp"
#include "file_manager/descriptor.hpp"
#include "file_manager/driver/collect.hpp"
#include "file_manager/driver/parse.hpp"
#include "localization/pipeline.hpp"
#include "lsp/scan/vanilla.hpp"

namespace qelvok::lsp::scan::vanilla {

namespace fs = std::filesystem;
namespace fm = file_manager;
namespace vc = index::vanilla_cache;

namespace {

// Returned as the text of the io error when the listing was cut short; the caller gets no payload
// at all then.
constexpr std::string_view kAcquisitionIncomplete = "base-game script acquisition incomplete";
// Compared as exact text with the messages of the collected issues, so it has to stay equal to the
// wording the collection uses for a spent budget.
constexpr std::string_view kBudgetIssue = "file-count budget exhausted";

// Works as far as it can: a failed discovery gives empty lists, and a file whose outcome holds no
// loaded files is passed over, so neither makes the build fail.
vc::TextLists localisation_keys(const fs::path& game_dir) {
  auto found = fm::driver::discover_files({game_dir}, {}, {}, true);
  if (!found) return {};
  std::vector<fs::path> paths;
  for (const auto& file : found.value().files) paths.push_back(file.path);
  std::atomic<std::uint64_t> bytes_used{0};
  auto outcomes = localization::pipeline::load_loc_files(paths, localization::pipeline::ScanBudget{}, bytes_used,
                                                         std::nullopt);
  std::vector<localization::LocalisationFile> files;
  for (auto& outcome : outcomes) {
    if (auto* loaded = std::get_if<std::vector<localization::LocalisationFile>>(&outcome.result)) {
      for (auto& file : *loaded) files.push_back(std::move(file));
    }
  }
  return localization::service::keys_by_language(files);
}

}  // namespace

fm::Result<vc::BaseGamePayload> build_base_game_payload(const BuildInputs& inputs) {
  fm::ScanSettings settings = fm::driver::scan_settings_for_root(inputs.game_dir, inputs.rules.get());
  auto listed = fm::driver::collect_root_files(
      fm::driver::CollectRequest{{inputs.game_dir}, {fm::FileKind::Script}, std::move(settings), false});
  if (!listed) return std::move(listed.error());
  fm::ScanResult scan = std::move(listed.value());
  for (const auto& issue : scan.issues) {
    // Only a spent file budget ends the build, since a truncated list would give an index with
    // instances missing; other issues are passed over and the files found are used.
    if (issue.message == kBudgetIssue) return fm::FileScanError::io(std::string(kAcquisitionIncomplete));
  }

  fm::ShadowSet shadow;
  if (inputs.replace_paths) shadow.extend({}, *inputs.replace_paths);
  vc::BaseGamePayload payload;
  std::vector<fm::ScriptFile> files;
  for (auto& file : scan.files) {
    // Listed before the replace-path check, so a hidden file keeps its place in the file list but
    // gives no instances: of three files with one hidden, three are listed and two parsed. The
    // path is copied here because the entry is moved from below.
    payload.lists.files.push_back(file.rel_path);
    if (inputs.replace_paths && fm::is_shadowed_file(shadow, inputs.game_dir, file.path)) continue;
    files.push_back(fm::ScriptFile{std::move(file.path), std::move(file.rel_path)});
  }

  // Both atomics are handed to the parse by pointer and must outlive it. The localisation load
  // counts its bytes in a counter of its own.
  std::atomic<std::uint64_t> bytes_used{0};
  std::atomic<bool> incomplete{false};
  fm::driver::ParseInputs parse;
  parse.strings = inputs.strings;
  parse.budget = fm::driver::ReadBudget{&bytes_used, &incomplete, 64ull << 20, 0};
  parse.incomplete = &incomplete;
  auto parsed = fm::driver::parse_files_parallel(std::move(files), parse);

  index::type_index::TypeIndex merged;
  // Without rules the instances come from an empty index, while the file list and localisation
  // keys are still filled.
  if (inputs.rules) {
    for (const auto& source : parsed) {
      auto collection = analysis::collect_file(*inputs.rules, source.tree, source.rel_path, inputs.strings);
      merged.merge_file(source.path.string(), std::move(collection.instances), false);
    }
  }
  // Runs once every file is merged, so that it sees the instances of the whole game, and before
  // the index is given up to the payload.
  merged.add_derived_instances();
  payload.instances = index::type_index::TypeIndex::into_instances(std::move(merged));
  payload.lists.loc_keys = localisation_keys(inputs.game_dir);
  return payload;
}

}  // namespace qelvok::lsp::scan::vanilla
