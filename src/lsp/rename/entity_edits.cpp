// Renaming an entity: the search keys are the type and its subtypes; the index's instances give
// the definitions and the reference search the uses; one text snapshot is read for all of them.
// Open scripts are searched from their live text. Uses are confirmed by their text, then (with
// rules loaded) by the rules at their position: a use whose rules no longer name the entity's
// type is left as it is.
#include "lsp/rename/entity_edits.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>

#include "analysis/navigation/scanners.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "analysis/rename/entity_site_rules.hpp"
#include "analysis/rename/entity_text.hpp"
#include "game/game_id.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "parser/parser.hpp"
#include "support/text.hpp"
#include "validation/entry.hpp"
#include "validation/file_type.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;
using arename::FileEdits;
using arename::RenameError;
using EditsResult = std::variant<std::vector<FileEdits>, RenameError>;

namespace {

struct EditPosition {
  std::string uri;
  std::uint32_t line = 0;    // 0-based
  std::uint32_t column = 0;  // characters
};

constexpr std::uint32_t edit_line(std::uint32_t recorded) noexcept { return recorded == 0 ? 0 : recorded - 1; }

// One read document as the rules check of its use sites sees it: parsed under a private overlay
// and resolved once.
struct SiteRulesDocument {
  parser::ParsedFile tree;
  validation::resolve::ResolvedFile resolved;
};

// The inputs of the rules check: the type index, the rules slot's values and the workspace's
// game, each taken under its own lock; the check switches off. None without a rule set.
std::optional<validation::ValidationInputs> site_rules_inputs(ServerState& state,
                                                              std::shared_ptr<const rules::RuleSet> rules) {
  if (!rules) return std::nullopt;
  validation::ValidationInputs inputs;
  {
    std::shared_lock lock(state.rules_mutex);
    inputs.rule_names = state.expected_loc_keys;
    inputs.scopes = state.scope_registry;
  }
  {
    std::shared_lock lock(state.settings_mutex);
    inputs.game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
  }
  {
    std::shared_lock lock(state.workspace_info_mutex);
    inputs.type_index = state.workspace_info.type_index.snapshot();
  }
  inputs.rules = std::move(rules);
  inputs.scope_checks = false;
  inputs.variable_checks = false;
  return inputs;
}

}  // namespace

rt::Task<EditsResult> collect_entity_edits(ServerHandle& handle, std::string context, std::string old_name,
                                           std::string new_name) {
  ServerState& state = *handle.state;
  const std::string type_key = context.substr(0, context.find('.'));
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  std::vector<std::string> keys{type_key};
  const rules::TypeDefinition* type = nullptr;
  if (rules) {
    for (const auto& definition : rules->types) {
      if (definition.name != type_key) continue;
      if (type == nullptr) type = &definition;
      for (const auto& subtype : definition.subtypes) keys.push_back(type_key + "." + subtype.name);
    }
  }
  std::vector<index::type_index::TypeInstance> instances;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& all = state.workspace_info.type_index.get().instances;
    if (const auto found = all.find(type_key); found != all.end()) {
      for (const auto& instance : found->second) {
        if (support::ascii_iequals(instance.name, old_name)) instances.push_back(instance);
      }
    }
  }
  // Open scripts are searched again from their live text; those that do not mention the name
  // are neither read nor parsed.
  support::TextSet open_scripts;
  std::vector<std::string> open_hits;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      if (!paths::is_script_file(std::filesystem::path(uri))) continue;
      open_scripts.insert(uri);
      if (document.text && analysis::navigation::contains_ignore_ascii_case(*document.text, old_name)) {
        open_hits.push_back(uri);
      }
    }
  }
  std::vector<navigation::UseSite> sites;
  for (const auto& key : keys) {
    auto found = navigation::entity_definitions_and_uses(state, key, old_name);
    for (auto& site : found) {
      if (!open_scripts.contains(*site.file)) sites.push_back(std::move(site));
    }
  }
  std::vector<std::string> files;
  for (const auto& instance : instances) files.push_back(instance.file.str());
  for (const auto& site : sites) files.push_back(*site.file);
  files.insert(files.end(), open_hits.begin(), open_hits.end());
  auto reading = navigation::read_text_snapshots(handle, std::move(files));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) co_return RenameError{error->code, error->message};
  const auto& snapshot = std::get<navigation::NavigationSnapshot>(read);

  if (rules) {
    std::shared_ptr<const std::string> root;
    {
      std::shared_lock lock(state.settings_mutex);
      root = state.settings.roots.root_key;
    }
    std::optional<std::string_view> root_view;
    if (root) root_view = *root;
    std::vector<navigation::SiteRecord> definitions;
    for (const auto& instance : instances) {
      definitions.push_back(navigation::SiteRecord{
          instance.file.str(), info::Range{{instance.line, instance.column}, {instance.end_line, instance.end_column}}});
    }
    for (const auto& uri : open_hits) {
      const auto text = snapshot.find(uri);
      if (text == snapshot.end()) co_return arename::cancelled_error("an open reference could not be read");
      const auto table = string_table::with_overlay(state.strings);
      const std::vector<std::pair<std::string, std::shared_ptr<const parser::ParsedFile>>> tree{
          {uri, std::make_shared<const parser::ParsedFile>(parser::parse_string(*text->second.text, table))}};
      for (const auto& key : keys) {
        auto found = analysis::navigation::collect_use_sites(key, old_name, tree, *rules, root_view, table, definitions);
        sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
      }
    }
  }

  // Definitions, located in freshly parsed text: the files the index files the instances under,
  // each of which must still define the entity, then the open scripts that mention the name,
  // whose unsaved text may define it once more (or in a new place).
  std::vector<EditPosition> positions;
  std::vector<std::pair<std::string, bool>> definition_files;  // (file, the index files an instance there)
  {
    support::TextSet listed;
    for (const auto& instance : instances) {
      if (listed.insert(instance.file.str()).second) definition_files.emplace_back(instance.file.str(), true);
    }
    for (const auto& uri : open_hits) {
      if (listed.insert(uri).second) definition_files.emplace_back(uri, false);
    }
  }
  std::shared_ptr<const std::string> definition_root;
  if (rules) {
    std::shared_lock lock(state.settings_mutex);
    definition_root = state.settings.roots.root_key;
  }
  for (const auto& [file, indexed] : definition_files) {
    const auto text = snapshot.find(file);
    if (text == snapshot.end()) {
      if (indexed) co_return arename::cancelled_error("an entity definition could not be read");
      continue;
    }
    if (!rules || type == nullptr) {
      if (!indexed) continue;
      co_return arename::cancelled_error(!rules ? "entity rules are not loaded" : "entity rules could not be located");
    }
    const auto table = string_table::with_overlay(state.strings);
    const parser::ParsedFile tree = parser::parse_string(*text->second.text, table);
    auto tokens = arename::fresh_definition_tokens(*rules, *type, tree,
                                                   paths::root_relative_text(file, definition_root), table, old_name);
    // An indexed file the collection does not reach from the workspace (a base-game file) is
    // looked at where the index recorded its instances.
    if (tokens && tokens->empty() && indexed) {
      for (const auto& instance : instances) {
        if (instance.file.str() != file) continue;
        const auto token =
            arename::find_definition_token(tree, table, *type, {instance.line, instance.column}, instance.name);
        if (!token) {
          tokens.reset();
          break;
        }
        tokens->push_back(*token);
      }
    }
    // No token (a type whose instances are named by their files has none), or an indexed file
    // that no longer defines the entity: the rename cannot be whole.
    if (!tokens || (indexed && tokens->empty())) {
      co_return arename::cancelled_error("an entity definition could not be located in text");
    }
    for (const auto& token : *tokens) positions.push_back(EditPosition{file, edit_line(token.start.line), token.start.column});
  }

  const std::string encoding = navigation::negotiated_position_encoding(state);
  const auto lines = navigation::build_line_indexes(snapshot, encoding);
  std::size_t unlocated = 0;
  auto rules_inputs = site_rules_inputs(state, rules);
  std::shared_ptr<const std::string> site_root;
  if (rules_inputs) {
    std::shared_lock lock(state.settings_mutex);
    site_root = state.settings.roots.root_key;
  }
  support::TextMap<std::unique_ptr<SiteRulesDocument>> rules_documents;
  // Each file's lines decoded one at a time: a long line holds many sites.
  support::TextMap<analysis::navigation::LineChars> decoded;
  const auto decoded_lines = [&](const std::string& uri, const auto& document) -> auto& {
    return decoded.try_emplace(uri, analysis::navigation::LineChars(document.lines, encoding)).first->second;
  };
  for (const auto& site : sites) {
    const auto line = edit_line(site.name_range.start.line);
    const std::uint32_t column = site.name_range.start.column;
    const auto document = lines.find(*site.file);
    if (document == lines.end() ||
        !arename::reference_text_matches(decoded_lines(*site.file, document->second).of(line), column, old_name)) {
      ++unlocated;
      continue;
    }
    if (rules_inputs) {
      auto [parsed, first] = rules_documents.try_emplace(*site.file);
      if (first) {
        const auto table = string_table::with_overlay(state.strings);
        rules_inputs->strings = table;
        auto tree = parser::parse_string(*snapshot.find(*site.file)->second.text, table);
        auto resolved = validation::resolve::resolve_file(paths::root_relative_text(*site.file, site_root), *rules_inputs);
        parsed->second = std::make_unique<SiteRulesDocument>(SiteRulesDocument{std::move(tree), std::move(resolved)});
      }
      rules_inputs->strings = string_table::StringTable{state.strings.shards, state.strings.registry,
                                                        parsed->second->tree.overlay};
      if (!arename::rules_name_entity_type(parsed->second->resolved, parsed->second->tree, *rules_inputs,
                                           site.name_range.start.line, column, type_key)) {
        continue;  // the rules there no longer read the entity's type
      }
    }
    positions.push_back(EditPosition{*site.file, line, column});
  }
  if (unlocated > 0) {
    co_return RenameError{arename::kRequestFailed,
                          "Rename cancelled: " + std::to_string(unlocated) + " reference(s) to '" + old_name +
                              "' could not be located in text; rename is limited to indexed references."};
  }

  std::vector<FileEdits> out;
  support::TextMap<std::size_t> groups;
  std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>> seen;
  for (const auto& p : positions) {
    if (!seen.emplace(p.uri, p.line, p.column).second) continue;
    const auto document = lines.find(p.uri);
    arename::EditRange range;
    if (document != lines.end()) {
      range = arename::name_range_in_line(decoded_lines(p.uri, document->second), p.line, p.column, old_name);
    } else {
      range = arename::name_range_in_line({}, encoding, p.line, p.column, old_name);
    }
    auto [slot, inserted] = groups.try_emplace(p.uri, out.size());
    if (inserted) out.push_back(FileEdits{p.uri, {}});
    out[slot->second].edits.push_back(arename::RenameEdit{range, new_name});
  }
  co_return out;
}

}  // namespace qelvok::lsp::rename
