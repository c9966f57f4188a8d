#include "lsp/rename/unplaced_values.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <utility>

#include "analysis/rename/unplaced_values.hpp"
#include "file_manager/driver/collect.hpp"
#include "game/game_id.hpp"
#include "info/untold_words.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "parser/parser.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

namespace {

template <class T>
std::shared_ptr<const T> borrowed(const T& value) {
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

// The untold places of one file the record names, read from its captured text; the recorded places
// themselves when the text could not be read.
std::vector<UnplacedPlace> file_places(ServerState& state, const std::string& uri,
                                       const std::vector<info::UntoldWord>& words, const navigation::SnapshotText* text,
                                       const std::string& name, arename::UntoldCheckInputs inputs,
                                       const std::shared_ptr<const std::string>& root) {
  std::vector<UnplacedPlace> out;
  if (text == nullptr || !text->text) {
    for (const info::UntoldWord& word : words) out.push_back(UnplacedPlace{uri, word.line, word.column, {}, word.kind, word.reason});
    return out;
  }
  const auto tree = std::make_shared<const parser::ParsedFile>(
      parser::parse_string(*text->text, string_table::with_overlay(state.strings)));
  const string_table::StringTable strings{state.strings.shards, state.strings.registry, tree->overlay};
  const std::string path = paths::root_relative_text(uri, root);
  const bool conditional = std::any_of(words.begin(), words.end(), [](const info::UntoldWord& w) { return w.conditional; });
  std::vector<arename::UntoldPlace> found;
  if (conditional) {
    std::shared_lock scripts(state.inline_scripts_mutex);
    inputs.inline_scripts = borrowed(state.inline_scripts);
    found = arename::untold_places(*tree, *text->text, path, name, words, inputs, strings);
  } else {
    found = arename::untold_places(*tree, *text->text, path, name, words, inputs, strings);
  }
  for (arename::UntoldPlace& place : found)
    out.push_back(UnplacedPlace{uri, place.at.line, place.at.column, std::move(place.key), place.kind, place.reason});
  return out;
}

}  // namespace

rt::Task<std::variant<std::vector<UnplacedPlace>, arename::RenameError>> unplaced_values(
    ServerHandle& handle, std::string type_key, std::string name, const analysis::navigation::EntityPlaces& places) {
  using Result = std::variant<std::vector<UnplacedPlace>, arename::RenameError>;
  (void)type_key;
  ServerState& state = *handle.state;
  arename::UntoldCheckInputs inputs;
  {
    std::shared_lock lock(state.rules_mutex);
    inputs.rules = state.rule_set;
    inputs.rule_names = state.expected_loc_keys;
    inputs.scopes = state.scope_registry;
  }
  if (!inputs.rules || name.empty()) co_return Result{std::vector<UnplacedPlace>{}};
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    inputs.game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
    inputs.scope_checks = state.settings.scope_checks;
    inputs.variable_checks = state.settings.variable_checks;
    root = state.settings.roots.root_key;
  }
  // The entity's places: (file, line, column) of each name.
  std::set<std::tuple<std::string_view, std::uint32_t, std::uint32_t>> known;
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      if (place.file) known.emplace(*place.file, place.name_range.start.line, place.name_range.start.column);
    }
  }
  std::map<std::string, std::vector<info::UntoldWord>> by_file;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    for (info::UntoldHit& hit : info::find_untold_words(state.workspace_info, name)) {
      if (known.contains({hit.file, hit.word.line, hit.word.column})) continue;
      by_file[hit.file].push_back(hit.word);
    }
    if (!by_file.empty()) {
      inputs.type_index = state.workspace_info.type_index.snapshot();
      inputs.templates = info::derived_index(state.workspace_info, *inputs.rules)->name_templates;
    }
  }
  // A word of a file no type's path covers refuses only where the file is one of the root's game
  // scripts: the text files beside the script folders (a mod's description) are prose, left unread.
  const auto uncovered = [](const info::UntoldWord& w) { return w.reason == info::UntoldReason::UncoveredFile; };
  const bool any_uncovered = std::any_of(by_file.begin(), by_file.end(), [&](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(), uncovered);
  });
  if (root && any_uncovered) {
    auto sorting = rt::block_in_place([by_file = std::move(by_file), root, rules = inputs.rules, uncovered]() mutable {
      const std::filesystem::path root_path(*root);
      const auto folders = file_manager::driver::script_folder_settings_for_root(root_path, rules.get());
      for (auto it = by_file.begin(); it != by_file.end();) {
        if (!file_manager::driver::is_game_script_path(root_path, folders, paths::root_relative_text(it->first, root)))
          std::erase_if(it->second, uncovered);
        it = it->second.empty() ? by_file.erase(it) : std::next(it);
      }
      return std::move(by_file);
    });
    by_file = co_await std::move(sorting);
  }
  if (by_file.empty()) co_return Result{std::vector<UnplacedPlace>{}};
  std::vector<std::string> uris;
  for (const auto& [uri, words] : by_file) uris.push_back(uri);
  auto reading = navigation::read_text_snapshots(handle, std::move(uris));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) {
    co_return Result{arename::RenameError{error->code, error->message}};
  }
  auto placing = [shared = handle.state, by_file = std::move(by_file),
                  snapshot = std::get<navigation::NavigationSnapshot>(std::move(read)), name, inputs, root]() {
    std::vector<UnplacedPlace> found;
    for (const auto& [uri, words] : by_file) {
      const auto text = snapshot.find(uri);
      auto places = file_places(*shared, uri, words, text == snapshot.end() ? nullptr : &text->second, name, inputs, root);
      found.insert(found.end(), std::make_move_iterator(places.begin()), std::make_move_iterator(places.end()));
    }
    return found;
  };
  auto found = co_await rt::block_in_place(std::move(placing));
  std::stable_sort(found.begin(), found.end(), [](const UnplacedPlace& a, const UnplacedPlace& b) {
    return std::tie(a.uri, a.line, a.column) < std::tie(b.uri, b.line, b.column);
  });
  co_return Result{std::move(found)};
}

arename::RenameError unplaced_refusal(const std::vector<UnplacedPlace>& places, std::string_view type_key,
                                      std::string_view name) {
  constexpr std::size_t kNamed = 3;
  std::string listed;
  for (std::size_t i = 0; i < places.size() && i < kNamed; ++i) {
    const UnplacedPlace& place = places[i];
    if (i > 0) listed += "; ";
    switch (place.kind) {
      case info::UntoldKind::Key:
        listed += "as a key";
        break;
      case info::UntoldKind::Bare:
        listed += "bare in a block";
        break;
      case info::UntoldKind::Value:
        listed += place.key.empty() ? std::string("as a value") : "as the value of '" + place.key + "'";
        break;
    }
    listed += " in " + place.uri + " at line " + std::to_string(place.line) + " (" +
              std::string(info::untold_reason_text(place.reason)) + ")";
  }
  const std::string count =
      places.size() > 1 ? " (" + std::to_string(places.size()) + " such words in all)" : std::string();
  return arename::RenameError{arename::kRequestFailed,
                              "Rename cancelled: '" + std::string(name) +
                                  "' stands where the rules do not describe whether it names the " +
                                  std::string(type_key) + ": " + listed + count +
                                  "; rename is limited to indexed references."};
}

}  // namespace qelvok::lsp::rename
