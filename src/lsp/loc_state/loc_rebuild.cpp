#include "lsp/loc_state/loc_rebuild.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "analysis/localisation_findings.hpp"
#include "localization/checks.hpp"
#include "localization/language.hpp"
#include "localization/pipeline.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/core/state.hpp"
#include "file_manager/text_file.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::loc {

namespace fm = file_manager;

namespace {

// The base game's key lists kept by base-game indexing: taken out when a base-game bundle is
// present, copied otherwise.
std::optional<BaseGameKeyLists> base_game_key_lists(ServerState& state, bool take) {
  std::lock_guard lock(state.indexing_inputs_mutex);
  auto& kept = state.base_game->loc_keys;
  if (!kept) return std::nullopt;
  if (!take) return BaseGameKeyLists(kept->begin(), kept->end());
  std::optional<BaseGameKeyLists> out(BaseGameKeyLists(std::make_move_iterator(kept->begin()),
                                                       std::make_move_iterator(kept->end())));
  kept.reset();
  return out;
}

// Every live text and location of a bundle, after the workspace's.
void append_bundle(const LocBundle& bundle, LocText& texts, LocLocations& locations) {
  for (const auto& [key, entries] : bundle.texts.by_key) {
    for (const auto& entry : entries) {
      if (bundle.texts.is_live(entry)) texts.insert_base_game(key, entry.language, entry.text);
    }
  }
  for (const auto& [key, list] : bundle.locations.by_key) {
    for (const KeyLocation& location : list) {
      if (location.slot >= bundle.locations.slots.size()) continue;
      const LocFileSlot& slot = bundle.locations.slots[location.slot];
      if (slot.path.empty()) continue;
      locations.append_base_game_location(key, slot.path, location.line);
    }
  }
}

// Whether a workspace file is also one of the bundle's files (a workspace inside the base game):
// its entries then share a slot with the bundle's, so the tables are filled one after the other.
bool shares_a_file(const LocBundle& bundle, std::span<const localization::LocalisationFile> files) {
  for (const auto& file : files) {
    if (bundle.locations.by_path.contains(paths::path_to_uri_string(std::filesystem::path(file.path)))) return true;
  }
  return false;
}

bool is_excluded(const std::vector<std::filesystem::path>& excluded, const std::filesystem::path& path) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::filesystem::path& other) { return other.compare(path) == 0; });
}

// A loaded file's text, read again (the load does not keep the texts); empty when it no longer
// hashes to the text that was checked (changed or unreadable since, or too large to have been
// hashed): its findings then get no lines, and its change checks it again.
std::string checked_text(const std::string& path, const LoadedWorkspaceLoc& loaded) {
  const auto checked = loaded.inline_ignores.find(path);
  if (checked == loaded.inline_ignores.end()) return {};
  auto read = fm::read_text_file_capped(std::filesystem::path(path), kLocScanBudget.max_read_bytes);
  if (!read || localization::pipeline::content_hash(read.value().text) != checked->second.text_hash) return {};
  return std::move(read.value().text);
}

// The findings of the loaded files, converted for publication on each file's own lines exactly as
// an open document's are, by path; then an empty entry for every loaded path without findings.
std::vector<std::pair<std::string, validate::DiagnosticList>> diagnostics_of(
    const LoadedWorkspaceLoc& loaded, const std::vector<std::filesystem::path>& paths,
    const localization::LocalisationIndex& index, const support::TextSet* known_names,
    const LocRebuildInputs& inputs) {
  using localization::validation::KeyLookup;
  const KeyLookup known(index.all_keys);
  const KeyLookup extra = known_names ? KeyLookup(*known_names) : KeyLookup();
  auto findings = localization::validation::validate_all_files(loaded.files, inputs.languages_setting, known, extra);

  // Grouped by file, in first-met order.
  std::vector<std::pair<std::string, std::vector<validation::ValidationDiagnostic>>> by_file;
  support::TextMap<std::size_t> slots;
  std::shared_ptr<const std::string> shared_path;
  for (auto& finding : findings) {
    auto [slot, inserted] = slots.try_emplace(finding.file, by_file.size());
    if (inserted) by_file.emplace_back(finding.file, std::vector<validation::ValidationDiagnostic>{});
    if (!shared_path || *shared_path != finding.file) shared_path = std::make_shared<const std::string>(finding.file);
    by_file[slot->second].second.push_back(analysis::loc::to_validation(std::move(finding), shared_path));
  }

  std::string encoding;
  {
    std::shared_lock lock(inputs.server->settings_mutex);
    encoding = inputs.server->settings.position_encoding;
  }
  std::vector<std::pair<std::string, validate::DiagnosticList>> out(by_file.size());
  support::parallel_for(std::size_t{0}, by_file.size(), std::size_t{1}, [&](std::size_t i) {
    auto& [path, file_findings] = by_file[i];
    const std::string text = checked_text(path, loaded);
    const auto lines = lines::DocumentLines::create(text, encoding, support::paths::TextSource::Disk);
    out[i].first = std::move(path);
    out[i].second.reserve(file_findings.size());
    for (const auto& finding : file_findings) out[i].second.push_back(code_action::payload::to_lsp_diagnostic(finding, lines));
  });
  for (const auto& path : paths) {
    std::string text = fm::display_path(path);
    if (slots.try_emplace(text, out.size()).second) out.emplace_back(std::move(text), validate::DiagnosticList{});
  }
  return out;
}

}  // namespace

void add_base_game_key_lists(localization::LocalisationIndex& index, const BaseGameKeyLists& lists,
                             const localization::LanguageFilter& languages_setting) {
  std::vector<localization::service::KeyList> known;
  known.reserve(lists.size());
  for (const auto& [name, keys] : lists) {
    const localization::Language language = localization::service::parse_language_setting(name);
    if (language == localization::Language::Unknown) continue;
    known.push_back(localization::service::KeyList{language, keys});
  }
  localization::service::add_keys_by_language(index, known, languages_setting);
}

LoadedLocFiles load_loc_files(const LocRebuildInputs& inputs) {
  LoadedLocFiles files;
  files.paths.reserve(inputs.discovered.workspace_files.size());
  for (const auto& path : inputs.discovered.workspace_files) {
    if (!is_excluded(inputs.excluded_paths, path)) files.paths.push_back(path);
  }
  files.loaded = load_workspace_loc(files.paths, kLocScanBudget, inputs.languages.language_filter);
  files.index = localization::service::build_index(files.loaded.files, inputs.languages_setting);
  return files;
}

namespace {

// The rebuild, from the first stage when it ran already.
fm::Result<WorkspaceLocBuild> rebuild_from(const LocRebuildInputs& inputs, std::optional<LoadedLocFiles> early) {
  ServerState& state = *inputs.server;
  WorkspaceLocState& loc_state = *state.workspace_loc;
  std::optional<ParentModLocCache> parent_cache;
  {
    std::lock_guard lock(loc_state.parent_mod_loc_cache_mutex);
    parent_cache = loc_state.parent_mod_loc_cache;
  }
  std::optional<BaseGameLocCache> base_cache;
  {
    std::lock_guard lock(loc_state.base_game_loc_cache_mutex);
    base_cache = loc_state.base_game_loc_cache;
  }
  const auto parent_bundle = index_parent_mod_loc(inputs.discovered, inputs.languages, parent_cache);

  // The server's reference names are read while the files load and the tables are filled; they
  // are needed only by the checks, which wait for them.
  std::shared_ptr<const support::TextSet> known_names = inputs.known_names;
  support::TaskGroup naming;
  if (inputs.fetch_known_names)
    naming.run([&known_names, &state] { known_names = validate::loc_reference_names(state); });
  // However the rebuild ends, the names are waited for before the group goes (the checks, which
  // wait for them first, pass their failure on).
  struct NamingWait {
    support::TaskGroup& group;
    ~NamingWait() {
      try {
        group.wait();
      } catch (...) {
      }
    }
  } naming_wait{naming};
  LoadedLocFiles files = early ? std::move(*early) : load_loc_files(inputs);
  const std::vector<std::filesystem::path>& paths = files.paths;
  LoadedWorkspaceLoc& loaded = files.loaded;

  WorkspaceLocBuild build;
  build.index = std::move(files.index);
  if (parent_bundle) localization::service::merge_index(build.index, parent_bundle->index, inputs.languages_setting);

  // Once the base game's index is merged in (while a freshly built base-game bundle fills its
  // tables, or right away for a kept one or none), the index is complete: the diagnostics, which
  // only read it and the files, are then made while the tables are filled, and the key corpus
  // once the bundle (with the corpus of its own keys) is at hand.
  support::TaskGroup reading;
  bool index_complete = false;
  const auto complete_index = [&](const localization::LocalisationIndex* base_index) {
    if (base_index) localization::service::merge_index(build.index, *base_index, inputs.languages_setting);
    if (const auto key_lists = base_game_key_lists(state, base_index != nullptr))
      add_base_game_key_lists(build.index, *key_lists, inputs.languages_setting);
    index_complete = true;
    reading.run([&] {
      naming.wait();
      build.diagnostics_by_path = diagnostics_of(loaded, paths, build.index, known_names.get(), inputs);
    });
  };
  support::TaskGroup copying;
  try {
    // A bundle built now fills the tables' copies beside its own (they are used only without
    // parent-mod entries, see below).
    BundleTableCopies copies;
    if (!parent_bundle) copies = BundleTableCopies{&build.texts, &build.locations};
    auto base = index_base_game_loc(
        state, inputs.languages, base_cache, inputs.budget,
        [&](const localization::LocalisationIndex& index) { complete_index(&index); }, &copies, &build.base_game_records);
    if (!base) {
      reading.wait();
      return std::move(base).error();
    }
    const std::shared_ptr<const LocBundle> base_bundle = std::move(base).value();

    // The base game's entries come last in every list and the workspace's are placed before them:
    // without parent-mod entries to go between, the tables start as copies of the base game's
    // (no entry looked up or placed one by one) and the workspace's go in front. A workspace file
    // that is also one of the base game's files (a workspace inside the base game) shares a slot
    // with the bundle's entries: the tables are then filled one after the other instead.
    const bool from_base_game = base_bundle && !parent_bundle && !shares_a_file(*base_bundle, loaded.files);
    if (from_base_game && !copies.filled) {
      copying.run([&build, bundle = base_bundle.get()] { build.locations = bundle->locations; });
      copying.run([&build, bundle = base_bundle.get()] { build.texts = bundle->texts; });
    } else if (!from_base_game && copies.filled) {
      build.texts = LocText{};
      build.locations = LocLocations{};
    }
    if (!index_complete) complete_index(base_bundle ? &base_bundle->index : nullptr);
    reading.run([&build, base_bundle] {
      build.corpus = base_bundle && base_bundle->corpus
                         ? build_loc_key_corpus_over(base_bundle->corpus, base_bundle->index.all_keys, build.index.all_keys)
                         : build_loc_key_corpus(build.index.all_keys);
    });
    copying.wait();
    loc_locations::collect_from_files(loaded.files, &build.index, inputs.languages.preferred_language,
                                      inputs.languages.keep_all_languages, true, build.texts, build.locations);
    if (!from_base_game) {
      if (parent_bundle) append_bundle(*parent_bundle, build.texts, build.locations);
      if (base_bundle) append_bundle(*base_bundle, build.texts, build.locations);
    }
  } catch (...) {
    copying.wait();
    reading.wait();
    throw;
  }
  reading.wait();

  {
    std::lock_guard lock(loc_state.parent_mod_loc_cache_mutex);
    loc_state.parent_mod_loc_cache = std::move(parent_cache);
  }
  {
    std::lock_guard lock(loc_state.base_game_loc_cache_mutex);
    loc_state.base_game_loc_cache = std::move(base_cache);
  }
  build.inline_ignores = std::move(loaded.inline_ignores);
  build.parsed_files = std::move(loaded.files);
  return build;
}

}  // namespace

fm::Result<WorkspaceLocBuild> rebuild_workspace_loc(const LocRebuildInputs& inputs) {
  return rebuild_from(inputs, std::nullopt);
}

fm::Result<WorkspaceLocBuild> rebuild_workspace_loc(const LocRebuildInputs& inputs, LoadedLocFiles files) {
  return rebuild_from(inputs, std::move(files));
}

}  // namespace qelvok::lsp::scan::loc
