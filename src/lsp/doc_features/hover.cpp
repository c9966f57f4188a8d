/*
 * Answers a hover request with markdown, or with null when there is nothing to show. hover() waits
 * on the ordering slot, decodes the parameters, moves the position onto a token and then picks one
 * source: a localisation reference, a rules-file symbol, a scripted variable or the script's rule
 * context. A script hover grows in steps: rule text, variable values, localised texts. The helpers
 * here read shared state under scoped locks. Where several are held at once, the order is rules,
 * workspace info, then inline scripts or localised texts, and each is released before a helper
 * that takes it again is called.
 */
#include "lsp/doc_features/hover.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/value_from.hpp>

#include "analysis/hover/hover_text.hpp"
#include "analysis/hover/cursor_context.hpp"
#include "game/game_id.hpp"
#include "info/position.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/request_params.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/rules_definition.hpp"
#include "lsp/navigation/variables.hpp"
#include "lsp/protocol/doc_features.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::hover {
namespace {

namespace json = boost::json;
namespace ah = analysis::hover;
using HandlePtr = std::shared_ptr<ServerHandle>;
using SharedText = std::shared_ptr<const std::string>;

SharedText open_text(ServerState& state, std::string_view uri) {
  // The lock covers only the lookup; the shared pointer keeps the text alive after the lock is
  // released.
  std::lock_guard lock(state.document_store_mutex);
  return state.document_store.open_document_text(uri);
}

std::string hover_encoding(ServerState& state) {
  // Returns a copy, so no caller holds the settings lock while it works on text.
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

std::uint32_t chars_of(std::string_view text) {
  std::uint32_t n = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
  // so "é" (C3 A9) counts as 1.
  for (std::size_t i = 0; i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

// The lines of one key from the text table (entries of removed files skipped); none without any.
std::optional<std::string> key_lines(const LocText& table, std::string_view key) {
  const LocTextEntryList* entries = loc_text::entries_for_key(table, key);
  if (entries == nullptr) return std::nullopt;
  std::vector<ah::KeyText> live;
  for (const auto& entry : *entries) {
    if (table.is_live(entry)) live.push_back(ah::KeyText{entry.language, entry.text});
  }
  // A key whose entries were all skipped is treated like an unknown key, so callers can tell "no
  // text" from an empty result.
  if (live.empty()) return std::nullopt;
  std::string out;
  ah::append_entry_lines(out, live);
  return out;
}

// The Localisation and Description sections of a script hover.
void append_localisation_texts(ServerState& state, std::string& text, std::string_view uri,
                               const protocol::Position& position, const ah::CursorNode& node,
                               std::optional<ah::TypeReferenceName> reference) {
  // Without a reference from the caller, a field with no value text may itself be the definition
  // of an entity. The index is then asked by line, cursor column and key length, all counted in
  // characters, and a hit supplies the reference. If the document is not open, the reference stays
  // empty.
  if (!reference && node.kind == ah::CursorNode::Kind::Field && node.text.empty()) {
    if (const SharedText document = open_text(state, uri)) {
      const std::string_view prefix =
          support::paths::line_prefix_at(*document, position.line, position.character, hover_encoding(state));
      const std::uint32_t cursor = std::min<std::uint32_t>(chars_of(prefix), 65535);
      const std::uint32_t key_length = std::min<std::uint32_t>(chars_of(node.key), 65535);
      // This lock ends with the block, before the same mutex is taken again below. Widening its
      // scope would lock it twice on one thread and also put it ahead of the rules lock.
      std::shared_lock info(state.workspace_info_mutex);
      reference = ah::definition_at(state.workspace_info.type_index.get(), uri, position.line + 1, cursor, key_length);
    }
  }
  // All three locks stay held through the append call, because it works on raw pointers into the
  // state and its callback reads the text table.
  std::shared_lock rules(state.rules_mutex);
  std::shared_lock info(state.workspace_info_mutex);
  std::shared_lock texts(state.loc_text_mutex);
  const LocText& table = *state.loc_text;
  ah::append_localisation_sections(text, node, reference, state.rule_set.get(), &state.workspace_info.type_index.get(),
                                   [&](std::string_view key) { return key_lines(table, key); });
}

// Reads the open buffer only, so a closed file gives no hover. A reference whose key has no live
// text gives none either.
std::optional<protocol::Hover> localisation_file_hover(ServerState& state, std::string_view uri,
                                                       const protocol::Position& position) {
  const SharedText document = open_text(state, uri);
  if (!document) return std::nullopt;
  const auto reference = support::paths::parameter_reference_at(support::paths::line_at(*document, position.line),
                                                                 position.character, hover_encoding(state));
  if (!reference) return std::nullopt;
  // The table is searched with the lower-cased name while the heading keeps the spelling of the
  // file: "$Foo$" is looked up as "foo" and shown as "Foo".
  const std::string key =
      support::has_ascii_upper(reference->name) ? support::unicode::to_lower(reference->name) : reference->name;
  std::shared_lock lock(state.loc_text_mutex);
  auto lines = key_lines(*state.loc_text, key);
  if (!lines) return std::nullopt;
  protocol::Hover hover{"**Localisation key** `" + reference->name + "`" + *lines, std::nullopt};
  hover.range = protocol::Range{{position.line, reference->start}, {position.line, reference->end}};
  return hover;
}

std::optional<protocol::Hover> rules_file_hover(ServerState& state, const ah::RulesFileSymbol& symbol) {
  // Held while the text is built, since the rule set is passed as a raw pointer.
  std::shared_lock lock(state.rules_mutex);
  auto text = ah::rules_file_hover_text(state.rule_set.get(), symbol);
  if (!text) return std::nullopt;
  return protocol::Hover{std::move(*text), std::nullopt};
}

std::optional<protocol::Hover> script_hover(ServerState& state, std::string_view uri, const protocol::Position& position,
                                            const std::shared_ptr<const parser::ParsedFile>& tree) {
  const bool debug = state.hover_debug.load(std::memory_order_relaxed);
  std::string path;
  std::string encoding;
  std::string game_name;
  bool scope_checks = true;
  bool variable_checks = true;
  {
    // Everything needed from the settings is copied in this block, so the settings lock is gone
    // before the other locks are taken.
    std::shared_lock lock(state.settings_mutex);
    path = paths::root_relative_text(uri, state.settings.roots.root_key);
    encoding = state.settings.position_encoding;
    game_name = state.settings.language;
    scope_checks = state.settings.scope_checks;
    variable_checks = state.settings.variable_checks;
  }
  const SharedText document = open_text(state, uri);
  if (!tree || !document) return std::nullopt;
  const std::uint32_t line = position.line + 1;
  // The token's column as every token-reading request takes it (after a lone carriage return,
  // the token that follows it).
  auto on_token = support::paths::token_column_at_cursor(*document, position.line, position.character, encoding);
  if (!on_token) {
    // Where the cursor yields no token column, the plain character column of the position is used,
    // so the walk below has a column in either case.
    on_token = lines::DocumentLines::create(*document, encoding, support::paths::TextSource::Editor)
                   .char_column(position.line, position.character);
  }
  // Columns are capped at the largest 16-bit value because one is narrowed to 16 bits below.
  // Without the cap, column 70000 would wrap to 4464 and select a node near the start of the line.
  const std::uint32_t column = std::min<std::uint32_t>(*on_token, 65535);
  const string_table::StringTable strings{state.strings.shards, state.strings.registry, tree->overlay};

  std::optional<ah::HoverContext> context;
  // With no rule set loaded the context stays empty, and the lookup by node further down takes
  // over.
  if (const doc_features::WalkRules rules = doc_features::walk_rules(state); rules.rules) {
    // feature_inputs only borrows the type index and the inline scripts, so both locks must
    // outlive the cursor_context call that reads them.
    std::shared_lock info(state.workspace_info_mutex);
    std::shared_lock scripts(state.inline_scripts_mutex);
    const validation::ValidationInputs inputs =
        doc_features::feature_inputs(state, rules, strings, static_cast<std::uint8_t>(game::parse_game_id(game_name)),
                                     scope_checks, variable_checks);
    context = ah::cursor_context(*tree, path, inputs, line, column, state.hover_scope_resolved.load(std::memory_order_relaxed));
  }

  // Where the rules say nothing, a use that references list (a call under a block they do not
  // describe, in a file of no type) still names its entity.
  std::optional<navigation::CursorSymbol> used;
  if (!context || std::holds_alternative<ah::symbol::Plain>(context->symbol)) {
    // Runs after the block above has released its locks. It is asked only when the rules gave no
    // context or a plain symbol, so a more specific symbol is never replaced.
    used = navigation::entity_use_symbol(state, *tree, path, position.line, column);
  }
  if (!context) {
    // Fallback without a rule context: the innermost node of the tree stands in for the cursor
    // node. A node with a key becomes a Field, one without becomes a Value with an empty key. No
    // node at the position means no hover.
    const auto node = info::position::innermost_node_at(tree->children, *tree, line, static_cast<std::uint16_t>(column), strings);
    if (!node) return std::nullopt;
    const ah::CursorNode cursor = node->key ? ah::CursorNode{ah::CursorNode::Kind::Field, *node->key, node->value}
                                            : ah::CursorNode{ah::CursorNode::Kind::Value, {}, node->value};
    if (used) {
      // A default context carrying just the node lets a known entity go through the same rendering
      // as a rule-based hover.
      context.emplace();
      context->cursor_node = cursor;
    } else {
      std::string text = debug ? ah::debug_node_text(cursor) : std::string();
      // With neither rules nor an entity, only the debug text and the localised texts remain. The
      // result may be empty, which hover() turns into null.
      append_localisation_texts(state, text, uri, position, cursor, std::nullopt);
      return protocol::Hover{std::move(text), std::nullopt};
    }
  }
  if (used) context->symbol = ah::symbol::TypeReference{used->type_name, used->name};

  std::string text;
  {
    // This block must end before append_localisation_texts runs, since that function takes the
    // rules lock itself.
    std::shared_lock rules(state.rules_mutex);
    text = ah::hover_markdown(context->cursor_node, context->symbol, context->category, context->description,
                              context->required_scopes, context->scopes, debug, state.rule_set.get());
  }
  if (const auto* variable = std::get_if<ah::symbol::Variable>(&context->symbol)) {
    std::shared_lock info(state.workspace_info_mutex);
    auto [values, more] = info::variable_occurrences(state.workspace_info, variable->name, 5);
    text += ah::variable_values_text(values, more);
  }
  // Passing the resolved type reference on spares append_localisation_texts the search for a
  // definition; any other symbol leaves it empty and the search may run.
  std::optional<ah::TypeReferenceName> reference;
  if (const auto* type = std::get_if<ah::symbol::TypeReference>(&context->symbol)) {
    reference = ah::TypeReferenceName{type->type_name, type->name};
  }
  append_localisation_texts(state, text, uri, position, context->cursor_node, std::move(reference));
  return protocol::Hover{std::move(text), std::nullopt};
}

// The scripted variable under the cursor of an open script.
std::optional<std::string> variable_in(const SharedText& document, const protocol::Position& position,
                                       std::string_view encoding) {
  if (!document) return std::nullopt;
  return navigation::variable_at_cursor(*document, position, encoding, support::paths::TextSource::Editor);
}

}  // namespace

rt::Task<jsonrpc::RequestResult> hover(HandlePtr handle, const OrderingSlot* slot, json::value params) {
  // Comes before any read of the document, so that the text and tree used below are not older than
  // the notifications this request has to follow.
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  auto decoded = doc_features::decode_request<protocol::TextDocumentPositionParams>(params, "HoverParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto request = std::get<protocol::TextDocumentPositionParams>(std::move(decoded));
  auto& state = *handle->state;
  std::string uri = paths::normalize_uri_string(request.text_document.uri);
  protocol::Position position = request.position;
  // Rules files meet the last token through the rules-file reading below.
  if (!paths::is_rules_file(uri)) {
    if (const SharedText document = open_text(state, uri); document && paths::is_localisation_file(uri)) {
      // The position is rewritten in place, so the later steps work on the adjusted character
      // rather than the one the client sent. A document that is not open keeps its position
      // unchanged.
      position.character =
          support::paths::on_last_token(*document, position.line, position.character, hover_encoding(state));
    } else if (document) {
      // A script: white space between statements names nothing.
      const auto on_token =
          support::paths::token_at_cursor(*document, position.line, position.character, hover_encoding(state));
      if (!on_token) co_return json::value(nullptr);
      position.character = *on_token;
    }
  }

  std::optional<protocol::Hover> answer;
  std::optional<std::string> variable;
  if (!paths::is_localisation_file(uri) && !paths::is_rules_file(uri)) {
    // Worked out before the branches below because a variable takes precedence: when one is found,
    // script_hover is not called at all.
    variable = variable_in(open_text(state, uri), position, hover_encoding(state));
  }
  if (paths::is_localisation_file(uri)) {
    // The lambda captures locals by reference. They live in the coroutine frame, which lasts until
    // the awaited work is done.
    auto work = rt::block_in_place([&state, &uri, position]() { return localisation_file_hover(state, uri, position); });
    answer = co_await std::move(work);
  } else if (paths::is_rules_file(uri)) {
    // The rules document is read as navigation reads it: the open buffer, else the file on disk.
    auto reading = navigation::definition_in_document(*handle, uri, position);
    if (auto reference = co_await std::move(reading)) {
      // The kind is converted by number, so the two enumerations must keep the same values;
      // reordering one alone would describe the wrong kind of symbol.
      const ah::RulesFileSymbol symbol{static_cast<ah::RulesFileSymbol::Kind>(reference->kind),
                                       std::move(reference->name)};
      auto work = rt::block_in_place([&state, &symbol]() { return rules_file_hover(state, symbol); });
      answer = co_await std::move(work);
    }
  } else if (variable) {
    auto describing = navigation::variable_hover_markdown(*handle, uri, *variable);
    std::string markdown = co_await std::move(describing);
    answer = protocol::Hover{std::move(markdown), std::nullopt};
  } else {
    auto parsed = server::parsed_document(state.parsed_document_sources(), uri, false);
    std::shared_ptr<const parser::ParsedFile> tree = (co_await std::move(parsed)).first;
    // The tree is moved into the lambda, which keeps it alive for the walk. It may be null, and
    // script_hover then returns no hover.
    auto work = rt::block_in_place(
        [&state, &uri, position, tree = std::move(tree)]() { return script_hover(state, uri, position, tree); });
    answer = co_await std::move(work);
  }
  // Nothing to show (a text of white space alone, whatever made it) answers null.
  if (!answer || support::trim_white_space(answer->markdown).empty()) co_return json::value(nullptr);
  co_return json::value_from(*answer);
}

}  // namespace qelvok::lsp::hover
