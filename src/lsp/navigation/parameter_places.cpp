#include "lsp/navigation/parameter_places.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/navigation/parameter_uses.hpp"
#include "analysis/navigation/scanners.hpp"
#include "info/parameter_uses.hpp"
#include "info/workspace_info.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

void add_parameter_places(ServerState& state, std::string_view type_key, std::string_view instance_name,
                          const anav::UseSiteFiles& trees, const support::TextSet& open_uris,
                          anav::EntityPlaces& places) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return;
  std::shared_ptr<const info::DerivedIndex> derived;
  std::shared_ptr<const index::type_index::TypeIndex> types;
  std::vector<info::ParameterCallee> callees;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    if (state.workspace_info.parameter_places.empty()) return;
    derived = info::derived_index(state.workspace_info, *rules);
    types = state.workspace_info.type_index.snapshot();
    callees = info::parameter_callees(state.workspace_info, derived->name_templates, *types);
  }
  const anav::ParameterEntity entity{type_key.substr(0, type_key.find('.')), instance_name, derived->name_templates,
                                     types.get()};
  auto passing = anav::callees_for(callees, entity);
  if (passing.empty()) return;
  // Only the callees whose calls may pass the entity are looked for: called in a closed file with
  // an argument that spells it, or in an open document whose text holds both names.
  std::vector<bool> wanted(passing.size(), false);
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      if (!document.text || !anav::contains_ignore_ascii_case(*document.text, instance_name)) continue;
      for (std::size_t i = 0; i < passing.size(); ++i)
        wanted[i] = wanted[i] || anav::contains_ignore_ascii_case(*document.text, passing[i]->name);
    }
  }
  {
    const std::vector<std::uint32_t> spelt = anav::spelling_hashes(entity);
    const info::WorkspaceInfo& info = state.workspace_info;
    std::shared_lock lock(state.workspace_info_mutex);
    for (const auto& [file, arguments] : info.call_arguments) {
      if (open_uris.contains(file.view())) continue;
      const bool spells = std::any_of(arguments.begin(), arguments.end(), [&](const info::CallArgument& argument) {
        return std::find(spelt.begin(), spelt.end(), argument.text) != spelt.end();
      });
      if (!spells) continue;
      for (const info::ReferenceMap* map : {&info.template_references, &info.references}) {
        const auto pairs = map->by_file.find(file.view());
        if (pairs == map->by_file.end()) continue;
        for (std::size_t i = 0; i < passing.size(); ++i) {
          if (wanted[i]) continue;
          wanted[i] = std::any_of(pairs->second.begin(), pairs->second.end(), [&](const auto& pair) {
            return pair.first.view() == passing[i]->type && support::ascii_iequals(pair.second.view(), passing[i]->name);
          });
        }
      }
    }
  }
  for (std::size_t i = passing.size(); i-- > 0;)
    if (!wanted[i]) passing.erase(passing.begin() + static_cast<std::ptrdiff_t>(i));
  // Each place once: a value already listed (a use of the entity's own) is not added again.
  std::set<std::tuple<std::string, std::uint32_t, std::uint16_t>> seen;
  for (const auto* list : {&places.definitions, &places.uses})
    for (const anav::UseSite& place : *list)
      seen.emplace(*place.file, place.name_range.start.line, place.name_range.start.column);
  for (const info::ParameterCallee* callee : passing) {
    const anav::EntityPlaces calls = direct_entity_places(state, callee->type, callee->name);
    // The closed files' arguments are read under one hold of the lock, the open trees' after.
    std::vector<std::vector<info::CallArgument>> arguments(calls.uses.size());
    {
      std::shared_lock lock(state.workspace_info_mutex);
      for (std::size_t i = 0; i < calls.uses.size(); ++i) {
        const anav::UseSite& call = calls.uses[i];
        if (open_uris.contains(*call.file)) continue;
        const auto recorded = info::recorded_call_arguments(state.workspace_info, *call.file, call.range.start);
        arguments[i].assign(recorded.begin(), recorded.end());
      }
    }
    std::vector<anav::UseSite> found;
    for (std::size_t i = 0; i < calls.uses.size(); ++i) {
      const anav::UseSite& call = calls.uses[i];
      if (open_uris.contains(*call.file)) {
        for (const auto& [uri, tree] : trees) {
          if (uri != *call.file || !tree) continue;
          const string_table::StringTable table{state.strings.shards, state.strings.registry, tree->overlay};
          arguments[i] = anav::tree_call_arguments(*tree, table, call.range.start);
          break;
        }
      }
      anav::read_call_arguments(*callee, arguments[i], call.file, entity, found, places.untold);
    }
    for (anav::UseSite& use : found)
      if (seen.emplace(*use.file, use.name_range.start.line, use.name_range.start.column).second)
        places.uses.push_back(std::move(use));
  }
}

std::optional<anav::UsedEntity> parameter_value_entity(const info::WorkspaceInfo& info, const parser::ParsedFile& tree,
                                                       std::string_view path, const rules::RuleSet& rules,
                                                       const string_table::StringTable& strings,
                                                       const info::DerivedIndex& derived, parser::Position at) {
  if (info.parameter_places.empty()) return std::nullopt;
  const index::type_index::TypeIndex& types = info.type_index.get();
  const auto callees = info::parameter_callees(info, derived.name_templates, types);
  return anav::parameter_value_use_at(tree, path, rules, strings, derived, types, callees, at);
}

}  // namespace qelvok::lsp::navigation
