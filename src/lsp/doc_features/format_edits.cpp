#include "lsp/doc_features/format_edits.hpp"

#include <boost/json.hpp>

#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::format {

namespace json = boost::json;

namespace {

std::uint32_t zero_based(std::uint32_t line) { return line == 0 ? 0 : line - 1; }

// The line's length in position units.
std::uint32_t line_units(std::string_view line, std::string_view encoding) {
  return support::paths::chars_to_position_units(line, static_cast<std::uint32_t>(line.size()), encoding);
}

protocol::Position convert(const parser::Position& at, const lines::DocumentLines& lines) {
  const auto line = zero_based(at.line);
  return {line, lines.to_position_units(line, at.column)};
}

}  // namespace

protocol::TextEdit to_lsp_edit(const parser::FormatEdit& edit, const lines::DocumentLines& lines) {
  protocol::TextEdit out;
  out.range.start = convert(edit.start, lines);
  if (edit.end.line != 0 || edit.end.column != 0) {
    out.range.end = convert(edit.end, lines);
  } else if (lines.ends_with_newline) {
    out.range.end = {static_cast<std::uint32_t>(lines.lines.size()), 0};
  } else if (!lines.lines.empty()) {
    const auto last = static_cast<std::uint32_t>(lines.lines.size() - 1);
    out.range.end = {last, line_units(lines.lines.back(), lines.position_encoding)};
  }
  out.new_text = edit.new_text;
  return out;
}

std::optional<std::vector<protocol::TextEdit>> to_lsp_edits(const std::vector<parser::FormatEdit>& edits,
                                                            std::string_view text, std::string_view encoding) {
  if (edits.empty()) return std::nullopt;
  const auto lines = lines::DocumentLines::create(text, encoding);
  std::vector<protocol::TextEdit> out;
  out.reserve(edits.size());
  for (const auto& edit : edits) out.push_back(to_lsp_edit(edit, lines));
  return out;
}

void EditMap::insert(std::string uri, std::vector<protocol::TextEdit> edits) {
  if (const auto found = index_.find(uri); found != index_.end()) {
    entries_[found->second].second = std::move(edits);
    return;
  }
  index_.emplace(uri, entries_.size());
  entries_.emplace_back(std::move(uri), std::move(edits));
}

protocol::WorkspaceEdit build_workspace_edit(EditMap edits, const analysis::EditSnapshots& snapshots,
                                             bool document_changes) {
  protocol::WorkspaceEdit out;
  auto entries = std::move(edits).take();
  if (!document_changes) {
    out.changes = std::move(entries);
    return out;
  }
  out.document_changes.emplace();
  out.document_changes->reserve(entries.size());
  for (auto& [uri, list] : entries) {
    std::optional<std::int32_t> version;
    if (const auto found = snapshots.find(uri); found != snapshots.end()) version = found->second.version;
    out.document_changes->push_back(protocol::TextDocumentEdit{std::move(uri), version, std::move(list)});
  }
  return out;
}

rt::Task<ApplyEditResult> send_workspace_edit(jsonrpc::Client client, protocol::WorkspaceEdit edit) {
  json::object params{{"edit", json::value_from(edit)}};
  auto request = client.send_request("workspace/applyEdit", json::value(std::move(params)));
  auto answer = co_await std::move(request);
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&answer)) co_return std::move(*error);
  co_return json::value_to<protocol::ApplyWorkspaceEditResponse>(std::get<json::value>(answer));
}

}  // namespace qelvok::lsp::format
