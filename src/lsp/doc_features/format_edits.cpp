#include "lsp/doc_features/format_edits.hpp"

#include <boost/json.hpp>

#include <algorithm>

#include "jsonrpc/json_text.hpp"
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

// The length in position units of the text's last line, `last` (0-based), as the editor counts
// it: a first line that holds a hidden byte-order mark counts from after it.
std::uint32_t last_line_units(std::string_view line, std::uint32_t last, bool mark, std::string_view encoding) {
  const std::uint32_t units = line_units(line, encoding);
  return last == 0 && mark ? support::paths::units_after_mark(units) : units;
}

// The new text of a whole-document edit of a file read from disk that has a byte-order mark: the
// formatter puts the mark back in front, but the text the editor replaces is shown without it (the
// editor keeps the mark when it saves), so the edit brings none of its own. An open document's
// text holds its mark, and the edit that replaces all of it keeps the mark the formatter wrote.
void drop_mark(std::string& new_text, bool mark) {
  if (mark && support::paths::begins_with_byte_order_mark(new_text)) new_text.erase(0, support::paths::kByteOrderMark.size());
}

}  // namespace

protocol::TextEdit to_lsp_edit(const parser::FormatEdit& edit, const lines::DocumentLines& lines) {
  protocol::TextEdit out;
  // A whole-document edit starts at the very start, before any carriage return there.
  const bool whole = edit.end == parser::Position{0, 0} && edit.start == parser::Position{1, 0};
  out.range.start = whole ? protocol::Position{0, 0} : convert(edit.start, lines);
  if (edit.end.line != 0 || edit.end.column != 0) {
    // An end lies right after the replaced text's last character, before any carriage return there.
    out.range.end =
        lines.to_range(zero_based(edit.start.line), edit.start.column, zero_based(edit.end.line), edit.end.column).end;
  } else if (lines.ends_with_newline) {
    out.range.end = {static_cast<std::uint32_t>(lines.lines.size()), 0};
  } else if (!lines.lines.empty()) {
    const auto last = static_cast<std::uint32_t>(lines.lines.size() - 1);
    out.range.end = {last, last_line_units(lines.lines.back(), last, lines.hidden_mark, lines.position_encoding)};
  }
  out.new_text = edit.new_text;
  if (whole) drop_mark(out.new_text, lines.hidden_mark);
  return out;
}

std::optional<std::vector<protocol::TextEdit>> to_lsp_edits(std::vector<parser::FormatEdit> edits,
                                                            std::string_view text, std::string_view encoding,
                                                            support::paths::TextSource source) {
  if (edits.empty()) return std::nullopt;
  if (edits.size() == 1 && edits.front().start == parser::Position{1, 0} && edits.front().end == parser::Position{0, 0}) {
    // The whole document: only where the text ends is needed, not its lines.
    protocol::TextEdit whole;
    whole.new_text = std::move(edits.front().new_text);
    const bool mark = support::paths::hides_byte_order_mark(text, source);
    if (!text.empty()) {
      const auto feeds = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
      if (text.back() == '\n') {
        whole.range.end = {feeds, 0};
      } else {
        const std::size_t last = text.rfind('\n');
        whole.range.end = {feeds, last_line_units(text.substr(last == std::string_view::npos ? 0 : last + 1), feeds,
                                                  mark, encoding)};
      }
    }
    drop_mark(whole.new_text, mark);
    return std::vector<protocol::TextEdit>{std::move(whole)};
  }
  const auto lines = lines::DocumentLines::create(text, encoding, source);
  std::vector<protocol::TextEdit> out;
  out.reserve(edits.size());
  for (auto& edit : edits) {
    std::string new_text = std::move(edit.new_text);
    const bool whole = edit.end == parser::Position{0, 0} && edit.start == parser::Position{1, 0};
    out.push_back(to_lsp_edit(edit, lines));
    if (whole) drop_mark(new_text, lines.hidden_mark);
    out.back().new_text = std::move(new_text);
  }
  return out;
}

namespace {

void append_position(std::string& out, const protocol::Position& at) {
  out += R"({"line":)";
  jsonrpc::append_json_number(out, at.line);
  out += R"(,"character":)";
  jsonrpc::append_json_number(out, at.character);
  out += '}';
}

}  // namespace

std::string text_edits_json(const std::vector<protocol::TextEdit>& edits) {
  std::size_t size = 2;
  for (const auto& edit : edits) size += edit.new_text.size() + edit.new_text.size() / 8 + 128;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"range":{"start":)";
    append_position(out, edits[i].range.start);
    out += R"(,"end":)";
    append_position(out, edits[i].range.end);
    out += R"(},"newText":)";
    jsonrpc::append_json_string(out, edits[i].new_text);
    out += '}';
  }
  out += ']';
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

json::value apply_edit_params(protocol::WorkspaceEdit edit) {
  return json::object{{"edit", json::value_from(edit)}};
}

}  // namespace qelvok::lsp::format
