/*
 * Turns validation findings and parse errors into diagnostic JSON objects and filters finished
 * lists by inline ignores. Both builders get their ranges from range_at, which uses a LineTable to
 * turn character columns into position units of the line. Input lines count from 1 and output
 * lines from 0, so the ignore filter, which reads lines back out of the JSON, adds the 1 again.
 */
#include "lsp/finding_json.hpp"

#include <algorithm>
#include <string>

#include <boost/json/value.hpp>

#include "support/position_units.hpp"

namespace qelvok::lsp::validate {
namespace json = boost::json;

namespace {

constexpr std::size_t kMaxListed = 100;

json::object position(std::uint32_t line, std::uint32_t character) {
  return json::object{{"line", line}, {"character", character}};
}

json::object range_at(const LineTable& lines, parser::Position start, std::optional<parser::Position> end) {
  const std::uint32_t line = start.line == 0 ? 0 : start.line - 1;
  const std::uint32_t column = lines.units(line, start.column);
  json::object range;
  range["start"] = position(line, column);
  if (end) {
    const std::uint32_t end_line = end->line == 0 ? 0 : end->line - 1;
    range["end"] = position(end_line, lines.units(end_line, end->column));
  } else if (lines.has_line(line)) {
    // Without a given end the range runs to the line's end but is at least one unit wide: on a
    // 10-unit line, column 4 gives 4 to 10 and column 10 gives 10 to 11.
    range["end"] = position(line, std::max(column + 1, lines.line_units(line)));
  } else {
    range["end"] = position(line, column + 1);
  }
  return range;
}

json::object plain_diagnostic(json::object range, int severity, std::string_view message) {
  json::object out;
  out["range"] = std::move(range);
  out["severity"] = severity;
  out["source"] = "qelvok";
  out["message"] = message;
  return out;
}

}  // namespace

// Text and encoding are held as views, so both must outlive the table.
LineTable::LineTable(std::string_view text, std::string_view encoding)
    : text_(text), encoding_(encoding), starts_(build_line_starts(text)) {}

std::string_view LineTable::line(std::uint32_t line) const {
  if (!has_line(line)) return {};
  const std::size_t begin = (*starts_)[line];
  std::size_t end = line + 1 < starts_->size() ? (*starts_)[line + 1] - 1 : text_.size();
  // The line feed is already cut off by the -1 above. A carriage return goes only when another
  // line follows; at the end of the last line it belongs to the text.
  if (end > begin && text_[end - 1] == '\r' && line + 1 < starts_->size()) --end;
  return text_.substr(begin, end - begin);
}

std::uint32_t LineTable::units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  return support::paths::chars_to_position_units(this->line(line), column, encoding_);
}

std::uint32_t LineTable::line_units(std::uint32_t line) const {
  // The largest column stands for "the whole line", so the conversion has to stop at the line's
  // end.
  return support::paths::chars_to_position_units(this->line(line), UINT32_MAX, encoding_);
}

json::object finding_diagnostic(const validation::ValidationDiagnostic& finding, const LineTable& lines) {
  json::object out =
      plain_diagnostic(range_at(lines, finding.start, finding.end), static_cast<int>(finding.severity) + 1, finding.message);
  if (finding.code) out["code"] = *finding.code;
  if (!finding.related.empty()) {
    json::array related;
    for (const auto& note : finding.related) {
      json::object location;
      location["range"] = range_at(lines, note.start, note.end);
      json::object item;
      item["location"] = std::move(location);
      item["message"] = note.message;
      related.push_back(std::move(item));
    }
    out["relatedInformation"] = std::move(related);
  }
  if (finding.fix) {
    json::array edits;
    // Edits keep the finding's own line and column numbers; unlike the ranges, they are not
    // converted to position units.
    for (const auto& edit : finding.fix->edits) {
      edits.push_back(json::object{{"startLine", edit.start_line},
                                   {"startColumn", edit.start_col},
                                   {"endLine", edit.end_line},
                                   {"endColumn", edit.end_col},
                                   {"replacement", edit.replacement}});
    }
    json::object fix{{"title", finding.fix->title}, {"edits", std::move(edits)}};
    if (finding.fix->create_key) fix["createLocKey"] = *finding.fix->create_key;
    // Both branches store baselineLine as the finding gave it, so it is not the 0-based line of
    // the range.
    out["data"] = json::object{{"qelvokFix", std::move(fix)}, {"baselineLine", finding.start.line}};
  } else {
    out["data"] = json::object{{"baselineLine", finding.start.line}};
  }
  return out;
}

// With 130 errors the result has 101 entries: the first 100, then one that reports 30 more.
json::array parse_error_list(std::span<const parser::ParseError> errors, const LineTable& lines) {
  json::array out;
  const std::size_t listed = std::min(errors.size(), kMaxListed);
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& error = errors[i];
    out.push_back(plain_diagnostic(range_at(lines, parser::Position{error.line, error.column}, std::nullopt), 1,
                                   error.message));
  }
  if (errors.size() > kMaxListed) {
    json::object range{{"start", position(0, 0)}, {"end", position(0, 0)}};
    out.push_back(plain_diagnostic(std::move(range), 3,
                                   "... " + std::to_string(errors.size() - kMaxListed) + " additional errors truncated"));
  }
  return out;
}

// Survivors are moved into a new array in their old order, which then replaces the list. Each
// entry must be an object, and one with a string code must have a start line.
void apply_inline_ignores(json::array& diagnostics, const validation::inline_ignore::InlineIgnores& ignores) {
  if (ignores.empty()) return;
  json::array kept;
  kept.reserve(diagnostics.size());
  for (auto& value : diagnostics) {
    const json::object& diagnostic = value.as_object();
    const json::value* code = diagnostic.if_contains("code");
    if (code != nullptr && code->is_string()) {
      const json::value& line = diagnostic.at("range").at("start").at("line");
      const std::uint64_t zero_based = line.is_int64() ? static_cast<std::uint64_t>(line.as_int64()) : line.to_number<std::uint64_t>();
      const std::uint32_t one_based = zero_based >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(zero_based + 1);
      if (validation::inline_ignore::is_ignored(ignores, one_based, code->as_string())) continue;
    }
    kept.push_back(std::move(value));
  }
  diagnostics = std::move(kept);
}

}  // namespace qelvok::lsp::validate
