// The call-hierarchy requests. An item's `data` (file text, type, start) is the only link between
// a prepare answer and the calls requests: an item resolves while the type index holds a
// definition of that file, type, exact name and start; otherwise the calls answer null.
#include "lsp/call_hierarchy/call_hierarchy.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/json/value_from.hpp>

#include "analysis/call_hierarchy/call_hierarchy.hpp"
#include "analysis/index_update.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/call_hierarchy.hpp"
#include "lsp/protocol/text_document.hpp"
#include "info/workspace_info.hpp"
#include "support/text.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::call_hierarchy {

namespace ach = analysis::call_hierarchy;
using navigation::LineIndex;
using navigation::helpers::lsp_line;

namespace {

const lines::DocumentLines* lines_of(const LineIndex& lines, std::string_view file) {
  const auto found = lines.find(file);
  return found == lines.end() ? nullptr : &found->second;
}

// The item of an entity: its span pulled back over trailing white space, its name at its start,
// and the data that names it again. Positions are converted when the file's lines are known.
protocol::CallHierarchyItem build_item(const ach::CallHierarchyEntity& entity, std::string uri,
                                       const lines::DocumentLines* lines, std::string_view encoding) {
  const std::uint32_t start_line = lsp_line(entity.start_line);
  const std::uint32_t end_line = lsp_line(entity.end_line);
  protocol::Range range;
  if (lines) {
    range.start = {start_line, lines->to_position_units(start_line, entity.start_column)};
    range.end = lines->lines.empty() ? lines::line_end_position(*lines, start_line, entity.start_column)
                                     : lines::trimmed_range_end(*lines, end_line, entity.end_column, range.start);
  } else {
    range = {{start_line, entity.start_column}, {end_line, entity.end_column}};
  }
  protocol::CallHierarchyItem item;
  item.name = entity.name;
  item.detail = entity.type_name;
  item.uri = std::move(uri);
  item.range = range;
  item.selection_range = navigation::helpers::token_range(lines, encoding, start_line, entity.start_column, entity.name);
  item.data = {entity.file, entity.type_name, entity.start_line, entity.start_column};
  return item;
}

// The fallback URI of a request: its document (or item) URI when it parses.
boost::urls::url fallback_uri(std::string_view text) { return paths::parse_uri(text, boost::urls::url("file:///")); }

// The definition an item sent back stands for; none when its name or data is missing,
// malformed or stale.
std::optional<ach::CallHierarchyEntity> resolve_calls_item(ServerState& state, const protocol::CallHierarchyCallsParams& p) {
  if (!p.name || !p.data) return std::nullopt;
  const ach::CallHierarchyItemData data{p.data->uri, p.data->type_name, p.data->line, p.data->column};
  std::shared_lock lock(state.workspace_info_mutex);
  return ach::resolve_item_entity(state.workspace_info.type_index.get(), data, *p.name);
}

// The reference records of one file: those of the open document's current tree against the
// loaded rules, else those the workspace info keeps for the file (a closed file, a tree older
// than its text, or no rules loaded).
std::vector<analysis::ReferenceRecord> file_references(ServerState& state, const std::string& file) {
  std::shared_ptr<const parser::ParsedFile> tree;
  {
    std::lock_guard lock(state.document_store_mutex);
    if (const auto* document = state.document_store.find(file); document && document->tree_is_current()) {
      tree = document->tree;
    }
  }
  if (tree) {
    std::shared_ptr<const rules::RuleSet> rules;
    {
      std::shared_lock lock(state.rules_mutex);
      rules = state.rule_set;
    }
    if (rules) {
      std::shared_ptr<const std::string> root;
      {
        std::shared_lock lock(state.settings_mutex);
        root = state.settings.roots.root_key;
      }
      const std::string relative = paths::root_relative_text(file, root);
      std::shared_lock lock(state.workspace_info_mutex);
      return analysis::document_references(state.workspace_info, file, *tree, state.strings, *rules, relative);
    }
  }
  std::shared_lock lock(state.workspace_info_mutex);
  return analysis::references_in_file(state.workspace_info, file);
}

// Which text a call site's range is measured in and which name it spans.
enum class SiteText { CallerFile, ItemFile };

// The answer entries: each record's site becomes a range spanning the callee's name, the
// records are grouped by their other end, and each group's entity becomes an item. Every file
// is read, indexed into lines and parsed as a URI once, however many records it holds.
template <class Call>
rt::Task<navigation::NavigationResult<std::vector<Call>>> call_groups(ServerHandle& handle,
                                                                      const ach::CallHierarchyEntity& item_entity,
                                                                      std::vector<ach::CallRecord> records,
                                                                      SiteText measured_in, boost::urls::url fallback) {
  std::vector<std::string> files;
  {
    support::TextSet listed;
    const auto list = [&](const std::string& file) {
      if (listed.insert(file).second) files.push_back(file);
    };
    if (measured_in == SiteText::ItemFile) list(item_entity.file);
    for (const auto& record : records) list(record.entity.file);
  }
  auto reading = navigation::read_text_snapshots(handle, std::move(files));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) co_return *error;
  const auto& snapshot = std::get<navigation::NavigationSnapshot>(read);
  const std::string encoding = navigation::negotiated_position_encoding(*handle.state);
  const LineIndex lines = navigation::build_line_indexes(snapshot, encoding);

  // The records of one file mostly follow each other: the last file's lines are kept at hand.
  std::string last_file;
  const lines::DocumentLines* last_lines = nullptr;
  const auto lines_of_file = [&](const std::string& file) {
    if (last_lines == nullptr || file != last_file) {
      last_file = file;
      last_lines = lines_of(lines, file);
    }
    return last_lines;
  };

  std::vector<ach::RangedCall> calls;
  calls.reserve(records.size());
  for (auto& record : records) {
    // Incoming: the site is in the caller's file and spans the item's name; outgoing: in the
    // item's file, spanning the callee's name.
    const bool incoming = measured_in == SiteText::CallerFile;
    const auto* view = incoming ? lines_of_file(record.entity.file) : lines_of(lines, item_entity.file);
    const std::string_view name = incoming ? item_entity.name : record.entity.name;
    const auto range = navigation::helpers::token_range(view, encoding, lsp_line(record.site.line), record.site.column,
                                                        name);
    calls.push_back(ach::RangedCall{std::move(record.entity),
                                    {range.start.line, range.start.character, range.end.line, range.end.character}});
  }
  // Groups come sorted by file: the URI of the last file is kept at hand too.
  std::string uri_file;
  std::string uri_text;
  std::vector<Call> out;
  for (auto& group : ach::group_calls(std::move(calls))) {
    std::vector<protocol::Range> ranges;
    ranges.reserve(group.ranges.size());
    for (const auto& r : group.ranges) ranges.push_back({{r.start_line, r.start_character}, {r.end_line, r.end_character}});
    if (out.empty() || group.entity.file != uri_file) {
      uri_file = group.entity.file;
      uri_text = std::string(paths::parse_uri(group.entity.file, fallback).buffer());
    }
    out.push_back(Call{build_item(group.entity, uri_text, lines_of_file(group.entity.file), encoding), std::move(ranges)});
  }
  co_return out;
}

}  // namespace

rt::Task<jsonrpc::RequestResult> prepare_call_hierarchy_request(std::shared_ptr<ServerHandle> handle,
                                                                const OrderingSlot* slot, boost::json::value params) {
  ServerState& state = *handle->state;
  co_await server::await_prior_notifications(slot, state.notification_ordering);
  state.stamp_activity();
  auto decoded = navigation::decode_params<protocol::TextDocumentPositionParams>(params, "CallHierarchyPrepareParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const protocol::Position position = std::get<0>(decoded).position;
  const std::string uri = navigation::canonical_uri_text(std::get<0>(decoded).text_document.uri);
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  const std::string path = paths::root_relative_text(uri, root);

  auto query = navigation::symbol_at_position(*handle, uri, position.line, position.character, path);
  const auto symbol = co_await std::move(query);
  std::vector<ach::CallHierarchyEntity> entities;
  if (symbol && ach::is_callable_type(symbol->type_name)) {
    // The cursor on a use: every definition of that name; the definition path is not tried.
    std::shared_lock lock(state.workspace_info_mutex);
    entities = ach::callable_definitions_named(state.workspace_info.type_index.get(), symbol->type_name, symbol->name);
  } else {
    // The cursor on a definition's name: the column in characters on the request's line.
    auto reading = navigation::read_document(*handle, uri);
    const auto document = co_await std::move(reading);
    std::uint32_t column = position.character;
    if (document && document->text) {
      const auto lines =
          lines::DocumentLines::create(*document->text, navigation::negotiated_position_encoding(state), document->source);
      column = lines.char_column(position.line, position.character);
    }
    column = std::min<std::uint32_t>(column, 65535);
    std::shared_lock lock(state.workspace_info_mutex);
    entities = ach::definitions_at_cursor(state.workspace_info.type_index.get(), uri, position.line, column);
  }
  if (entities.empty()) co_return boost::json::value(nullptr);

  std::vector<std::string> files;
  files.reserve(entities.size());
  for (const auto& entity : entities) files.push_back(entity.file);
  auto reading = navigation::read_text_snapshots(*handle, std::move(files));
  auto read = co_await std::move(reading);
  if (auto* error = std::get_if<navigation::NavigationError>(&read)) co_return navigation::to_response(*error);
  const std::string encoding = navigation::negotiated_position_encoding(state);
  const LineIndex lines = navigation::build_line_indexes(std::get<navigation::NavigationSnapshot>(read), encoding);
  const boost::urls::url fallback = fallback_uri(uri);
  boost::json::array items;
  items.reserve(entities.size());
  for (const auto& entity : entities) {
    items.push_back(boost::json::value_from(build_item(entity, std::string(paths::parse_uri(entity.file, fallback).buffer()),
                                                      lines_of(lines, entity.file), encoding)));
  }
  co_return boost::json::value(std::move(items));
}

rt::Task<jsonrpc::RequestResult> incoming_calls_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params) {
  ServerState& state = *handle->state;
  co_await server::await_prior_notifications(slot, state.notification_ordering);
  state.stamp_activity();
  auto decoded = navigation::decode_params<protocol::CallHierarchyCallsParams>(params, "CallHierarchyIncomingCallsParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto& p = std::get<0>(decoded);
  const auto entity = resolve_calls_item(state, p);
  if (!entity) co_return boost::json::value(nullptr);

  const auto uses = navigation::entity_places(state, entity->type_name, entity->name).uses;
  std::vector<ach::CallRecord> records;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    records = ach::incoming_call_records(state.workspace_info.type_index.get(), uses);
  }
  auto grouping = call_groups<protocol::CallHierarchyIncomingCall>(*handle, *entity, std::move(records),
                                                                   SiteText::CallerFile, fallback_uri(p.uri.value_or("")));
  auto groups = co_await std::move(grouping);
  if (auto* error = std::get_if<navigation::NavigationError>(&groups)) co_return navigation::to_response(*error);
  co_return jsonrpc::EncodedResult{protocol::incoming_calls_json(std::get<0>(groups))};
}

rt::Task<jsonrpc::RequestResult> outgoing_calls_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params) {
  ServerState& state = *handle->state;
  co_await server::await_prior_notifications(slot, state.notification_ordering);
  state.stamp_activity();
  auto decoded = navigation::decode_params<protocol::CallHierarchyCallsParams>(params, "CallHierarchyOutgoingCallsParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto& p = std::get<0>(decoded);
  const auto entity = resolve_calls_item(state, p);
  if (!entity) co_return boost::json::value(nullptr);

  const auto references = file_references(state, entity->file);
  std::vector<ach::CallRecord> records;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    records = ach::outgoing_call_records(state.workspace_info.type_index.get(), *entity, references);
  }
  auto grouping = call_groups<protocol::CallHierarchyOutgoingCall>(*handle, *entity, std::move(records),
                                                                   SiteText::ItemFile, fallback_uri(p.uri.value_or("")));
  auto groups = co_await std::move(grouping);
  if (auto* error = std::get_if<navigation::NavigationError>(&groups)) co_return navigation::to_response(*error);
  co_return jsonrpc::EncodedResult{protocol::outgoing_calls_json(std::get<0>(groups))};
}

}  // namespace qelvok::lsp::call_hierarchy
