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
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"
#include "rules/rule_set.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

namespace {

// The reference-map keys of a type: itself and its "type.subtype" keys.
std::vector<std::string> type_keys(const rules::RuleSet& rules, std::string_view type) {
  std::vector<std::string> keys{std::string(type)};
  for (const auto& definition : rules.types) {
    if (definition.name != type) continue;
    for (const auto& subtype : definition.subtypes) keys.push_back(std::string(type) + "." + subtype.name);
  }
  return keys;
}

// The callee blocks of the trees read last (analysis::navigation::callee_blocks), each kept while
// its tree and the table it was read with live: the same open documents are read request after
// request while the table stays, and a tree's blocks cost a pass over all its statements.
class CalleeBlockCache {
 public:
  std::shared_ptr<const std::vector<std::uint32_t>> blocks(ServerState& state,
                                                           const std::shared_ptr<const parser::ParsedFile>& tree,
                                                           const std::shared_ptr<const info::ParameterTable>& table) {
    const std::weak_ptr<const parser::ParsedFile> tree_ref = tree;
    const std::weak_ptr<const info::ParameterTable> table_ref = table;
    {
      std::lock_guard lock(mutex_);
      for (const Slot& slot : slots_)
        if (same(slot.tree, tree_ref) && same(slot.table, table_ref)) return slot.blocks;
    }
    const string_table::StringTable strings{state.strings.shards, state.strings.registry, tree->overlay};
    auto made = std::make_shared<const std::vector<std::uint32_t>>(
        anav::callee_blocks(*tree, strings, table->templates, *table));
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [](const Slot& slot) { return slot.tree.expired() || slot.table.expired(); });
    if (slots_.size() >= kSlots) slots_.erase(slots_.begin());
    slots_.push_back(Slot{tree_ref, table_ref, made});
    return made;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::weak_ptr<const parser::ParsedFile> tree;
    std::weak_ptr<const info::ParameterTable> table;
    std::shared_ptr<const std::vector<std::uint32_t>> blocks;
  };
  template <class T>
  static bool same(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }
  std::mutex mutex_;
  std::vector<Slot> slots_;  // the most recent last
};

CalleeBlockCache& callee_block_cache() {
  static CalleeBlockCache cache;
  return cache;
}

}  // namespace

void add_parameter_places(ServerState& state, std::string_view type_key, std::string_view instance_name,
                          const anav::UseSiteFiles& trees, const support::TextSet& open_uris,
                          anav::EntityPlaces& places, std::optional<std::string_view> only) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return;
  std::shared_ptr<const info::DerivedIndex> derived;
  std::shared_ptr<const index::type_index::TypeIndex> types;
  std::shared_ptr<const info::ParameterTable> table;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    if (state.workspace_info.parameter_places.empty()) return;
    derived = info::derived_index(state.workspace_info, *rules);
    types = state.workspace_info.type_index.snapshot();
    table = info::parameter_table(state.workspace_info, derived->name_templates, *types);
  }
  const anav::ParameterEntity entity{type_key.substr(0, type_key.find('.')), instance_name, derived->name_templates,
                                     types.get()};
  const auto passing = anav::callees_for(table->callees, entity);
  if (passing.empty()) return;
  const std::vector<std::uint32_t> spelt = anav::spelling_hashes(entity);
  // The open documents' current trees: the calls there, each tree walked with the rules once, and
  // only where one of its blocks that call a callee passes a value spelling the entity.
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  struct OpenCalls {
    std::shared_ptr<const std::string> uri;
    const parser::ParsedFile* tree;
    std::vector<std::vector<std::uint32_t>> calls;  // by callee
  };
  std::vector<OpenCalls> open_calls;
  for (const auto& [uri, tree] : trees) {
    if (!tree || (only && uri != *only)) continue;
    const string_table::StringTable strings{state.strings.shards, state.strings.registry, tree->overlay};
    const std::optional<std::string_view> root_view =
        root ? std::optional<std::string_view>(*root) : std::optional<std::string_view>();
    const auto blocks = callee_block_cache().blocks(state, tree, table);
    if (blocks->empty()) continue;
    auto calls = anav::tree_calls(*tree, support::paths::root_relative_text(uri, root_view),
                                  paths::root_relative_text(uri, root), *rules, strings, *derived, types.get(), *blocks,
                                  passing, spelt);
    if (std::any_of(calls.begin(), calls.end(), [](const auto& list) { return !list.empty(); }))
      open_calls.push_back(OpenCalls{std::make_shared<const std::string>(uri), tree.get(), std::move(calls)});
  }
  // The closed files' calls are read unless the one document asked for is open.
  const bool closed_calls = !only || !open_uris.contains(*only);
  std::vector<anav::UseSite> found;
  std::shared_ptr<const std::string> file;  // the last closed file read, shared by its places
  for (std::size_t i = 0; i < passing.size(); ++i) {
    const info::ParameterCallee& callee = *passing[i];
    for (const OpenCalls& open : open_calls) {
      const string_table::StringTable strings{state.strings.shards, state.strings.registry, open.tree->overlay};
      for (const std::uint32_t entry : open.calls[i]) {
        std::vector<info::CallArgument> arguments;
        info::append_call_arguments(*open.tree, strings, open.tree->entries[entry], arguments);
        anav::read_call_arguments(callee, arguments, open.uri, entity, found, places.untold);
      }
    }
    // The closed files: the callee's calls are the recorded uses of its name, and their arguments
    // those its file's record holds for the call; only a call with an argument spelling the
    // entity is read, each once.
    if (!closed_calls) continue;
    const info::WorkspaceInfo& info = state.workspace_info;
    std::shared_lock lock(state.workspace_info_mutex);
    std::set<std::tuple<std::string_view, std::uint32_t, std::uint16_t>> calls;
    // A name's sites of one file follow each other: the file's arguments are looked up once for them.
    const info::SharedText* last = nullptr;
    std::span<const info::CallArgument> recorded;
    bool skipped = false;  // the last file is open
    for (const std::string& key : type_keys(*rules, callee.type)) {
      for (const info::ReferenceMap* map : {&info.references, &info.template_references}) {
        for (const info::ReferenceSite& site : info::lookup_reference_sites(*map, key, callee.name)) {
          if (last == nullptr || !last->same_storage(site.file)) {
            last = &site.file;
            skipped = open_uris.contains(site.file.view()) || (only && site.file.view() != *only);
            const auto of_file = info.call_arguments.find(site.file.view());
            recorded = of_file != info.call_arguments.end() ? std::span<const info::CallArgument>(of_file->second)
                                                            : std::span<const info::CallArgument>();
          }
          if (skipped || recorded.empty()) continue;
          const auto first = std::lower_bound(recorded.begin(), recorded.end(), site.full_range.start,
                                              [](const info::CallArgument& a, parser::Position p) { return a.call < p; });
          auto end = first;
          bool spells = false;
          for (; end != recorded.end() && end->call == site.full_range.start; ++end)
            spells = spells || std::find(spelt.begin(), spelt.end(), end->text) != spelt.end();
          if (!spells) continue;
          const std::span<const info::CallArgument> arguments(first, end);
          if (!calls.emplace(site.file.view(), site.name_range.start.line, site.name_range.start.column).second) continue;
          if (!file || *file != site.file.view()) file = std::make_shared<const std::string>(site.file.view());
          anav::read_call_arguments(callee, arguments, file, entity, found, places.untold);
        }
      }
    }
  }
  // Each place once: a value already listed (a use of the entity's own) is not added again.
  std::set<std::tuple<std::string, std::uint32_t, std::uint16_t>> seen;
  for (const auto* list : {&places.definitions, &places.uses})
    for (const anav::UseSite& place : *list)
      seen.emplace(*place.file, place.name_range.start.line, place.name_range.start.column);
  for (anav::UseSite& use : found)
    if (seen.emplace(*use.file, use.name_range.start.line, use.name_range.start.column).second)
      places.uses.push_back(std::move(use));
}

std::optional<anav::UsedEntity> parameter_value_entity(const info::WorkspaceInfo& info, const parser::ParsedFile& tree,
                                                       std::string_view path, const rules::RuleSet& rules,
                                                       const string_table::StringTable& strings,
                                                       const info::DerivedIndex& derived, parser::Position at) {
  if (info.parameter_places.empty()) return std::nullopt;
  const index::type_index::TypeIndex& types = info.type_index.get();
  const auto table = info::parameter_table(info, derived.name_templates, types);
  return anav::parameter_value_use_at(tree, path, rules, strings, derived, types, *table, at);
}

}  // namespace qelvok::lsp::navigation
