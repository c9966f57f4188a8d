// Renaming an entity: the search keys are the type and its subtypes; the index's instances give
// the definitions and the reference search the uses; one text snapshot is read for all of them.
// Uses are confirmed by their text only (not by the rules at their position).
#include "lsp/rename/entity_edits.hpp"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>

#include "analysis/rename/entity_text.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "parser/parser.hpp"
#include "support/text.hpp"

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
  std::vector<navigation::UseSite> sites;
  for (const auto& key : keys) {
    auto found = navigation::entity_definitions_and_uses(state, key, old_name);
    sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::vector<std::string> files;
  for (const auto& instance : instances) files.push_back(instance.file.str());
  for (const auto& site : sites) files.push_back(*site.file);
  auto reading = navigation::read_text_snapshots(handle, std::move(files));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) co_return RenameError{error->code, error->message};
  const auto& snapshot = std::get<navigation::NavigationSnapshot>(read);

  std::vector<EditPosition> positions;
  std::set<std::string> definition_files;
  for (const auto& instance : instances) {
    const std::string file = instance.file.str();
    if (!definition_files.insert(file).second) continue;
    const auto text = snapshot.find(file);
    if (text == snapshot.end()) co_return arename::cancelled_error("an entity definition could not be read");
    if (!rules) co_return arename::cancelled_error("entity rules are not loaded");
    if (type == nullptr) co_return arename::cancelled_error("entity rules could not be located");
    // A type whose instances are named by their files has no token to edit.
    if (type->type_per_file) continue;
    const auto table = string_table::with_overlay(state.strings);
    const parser::ParsedFile tree = parser::parse_string(*text->second.text, table);
    bool located = false;
    for (const auto& same_file : instances) {
      if (same_file.file.str() != file) continue;
      const auto token = arename::find_definition_token(tree, table, *type, {same_file.line, same_file.column},
                                                        same_file.name);
      if (!token) co_return arename::cancelled_error("an entity definition could not be located in text");
      positions.push_back(EditPosition{file, edit_line(token->start.line), token->start.column});
      located = true;
    }
    if (!located) co_return arename::cancelled_error("an entity definition could not be located in text");
  }

  const std::string encoding = navigation::negotiated_position_encoding(state);
  const auto lines = navigation::build_line_indexes(snapshot, encoding);
  std::size_t unlocated = 0;
  for (const auto& site : sites) {
    const auto line = edit_line(site.name_range.start.line);
    const std::uint32_t column = site.name_range.start.column;
    const auto document = lines.find(*site.file);
    if (document == lines.end() ||
        !arename::reference_text_matches(document->second.line_text(line), column, old_name)) {
      ++unlocated;
      continue;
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
      range = arename::name_range_in_line(document->second.lines, encoding, p.line, p.column, old_name);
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
