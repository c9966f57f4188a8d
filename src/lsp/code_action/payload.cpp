/*
 * Converts in both directions: a validation finding becomes a diagnostic whose `data` carries the
 * quick fix, and `data` returned by the editor becomes a FixPayload again. The writers and
 * read_fix_payload share the member names, so a renamed member has to change on both sides.
 * auto_fix_edits_of and create_loc_key_fixes are filters on top of read_fix_payload, and
 * to_text_edit is the last step towards the editor. Lines inside a payload count from 1, and
 * lsp_line makes the shift to LSP's count from 0.
 */
#include "lsp/code_action/payload.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "lsp/pipeline/diagnostic_conversion.hpp"

namespace qelvok::lsp::code_action::payload {

namespace json = boost::json;

namespace {

std::uint32_t lsp_line(std::uint32_t line) { return line == 0 ? 0 : line - 1; }

// Members are added in alphabetical order because a Boost.JSON object keeps the order of
// insertion; a new member belongs in its sorted place.
json::object edit_object(const validation::QuickFixEdit& edit) {
  json::object o;
  o.reserve(5);
  o.emplace("endCol", edit.end_col);
  o.emplace("endLine", edit.end_line);
  o.emplace("replacement", edit.replacement);
  o.emplace("startCol", edit.start_col);
  o.emplace("startLine", edit.start_line);
  return o;
}

json::object fix_object(const validation::QuickFix& fix) {
  json::object o;
  o.reserve(5);
  // Optional members are left out when they do not apply, rather than written as null or false.
  if (fix.create_key) o.emplace("createLocKey", *fix.create_key);
  json::array edits;
  edits.reserve(fix.edits.size());
  for (const auto& edit : fix.edits) edits.emplace_back(edit_object(edit));
  o.emplace("edits", std::move(edits));
  if (fix.cursor_only) o.emplace("cursorOnly", true);
  if (fix.suggestion) o.emplace("suggestion", true);
  o.emplace("title", fix.title);
  return o;
}

// A non-negative integer member, or none.
// A non-negative integer member no larger than `max`. A wider number is refused rather than cut
// to its low bits: a cut position would name another place in the document and the fix would
// edit the wrong text.
std::optional<std::uint64_t> unsigned_member(const json::object& o, std::string_view key, std::uint64_t max) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  std::optional<std::uint64_t> n;
  // Boost.JSON has two integer kinds: its parser gives signed values for numbers that fit, while a
  // value built from an unsigned integer is unsigned. Both must be accepted. A floating-point
  // number matches neither and is refused, even 3.0.
  if (v->is_uint64()) n = v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) n = static_cast<std::uint64_t>(v->get_int64());
  // With a limit of 65535, the value 65536 is refused; cut to 16 bits it would have become 0.
  if (!n || *n > max) return std::nullopt;
  return n;
}

}  // namespace

protocol::Diagnostic to_lsp_diagnostic(const validation::ValidationDiagnostic& finding,
                                       const lines::DocumentLines& lines) {
  // LSP severities start at 1, so an enumerator with the value 0 is published as 1.
  auto diagnostic = validate::make_diagnostic(lsp_line(finding.start.line), finding.start.column, lines,
                                              static_cast<std::uint32_t>(finding.severity) + 1,
                                              validate::kSource, finding.code, finding.message);
  const bool has_lines = !lines.lines.empty();
  if (finding.end && has_lines) {
    // Replaces the end chosen by make_diagnostic. The start already set is passed along as the
    // reference point for the trimmed end.
    diagnostic.range.end =
        lines::trimmed_range_end(lines, lsp_line(finding.end->line), finding.end->column, diagnostic.range.start);
  }
  // A related location needs a URI, so notes are dropped when the finding has no file or its file
  // text does not parse as one.
  if (!finding.related.empty() && finding.file && boost::urls::parse_uri(*finding.file)) {
    std::vector<protocol::DiagnosticRelatedInformation> related;
    related.reserve(finding.related.size());
    for (const auto& note : finding.related) {
      const auto line = lsp_line(note.start.line);
      const protocol::Position start{line, lines.to_position_units(line, note.start.column)};
      // Without any lines there is nothing to trim against, so the end is derived from the start
      // position instead.
      const auto end = has_lines ? lines::trimmed_range_end(lines, lsp_line(note.end.line), note.end.column, start)
                                 : lines::line_end_position(lines, start.line, start.character);
      related.push_back({protocol::Location{*finding.file, protocol::Range{start, end}}, note.message});
    }
    diagnostic.related_information = std::move(related);
  }
  if (finding.fix || finding.start.line == 0) {
    json::object data;
    if (finding.start.line == 0) data.emplace("baselineLine", 0);
    if (finding.fix) data.emplace("qelvokFix", fix_object(*finding.fix));
    diagnostic.data = json::value(std::move(data));
  }
  return diagnostic;
}

// Reads all or nothing: the payload is returned only after its required members have passed.
// `data` has been through the editor, so each type is checked before the value is used.
std::optional<FixPayload> read_fix_payload(const json::value& data) {
  const auto* object = data.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* fix_value = object->if_contains("qelvokFix");
  if (fix_value == nullptr || !fix_value->is_object()) return std::nullopt;
  const auto& fix = fix_value->get_object();
  const auto* title = fix.if_contains("title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  const auto* edits = fix.if_contains("edits");
  if (edits == nullptr || !edits->is_array()) return std::nullopt;
  FixPayload payload;
  payload.title = std::string(title->get_string());
  payload.edits.reserve(edits->get_array().size());
  for (const auto& element : edits->get_array()) {
    const auto* edit = element.if_object();
    // One unreadable edit refuses the whole fix, since applying the remaining edits alone would
    // leave the change half done.
    if (edit == nullptr) return std::nullopt;
    const auto start_line = unsigned_member(*edit, "startLine", 0xFFFFFFFFu);
    // The limits match the casts below: 32 bits for lines and 16 for columns, so those casts
    // cannot lose a bit.
    const auto start_col = unsigned_member(*edit, "startCol", 0xFFFFu);
    const auto end_line = unsigned_member(*edit, "endLine", 0xFFFFFFFFu);
    const auto end_col = unsigned_member(*edit, "endCol", 0xFFFFu);
    const auto* replacement = edit->if_contains("replacement");
    if (!start_line || !start_col || !end_line || !end_col || replacement == nullptr || !replacement->is_string()) {
      return std::nullopt;
    }
    payload.edits.push_back(FixEdit{static_cast<std::uint32_t>(*start_line), static_cast<std::uint16_t>(*start_col),
                                    static_cast<std::uint32_t>(*end_line), static_cast<std::uint16_t>(*end_col),
                                    std::string(replacement->get_string())});
  }
  if (const auto* key = fix.if_contains("createLocKey"); key != nullptr && key->is_string()) {
    payload.create_loc_key = std::string(key->get_string());
  }
  // An absent flag leaves the field at its default, and an explicit false is accepted although the
  // writer here never produces it.
  if (const auto* suggestion = fix.if_contains("suggestion")) {
    if (!suggestion->is_bool()) return std::nullopt;
    payload.suggestion = suggestion->get_bool();
  }
  if (const auto* cursor_only = fix.if_contains("cursorOnly")) {
    if (!cursor_only->is_bool()) return std::nullopt;
    payload.cursor_only = cursor_only->get_bool();
  }
  return payload;
}

std::vector<std::pair<std::string, FixEdit>> auto_fix_edits_of(const protocol::Diagnostic& diagnostic) {
  std::vector<std::pair<std::string, FixEdit>> out;
  // Each pair needs the code as its first half, so a diagnostic without one contributes nothing,
  // even if its fix is readable.
  if (!diagnostic.data || !diagnostic.code) return out;
  auto payload = read_fix_payload(*diagnostic.data);
  if (!payload || !payload->fix_all_applies()) return out;
  out.reserve(payload->edits.size());
  // Three edits give three pairs with the same code. The code is copied each time, while the edits
  // are moved out of the local payload.
  for (auto& edit : payload->edits) out.emplace_back(*diagnostic.code, std::move(edit));
  return out;
}

std::vector<CreateLocKeyFix> create_loc_key_fixes(const std::vector<protocol::Diagnostic>& diagnostics) {
  std::vector<CreateLocKeyFix> out;
  for (const auto& diagnostic : diagnostics) {
    if (!diagnostic.data) continue;
    auto payload = read_fix_payload(*diagnostic.data);
    if (!payload || !payload->create_loc_key) continue;
    // The stored pointer refers to an element of the caller's vector, so that vector must outlive
    // the result and must not be resized meanwhile.
    out.push_back(CreateLocKeyFix{std::move(payload->title), &diagnostic, std::move(*payload->create_loc_key)});
  }
  return out;
}

namespace {

template <class Lines>
protocol::TextEdit text_edit_on(const FixEdit& edit, const Lines& lines) {
  const auto start_line = lsp_line(edit.start_line);
  const auto end_line = lsp_line(edit.end_line);
  return protocol::TextEdit{lines.to_range(start_line, edit.start_col, end_line, edit.end_col), edit.replacement};
}

}  // namespace

protocol::TextEdit to_text_edit(const FixEdit& edit, const lines::DocumentLines& lines) {
  return text_edit_on(edit, lines);
}

protocol::TextEdit to_text_edit(const FixEdit& edit, const lines::LineStartsView& lines) {
  return text_edit_on(edit, lines);
}

}  // namespace qelvok::lsp::code_action::payload
