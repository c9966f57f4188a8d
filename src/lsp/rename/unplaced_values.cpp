#include "lsp/rename/unplaced_values.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <utility>

#include "analysis/rename/unplaced_values.hpp"
#include "analysis/rename/word_search.hpp"
#include "game/game_id.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sweep_task.hpp"
#include "parser/parser.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

namespace {

template <class T>
std::shared_ptr<const T> borrowed(const T& value) {
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

// What every document of the sweep is read with.
struct SweepInputs {
  std::shared_ptr<ServerState> state;
  std::string name;
  support::TextSet typed_keys;
  // The entity's places: (file, line, column) of each name.
  std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>> known;
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const validation::NameSet> rule_names;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  std::shared_ptr<const std::string> root;
  std::uint8_t game = 255;
  bool scope_checks = true;
  bool variable_checks = true;
};

// The unplaced values of one document.
std::vector<UnplacedPlace> document_values(const SweepInputs& in, std::string_view uri, std::string_view text) {
  std::vector<UnplacedPlace> out;
  if (!arename::holds_whole_word(text, in.name)) return out;
  ServerState& state = *in.state;
  const auto tree = std::make_shared<const parser::ParsedFile>(
      parser::parse_string(text, string_table::with_overlay(state.strings)));
  auto values = arename::name_values(*tree, text, in.name, in.typed_keys);
  const std::string file(uri);
  std::erase_if(values, [&](const arename::UnplacedValue& value) {
    return in.known.contains({file, value.name.line, value.name.column});
  });
  if (values.empty()) return out;
  const std::string path = paths::root_relative_text(uri, in.root);
  std::shared_lock info(state.workspace_info_mutex);
  std::shared_lock scripts(state.inline_scripts_mutex);
  validation::ValidationInputs inputs;
  inputs.type_index = borrowed(state.workspace_info.type_index.get());
  inputs.rule_names = in.rule_names;
  inputs.inline_scripts = borrowed(state.inline_scripts);
  inputs.scopes = in.scopes;
  inputs.rules = in.rules;
  inputs.strings = string_table::StringTable{state.strings.shards, state.strings.registry, tree->overlay};
  inputs.game = in.game;
  inputs.scope_checks = in.scope_checks;
  inputs.variable_checks = in.variable_checks;
  for (const arename::UnplacedValue& value : values) {
    const auto at = validation::rules_at_pos(*tree, path, inputs, value.ask.line, value.ask.column, false);
    if (!arename::undescribed_place(at)) continue;
    out.push_back(UnplacedPlace{file, value.name.line, value.name.column, value.key});
  }
  return out;
}

}  // namespace

rt::Task<std::variant<std::vector<UnplacedPlace>, arename::RenameError>> unplaced_values(
    ServerHandle& handle, std::string type_key, std::string name, const analysis::navigation::EntityPlaces& places) {
  using Result = std::variant<std::vector<UnplacedPlace>, arename::RenameError>;
  ServerState& state = *handle.state;
  auto in = std::make_shared<SweepInputs>();
  in->state = handle.state;
  in->name = name;
  {
    std::shared_lock lock(state.rules_mutex);
    in->rules = state.rule_set;
    in->rule_names = state.expected_loc_keys;
    in->scopes = state.scope_registry;
  }
  if (!in->rules || name.empty()) co_return Result{std::vector<UnplacedPlace>{}};
  {
    std::shared_lock lock(state.settings_mutex);
    in->game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
    in->scope_checks = state.settings.scope_checks;
    in->variable_checks = state.settings.variable_checks;
    in->root = state.settings.roots.root_key;
  }
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto derived = info::derived_index(state.workspace_info, *in->rules);
    in->typed_keys = arename::keys_typed_to(derived->key_types, type_key);
  }
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      if (place.file) in->known.emplace(*place.file, place.name_range.start.line, place.name_range.start.column);
    }
  }
  auto listing = [shared = handle.state]() {
    auto uris = navigation::script_file_uris(*shared);
    return navigation::split_open_documents(*shared, uris);
  };
  auto split = co_await rt::block_in_place(std::move(listing));
  auto worker = [in](std::string_view uri, std::string_view text) { return document_values(*in, uri, text); };
  auto sweeping = navigation::sweep_in_parallel(state, std::move(split.open), std::move(split.disk), std::move(worker));
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<navigation::NavigationError>(&swept)) {
    co_return Result{arename::RenameError{error->code, error->message}};
  }
  auto found = std::get<std::vector<UnplacedPlace>>(std::move(swept));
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
    listed += place.key.empty() ? std::string("bare in a block") : "as the value of '" + place.key + "'";
    listed += " in " + place.uri + " at line " + std::to_string(navigation::helpers::lsp_line(place.line));
  }
  const std::string count =
      places.size() > 1 ? " (" + std::to_string(places.size()) + " such values in all)" : std::string();
  return arename::RenameError{arename::kRequestFailed,
                              "Rename cancelled: '" + std::string(name) +
                                  "' stands where the rules do not describe whether it names the " +
                                  std::string(type_key) + ": " + listed + count +
                                  "; rename is limited to indexed references."};
}

}  // namespace qelvok::lsp::rename
