// The base-game build: the base game's script files that no replace path hides are parsed
// (through the parse cache below the cache directory when one is given) and merged into one
// type index; its instances become the payload's instance map, and the payload lists are taken
// from it and from the base game's files and localisation.
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cache/workspace.hpp"
#include "file_manager/descriptor.hpp"
#include "file_manager/driver/base_game.hpp"
#include "index/collect.hpp"
#include "info/workspace_info.hpp"
#include "localization/pipeline.hpp"
#include "lsp/vanilla/vanilla.hpp"

namespace qelvok::lsp::scan::vanilla {

namespace fs = std::filesystem;
namespace fm = file_manager;
namespace vc = index::vanilla_cache;

namespace {

// The parse cache of the workspace scan, shared by the base game under its own signature.
const fm::driver::ParseCacheOps& parse_cache_ops() {
  static const fm::driver::ParseCacheOps ops{
      [](std::string_view signature_bytes, const fs::path& base_dir) {
        return cache::workspace::settings_signature(signature_bytes, base_dir);
      },
      [](const fs::path& root, std::uint64_t signature) -> std::optional<std::string> {
        auto opened = cache::workspace::open_retry(root, signature);
        if (const auto* error = std::get_if<support::IoError>(&opened)) return error->message;
        return std::nullopt;
      },
      [](const fs::path& root, std::uint64_t signature, std::string_view text, const string_table::StringTable& strings) {
        return cache::workspace::load(root, signature, text, strings);
      },
      [](const fs::path& root, std::uint64_t signature, std::uint64_t key, const parser::ParsedFile& tree,
         const string_table::StringTable& strings) { cache::workspace::store(root, signature, key, tree, nullptr, strings); },
      [](const fs::path& root, std::uint64_t signature) { cache::workspace::prune(root, signature); },
  };
  return ops;
}

vc::TextLists localisation_keys(std::vector<fs::path> paths, const fm::ScanBudget& budget) {
  std::atomic<std::uint64_t> bytes_used{0};
  const localization::pipeline::ScanBudget limits{budget.max_files, budget.max_total_bytes, budget.max_read_bytes};
  auto outcomes = localization::pipeline::load_loc_files(paths, limits, bytes_used, std::nullopt);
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
  std::optional<fm::ShadowSet> shadow;
  if (inputs.replace_paths && !inputs.replace_paths->empty()) {
    shadow.emplace();
    shadow->extend({}, *inputs.replace_paths);
  }

  fm::driver::AcquireInputs acquire;
  acquire.base_dir = inputs.game_dir;
  acquire.rules = inputs.rules;
  acquire.strings = inputs.strings;
  if (inputs.rules) acquire.variable_writers = index::variables::variable_value_sets(*inputs.rules);
  acquire.hook = &info::subtype_hook;
  acquire.shadow = shadow ? &*shadow : nullptr;
  auto merged = inputs.parse_cache_dir
                    ? fm::driver::acquire_base_game_scripts_cached(std::move(acquire), parse_cache_ops(),
                                                                   *inputs.parse_cache_dir, inputs.game)
                    : fm::driver::acquire_base_game_scripts(acquire);
  if (!merged) return std::move(merged).error();

  auto lists = fm::driver::base_game_payload_lists(inputs.game_dir, merged.value(), shadow ? &*shadow : nullptr,
                                                         &localisation_keys);
  if (!lists) return std::move(lists).error();

  vc::BaseGamePayload payload;
  payload.lists = std::move(lists).value();
  payload.instances = index::type_index::TypeIndex::into_instances(std::move(merged).value());
  return payload;
}

}  // namespace qelvok::lsp::scan::vanilla
