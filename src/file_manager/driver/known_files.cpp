/*
 * Builds the known-file set in layers: the workspace first, then the parents from last to first,
 * then the base game. A growing shadow decides which parent paths survive, while a separate
 * optional one filters the base game. The workspace has to be registered first, because later
 * paths are compared with it to find the overridden ones.
 */
#include "file_manager/driver/known_files.hpp"

#include "file_manager/driver/collect.hpp"

namespace qelvok::file_manager::driver {
namespace {
namespace fs = std::filesystem;
namespace ti = index::type_index;
}  // namespace

void register_known_path(ti::KnownFiles& files, std::string_view path) {
  std::string lower = index::ascii_lower(path);
  // Both sets are keyed by the lower-cased path, so "Common/A.txt" is looked up as "common/a.txt".
  // The key is moved away in the last step, so that insert has to stay last.
  if (files.added_paths.contains(lower)) files.shadowed_paths.insert(lower);
  // The first spelling registered for a key wins; later ones are ignored.
  if (files.case_sensitive && !files.spellings.contains(lower)) files.spellings.emplace(lower, std::string(path));
  files.known_paths.insert(std::move(lower));
}

Result<ti::KnownFiles> build_known_files(const KnownFilesInputs& inputs) {
  ti::KnownFiles files;
  files.case_sensitive = inputs.case_fold;
  auto own = list_relative_paths(inputs.workspace_root, inputs.extra_skip_files, inputs.extra_ignore_dirs, false);
  if (!own) return std::move(own).error();
  for (const auto& path : own.value()) ti::add_path(files, path);

  ShadowSet shadow;
  // Only the replace paths are put in, not the workspace's files: a parent file of the same path
  // must stay in the list so that register_known_path can record it as overridden.
  if (auto descriptor = read_mod_descriptor(inputs.workspace_root)) shadow.extend({}, descriptor->replace_paths);
  std::optional<FileScanError> first_error;
  std::vector<std::vector<std::string>> kept;
  for (auto it = inputs.parent_roots.rbegin(); it != inputs.parent_roots.rend(); ++it) {
    auto listed = list_relative_paths(*it, inputs.extra_skip_files, inputs.extra_ignore_dirs, false);
    std::vector<std::string> paths;
    if (!listed) {
      // The loop goes on after a failure, but the error kept is the first met, which belongs to
      // the latest failing parent.
      if (!first_error) first_error = std::move(listed).error();
    } else {
      paths = std::move(listed).value();
    }
    // Filtering comes before the extend below, so a parent is tested against the layers above it
    // and not against its own replace paths.
    std::erase_if(paths, [&](const std::string& p) { return shadow.contains(p); });
    std::vector<std::string> replace;
    if (auto descriptor = read_mod_descriptor(*it)) replace = descriptor->replace_paths;
    shadow.extend(paths, replace);
    kept.push_back(std::move(paths));
  }
  if (first_error) return std::move(*first_error);
  for (const auto& list : kept) {
    for (const auto& path : list) register_known_path(files, path);
  }

  auto register_base = [&](std::span<const std::string> paths) {
    for (const auto& path : paths) {
      if (inputs.replace_shadow && inputs.replace_shadow->contains(path)) continue;
      register_known_path(files, path);
    }
  };
  if (const auto* listed = std::get_if<BaseGameListed>(&inputs.base_game)) {
    register_base(listed->paths);
  } else if (const auto* owned = std::get_if<BaseGameOwned>(&inputs.base_game)) {
    register_base(owned->paths);
  } else if (const auto* directory = std::get_if<BaseGameDirectory>(&inputs.base_game)) {
    // The workspace's extra patterns are not applied to the base game; the default ignores are
    // used instead.
    auto base = list_relative_paths(directory->dir, {}, {}, true);
    if (!base) return std::move(base).error();
    register_base(base.value());
  }
  return files;
}

}  // namespace qelvok::file_manager::driver
