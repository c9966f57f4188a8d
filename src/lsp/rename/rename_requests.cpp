// The two rename requests. Each fixes its inputs (canonical URI, root-relative path, position
// encoding, the document's current text), then looks for a scripted variable (an @constant, or
// its bare name inside an inline expression) at the position, then for a localisation key, and when neither applies, for the entity the rules
// read there. Every rename that answers an edit first checks the files the scan left unread, and
// prepareRename refuses where the rename would whatever the new name: both ask one check of the
// old names a rename may change (a key's family, an entity's coupled keys). A
// rename asked on a word with the spelling of an entity or a localisation key that stands at no
// place of them answers why it cannot go on; where nothing is named it answers null. A document
// that is not open is read from disk.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value_from.hpp>

#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/entity_text.hpp"
#include "analysis/rename/refusal_reason.hpp"
#include "analysis/rename/replacement_name.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/sites.hpp"
#include "rules/rule_set.hpp"
#include "support/text.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/navigation/variables.hpp"
#include "lsp/protocol/rename.hpp"
#include "lsp/rename/edit_guard.hpp"
#include "lsp/rename/entity_edits.hpp"
#include "lsp/rename/loc_key_edits.hpp"
#include "lsp/rename/requests.hpp"
#include "lsp/rename/uncertain_blocks.hpp"
#include "lsp/rename/unread_document.hpp"
#include "lsp/rename/unread_files.hpp"
#include "lsp/rename/variable_edits.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;
using navigation::SharedText;

namespace {

// What both requests fix before they look at the position.
struct Inputs {
  std::string uri;
  std::string path;
  std::string encoding;
  std::optional<SharedText> text;
  // The open document's text or the file's read from disk.
  support::paths::TextSource source = support::paths::TextSource::Disk;
};

rt::Task<Inputs> prepare_inputs(ServerHandle& handle, std::string uri) {
  ServerState& state = *handle.state;
  Inputs in;
  in.uri = std::move(uri);
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  in.path = paths::root_relative_text(in.uri, root);
  in.encoding = navigation::negotiated_position_encoding(state);
  auto read = navigation::read_document(handle, in.uri);
  if (auto document = co_await std::move(read)) {
    in.text = std::move(document->text);
    in.source = document->source;
  }
  co_return in;
}

// The entity a rename at the position renames, and the range of its name there.
struct EntityTarget {
  navigation::CursorSymbol symbol;
  protocol::Range range;
};

// The one decision both requests read: the cursor symbol, when the token the cursor stands on (as
// every token-reading request takes it: past the line's end or after its comment, its last
// token) spells its name. Elsewhere on the statement (the key or '=' of `call = name`, the value of
// `name = yes`) nothing is named.
rt::Task<std::optional<EntityTarget>> entity_target(ServerHandle& handle, const Inputs& in,
                                                    protocol::Position position) {
  if (!in.text) co_return std::nullopt;
  const std::string_view text = **in.text;
  const auto on_token = support::paths::token_at_cursor(text, position.line, position.character, in.encoding);
  if (!on_token) co_return std::nullopt;
  auto query = navigation::symbol_at_position(handle, in.uri, position.line, position.character, in.path,
                                              navigation::CursorDocuments::OpenOrDisk);
  auto symbol = co_await std::move(query);
  if (!symbol) co_return std::nullopt;
  const std::string_view line = support::paths::line_at(text, position.line);
  // Character indexes, carriage returns included: they part words without taking a column.
  const auto chars = analysis::navigation::characters(line);
  const std::size_t cursor = support::paths::position_units_to_byte_offset(line, *on_token, in.encoding);
  // Inside a key a name template makes from the name, the name stands after the template's prefix.
  std::shared_ptr<const info::DerivedIndex> derived;
  {
    std::shared_ptr<const rules::RuleSet> rules;
    {
      std::shared_lock lock(handle.state->rules_mutex);
      rules = handle.state->rule_set;
    }
    if (rules) {
      std::shared_lock lock(handle.state->workspace_info_mutex);
      derived = info::derived_index(handle.state->workspace_info, *rules);
    }
  }
  const auto token = arename::symbol_token_at(chars, support::paths::char_count(line.substr(0, cursor)), symbol->name,
                                              derived ? std::span<const info::NameTemplate>(derived->name_templates)
                                                      : std::span<const info::NameTemplate>(),
                                              symbol->type_name);
  if (!token) co_return std::nullopt;
  const protocol::Range range{{position.line, support::paths::chars_to_position_units(line, token->first, in.encoding)},
                              {position.line, support::paths::chars_to_position_units(line, token->second, in.encoding)}};
  co_return EntityTarget{std::move(*symbol), range};
}

// Where the cursor stands on a word with the spelling of an entity or a localisation key that is no
// place of them, why the rename cannot go on (from what the rules read there); null elsewhere (a
// word that names nothing, white space, a brace, an operator).
rt::Task<jsonrpc::RequestResult> nothing_to_rename(ServerHandle& handle, const Inputs& in, protocol::Position position) {
  if (!in.text) co_return boost::json::value(nullptr);
  const std::string_view text = **in.text;
  const auto on_token = support::paths::token_at_cursor(text, position.line, position.character, in.encoding);
  if (!on_token) co_return boost::json::value(nullptr);
  const std::string_view line = support::paths::line_at(text, position.line);
  const std::size_t cursor = support::paths::position_units_to_byte_offset(line, *on_token, in.encoding);
  auto word = analysis::navigation::identifier_at_column(line, support::paths::char_count(line.substr(0, cursor)));
  if (!word) co_return boost::json::value(nullptr);
  auto spelling = rt::block_in_place([shared = handle.state, word = *word]() {
    arename::SameSpelling named;
    named.entity_types = navigation::named_entity_types(*shared, word);
    named.localisation_key = navigation::is_known_loc_key(*shared, word);
    return named;
  });
  const auto named = co_await std::move(spelling);
  if (named.empty()) co_return boost::json::value(nullptr);
  auto query = navigation::scope_at_position(handle, in.uri, position.line, position.character, in.path,
                                             navigation::CursorDocuments::OpenOrDisk);
  const auto context = co_await std::move(query);
  const auto refused = arename::nothing_to_rename_error(*word, context ? &context->target : nullptr, named);
  if (!refused) co_return boost::json::value(nullptr);
  co_return to_response(*refused);
}

jsonrpc::RequestResult range_result(const protocol::Range& range) { return boost::json::value_from(range); }

// What every rename of `names` is refused for before its edits are checked, whatever the new name
// (`checked_workspace_edit`): a block read with uncertain uses or an unread file that may use one.
// prepareRename asks it so that it refuses where the rename would.
rt::Task<std::optional<RenameError>> old_names_refusal(ServerHandle& handle, std::vector<std::string> names) {
  auto uncertain = uncertain_blocks_refusal(handle, names, {});
  if (auto refused = co_await std::move(uncertain)) co_return std::move(*refused);
  auto unread = unread_files_refusal(handle, std::move(names));
  co_return co_await std::move(unread);
}

// The (type, name) of every instance of a type of the rules whose name is `key`, ASCII case ignored.
std::vector<std::pair<std::string, std::string>> instances_named(ServerState& state, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return out;
  std::shared_lock lock(state.workspace_info_mutex);
  const auto& index = state.workspace_info.type_index.get();
  for (const rules::TypeDefinition& type : rules->types) {
    const auto found = index.instances.find(type.name);
    if (found == index.instances.end()) continue;
    for (const auto& instance : found->second) {
      if (support::ascii_iequals(instance.name, key)) {
        out.emplace_back(type.name, std::string(instance.name));
        break;
      }
    }
  }
  return out;
}

// What a rename's start was refused for, or else the old names whose blocks and unread files it
// checked: the rename that goes on does not search for them again.
struct StartCheck {
  std::optional<RenameError> refused;
  std::vector<std::string> checked;
};

// What refuses every rename started at the key whatever its new name: a place no rename can edit
// that may hold one of its old names (`key_rename_old_names`), or a refusal of an instance named
// like the key, which its rename renames along. prepareRename answers it, and the rename asks it
// before planning, so that both refuse alike.
rt::Task<StartCheck> key_start_refusal(ServerHandle& handle, std::string key) {
  auto naming = rt::block_in_place([shared = handle.state, key]() { return key_rename_old_names(*shared, key); });
  auto names = co_await std::move(naming);
  auto refusing = old_names_refusal(handle, names);
  if (auto refused = co_await std::move(refusing)) co_return StartCheck{std::move(refused), {}};
  for (const auto& [type, name] : instances_named(*handle.state, key)) {
    auto checking = entity_rename_refusal(handle, type, name);
    if (auto refused = co_await std::move(checking)) co_return StartCheck{std::move(refused), {}};
  }
  co_return StartCheck{std::nullopt, std::move(names)};
}

// The same for a rename started at an entity: what refuses the entity's rename itself
// (`entity_rename_refusal`), then a place no rename can edit that may hold one of its old names,
// its coupled localisation keys' among them (`entity_rename_old_names`).
rt::Task<StartCheck> entity_start_refusal(ServerHandle& handle, std::string type, std::string name) {
  auto checking = entity_rename_refusal(handle, type, name);
  if (auto refused = co_await std::move(checking)) co_return StartCheck{std::move(refused), {}};
  auto naming = rt::block_in_place(
      [shared = handle.state, type, name]() { return entity_rename_old_names(*shared, type, name); });
  auto names = co_await std::move(naming);
  auto refusing = old_names_refusal(handle, names);
  if (auto refused = co_await std::move(refusing)) co_return StartCheck{std::move(refused), {}};
  co_return StartCheck{std::nullopt, std::move(names)};
}

jsonrpc::RequestResult edit_result(std::variant<protocol::RenameWorkspaceEdit, RenameError> edit) {
  if (auto* error = std::get_if<RenameError>(&edit)) return to_response(*error);
  return boost::json::value_from(std::get<protocol::RenameWorkspaceEdit>(edit));
}

}  // namespace

rt::Task<jsonrpc::RequestResult> prepare_rename_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = navigation::decode_params<protocol::TextDocumentPositionParams>(params, "PrepareRenameParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto& p = std::get<0>(decoded);
  const protocol::Position position = p.position;
  auto preparing = prepare_inputs(*handle, navigation::canonical_uri_text(p.text_document.uri));
  const Inputs in = co_await std::move(preparing);

  if (in.text) {
    const auto lines = lines::DocumentLines::create(**in.text, in.encoding, in.source);
    if (auto constant = navigation::variable_at_position(**in.text, lines, position.line, position.character)) {
      co_return range_result(constant->range);
    }
    if (auto refused = unread_document_refusal(*handle->state, in.uri, **in.text, position.line, position.character,
                                               in.encoding)) {
      co_return to_response(*refused);
    }
  }
  auto key_query = loc_key_rename_target(*handle, in.uri, in.path, position);
  const auto key = co_await std::move(key_query);
  if (const auto* error = std::get_if<RenameError>(&key)) co_return to_response(*error);
  // Where the rename would be refused whatever the new name, the box is not opened.
  if (const auto& found = std::get<std::optional<std::string>>(key)) {
    auto refusing = key_start_refusal(*handle, *found);
    if (auto started = co_await std::move(refusing); started.refused) co_return to_response(*started.refused);
    co_return range_result(loc_key_prepare_range(in.text.value_or(nullptr), in.encoding, position, *found));
  }
  auto targeting = entity_target(*handle, in, position);
  const auto target = co_await std::move(targeting);
  if (!target) co_return boost::json::value(nullptr);
  auto refusing = entity_start_refusal(*handle, target->symbol.type_name, target->symbol.name);
  if (auto started = co_await std::move(refusing); started.refused) co_return to_response(*started.refused);
  co_return range_result(target->range);
}

rt::Task<jsonrpc::RequestResult> rename_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = navigation::decode_params<protocol::RenameParams>(params, "RenameParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  auto& p = std::get<0>(decoded);
  const protocol::Position position = p.position.position;
  const std::string uri = navigation::canonical_uri_text(p.position.text_document.uri);
  const DocumentVersions captured = capture_document_versions(*handle->state);
  const std::string new_name = std::move(p.new_name);
  auto preparing = prepare_inputs(*handle, uri);
  const Inputs in = co_await std::move(preparing);

  if (in.text) {
    const auto lines = lines::DocumentLines::create(**in.text, in.encoding, in.source);
    if (auto constant = navigation::variable_at_position(**in.text, lines, position.line, position.character)) {
      // Inside an inline expression the name stands without its '@', and so may the new one.
      const std::string variable_name =
          constant->inline_name && !new_name.starts_with('@') ? "@" + new_name : new_name;
      if (auto refused = arename::validate_replacement_name(variable_name, arename::ReplacementNameKind::AtConstant)) {
        co_return to_response(*refused);
      }
      auto renaming = rename_scripted_variable(*handle, uri, constant->name, variable_name, captured);
      auto outcome = co_await std::move(renaming);
      if (auto* error = std::get_if<RenameError>(&outcome)) co_return to_response(*error);
      if (auto* edit = std::get_if<protocol::RenameWorkspaceEdit>(&outcome)) co_return boost::json::value_from(*edit);
      co_return boost::json::value(nullptr);
    }
    if (auto refused = unread_document_refusal(*handle->state, uri, **in.text, position.line, position.character,
                                               in.encoding)) {
      co_return to_response(*refused);
    }
  }
  auto key_query = loc_key_rename_target(*handle, uri, in.path, position);
  const auto key = co_await std::move(key_query);
  if (const auto* error = std::get_if<RenameError>(&key)) co_return to_response(*error);
  if (const auto& found = std::get<std::optional<std::string>>(key)) {
    if (auto refused = arename::validate_replacement_name(new_name, arename::ReplacementNameKind::LocalisationKey)) {
      co_return to_response(*refused);
    }
    auto refusing = key_start_refusal(*handle, *found);
    auto started = co_await std::move(refusing);
    if (started.refused) co_return to_response(*started.refused);
    auto renaming = rename_localisation_key(*handle, uri, *found, new_name, captured, std::move(started.checked));
    auto outcome = co_await std::move(renaming);
    if (auto* error = std::get_if<RenameError>(&outcome)) co_return to_response(*error);
    if (auto* edit = std::get_if<protocol::RenameWorkspaceEdit>(&outcome)) co_return boost::json::value_from(*edit);
  }
  // What prepareRename names; where it names nothing, why.
  auto targeting = entity_target(*handle, in, position);
  const auto target = co_await std::move(targeting);
  if (!target) {
    auto refusing = nothing_to_rename(*handle, in, position);
    co_return co_await std::move(refusing);
  }
  const navigation::CursorSymbol& symbol = target->symbol;
  if (auto refused = arename::validate_replacement_name(new_name, arename::ReplacementNameKind::ScriptIdentifier)) {
    co_return to_response(*refused);
  }
  // An entity bound to a known localisation key is renamed with its keys, whether the cursor is
  // on its definition or on a use: both start the key rename from the same bound key.
  auto coupling = coupled_entity_key(*handle->state, symbol.type_name, symbol.name, new_name);
  if (coupling) {
    // Refused as prepareRename refuses; an entity bound to no key is, once its edits are collected.
    auto refusing = entity_start_refusal(*handle, symbol.type_name, symbol.name);
    auto started = co_await std::move(refusing);
    if (started.refused) co_return to_response(*started.refused);
    auto renaming =
        rename_localisation_key(*handle, uri, coupling->old_key, coupling->new_key, captured, std::move(started.checked));
    auto outcome = co_await std::move(renaming);
    if (auto* error = std::get_if<RenameError>(&outcome)) co_return to_response(*error);
    if (auto* edit = std::get_if<protocol::RenameWorkspaceEdit>(&outcome)) co_return boost::json::value_from(*edit);
  }
  auto collecting = collect_entity_edits(*handle, symbol.type_name, symbol.name, new_name);
  auto collected = co_await std::move(collecting);
  if (auto* error = std::get_if<RenameError>(&collected)) co_return to_response(*error);
  auto targets = std::get<std::vector<FileEdits>>(std::move(collected));
  if (targets.empty()) co_return to_response(arename::no_places_error(symbol.type_name, symbol.name));
  auto checking = checked_workspace_edit(*handle, std::move(targets), {symbol.name}, uri, captured);
  co_return edit_result(co_await std::move(checking));
}

}  // namespace qelvok::lsp::rename
