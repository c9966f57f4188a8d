#include "lsp/code_action/code_action.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <span>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "analysis/code_action/action_filters.hpp"
#include "analysis/code_action/fix_plan.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/code_action/create_loc_key.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/sorted_json.hpp"
#include "support/position_units.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::code_action {

namespace json = boost::json;
using analysis::code_action::FixCandidate;
using analysis::code_action::FixPayload;
namespace i18n = support::i18n;

namespace {

// Appends JSON texts: strings as the serialiser escapes them, unsigned numbers in decimal.
void append_json_string(std::string& out, std::string_view text) { out += json::serialize(text); }

void append_number(std::string& out, std::uint32_t n) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_position(std::string& out, const protocol::Position& p) {
  out += R"({"character":)";
  append_number(out, p.character);
  out += R"(,"line":)";
  append_number(out, p.line);
  out += '}';
}

// {"changes":{uri:[text edits]}} with each edit {"newText", "range": {"end", "start"}}.
void append_changes_edit(std::string& out, std::string_view uri, std::span<const FixEdit> edits,
                         const lines::LineStartsView& lines) {
  out += R"({"changes":{)";
  append_json_string(out, uri);
  out += ":[";
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const auto edit = payload::to_text_edit(edits[i], lines);
    if (i > 0) out += ',';
    out += R"({"newText":)";
    append_json_string(out, edit.new_text);
    out += R"(,"range":{"end":)";
    append_position(out, edit.range.end);
    out += R"(,"start":)";
    append_position(out, edit.range.start);
    out += "}}";
  }
  out += "]}}";
}

// The answer's array of actions, each written whole as it comes.
class ActionList {
 public:
  explicit ActionList(const std::vector<protocol::ContextDiagnostic>& diagnostics)
      : diagnostics_(diagnostics), texts_(diagnostics.size()) {}

  // Starts the next action: the text to write its members into, from its opening brace.
  std::string& next() {
    out_ += out_.empty() ? "[{" : ",{";
    return out_;
  }
  // A whole action given as a value.
  void add_value(const json::value& action) {
    out_ += out_.empty() ? "[" : ",";
    protocol::append_sorted_json(out_, action);
  }
  // "diagnostics":[...] with the diagnostics at `indices`, each one written out once.
  void append_diagnostics(std::span<const std::size_t> indices) {
    out_ += R"("diagnostics":[)";
    for (std::size_t k = 0; k < indices.size(); ++k) {
      if (k > 0) out_ += ',';
      out_ += text_of(indices[k]);
    }
    out_ += ']';
  }
  std::string finish() && {
    if (out_.empty()) return "null";
    out_ += ']';
    return std::move(out_);
  }

 private:
  const std::string& text_of(std::size_t i) {
    auto& text = texts_[i];
    if (!text) protocol::append_sorted_json(text.emplace(), diagnostics_[i].raw);
    return *text;
  }

  const std::vector<protocol::ContextDiagnostic>& diagnostics_;
  std::vector<std::optional<std::string>> texts_;
  std::string out_;
};

// ,"kind":kind,"title":title} closing an action.
void close_action(std::string& out, std::string_view kind, std::string_view title) {
  out += R"(,"kind":)";
  append_json_string(out, kind);
  out += R"(,"title":)";
  append_json_string(out, title);
  out += '}';
}

// The fix's edits as applied alone (removals take their blanks and line breaks); none when a
// removal would join the text around it.
std::optional<std::vector<FixEdit>> edits_alone(std::string_view text, const FixPayload& fix,
                                                const lines::LineStartsView& lines) {
  std::vector<FixCandidate> candidates;
  candidates.reserve(fix.edits.size());
  for (const auto& edit : fix.edits) candidates.push_back(FixCandidate{0, edit});
  auto plan = analysis::code_action::plan_fixes(text, lines.starts(), candidates,
                                                analysis::code_action::Attendance::Cursor);
  if (plan.withheld != 0) return std::nullopt;
  // Edits that overlap one another are the editor's to refuse, as given.
  if (plan.accepted.size() != fix.edits.size()) return fix.edits;
  return std::move(plan.edits);
}

// One action per distinct fix: diagnostics that offer the same fix (the branches of one `if`
// chain) share it.
void append_quick_fixes(ActionList& list, std::string_view uri, std::string_view text,
                        const std::vector<std::optional<FixPayload>>& fixes, const lines::LineStartsView& lines) {
  std::vector<bool> listed(fixes.size(), false);
  std::vector<std::size_t> sharing;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const auto& fix = fixes[i];
    if (listed[i] || !fix || fix->edits.empty()) continue;
    sharing.assign(1, i);
    for (std::size_t j = i + 1; j < fixes.size(); ++j) {
      if (!listed[j] && fixes[j] && fixes[j]->title == fix->title && fixes[j]->edits == fix->edits) {
        sharing.push_back(j);
        listed[j] = true;
      }
    }
    const auto edits = edits_alone(text, *fix, lines);
    if (!edits) continue;
    auto& out = list.next();
    list.append_diagnostics(sharing);
    out += R"(,"edit":)";
    append_changes_edit(out, uri, *edits, lines);
    close_action(out, "quickfix", fix->title);
  }
}

void append_ignore_code_actions(ActionList& list, const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                const std::vector<std::string>& ignored, const std::optional<std::string>& folder_uri) {
  if (!folder_uri) return;
  std::vector<std::optional<std::string>> codes;
  codes.reserve(diagnostics.size());
  for (const auto& diagnostic : diagnostics) codes.push_back(diagnostic.code);
  std::vector<std::size_t> listed;
  for (const auto first : analysis::code_action::ignore_code_firsts(codes, ignored)) {
    const std::string& code = *codes[first];
    const auto title = i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionIgnoreCode), {code});
    listed.clear();
    for (std::size_t i = first; i < codes.size(); ++i) {
      if (codes[i] == code) listed.push_back(i);
    }
    auto& out = list.next();
    out += R"("command":{"arguments":[)";
    append_json_string(out, *folder_uri);
    out += ',';
    append_json_string(out, code);
    out += R"(],"command":"qelvok.ignoreDiagnosticCode","title":)";
    append_json_string(out, title);
    out += "},";
    list.append_diagnostics(listed);
    close_action(out, "quickfix", title);
  }
}

void append_fix_all(ActionList& list, std::string_view uri, std::string_view text,
                    std::vector<std::optional<FixPayload>>& fixes, const lines::LineStartsView& lines) {
  std::vector<FixCandidate> candidates;
  std::vector<std::size_t> contributors;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    auto& fix = fixes[i];
    // A guess, or a removal that takes other findings' text with it, stays the quick fix of its
    // own diagnostic.
    if (!fix || fix->edits.empty() || !fix->fix_all_applies()) continue;
    contributors.push_back(i);
    for (auto& edit : fix->edits) candidates.push_back(FixCandidate{static_cast<std::uint32_t>(i), std::move(edit)});
  }
  if (candidates.empty()) return;
  const auto plan = analysis::code_action::plan_fixes(text, lines.starts(), candidates);
  if (plan.accepted.empty()) return;
  std::vector<std::size_t> listed;
  for (const auto i : contributors) {
    if (!plan.fix_dropped[i]) listed.push_back(i);
  }
  const std::vector<FixEdit>& accepted = plan.edits;
  auto& out = list.next();
  list.append_diagnostics(listed);
  out += R"(,"edit":)";
  append_changes_edit(out, uri, accepted, lines);
  close_action(out, "source.fixAll",
               i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionFixAll), {std::to_string(accepted.size())}));
}

}  // namespace

std::string code_action_answer(const AnswerInputs& in, const std::vector<protocol::ContextDiagnostic>& diagnostics,
                               const std::vector<json::value>& created) {
  // Every fix payload is read once, for the quick fixes and the fix-all.
  std::vector<std::optional<FixPayload>> fixes(diagnostics.size());
  if (in.quick_fixes || in.fix_all) {
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
      if (const auto* data = diagnostics[i].data()) fixes[i] = payload::read_fix_payload(*data);
    }
  }
  ActionList list(diagnostics);
  if (in.quick_fixes) {
    append_quick_fixes(list, in.uri, in.text, fixes, *in.lines);
    for (const auto& action : created) list.add_value(action);
    append_ignore_code_actions(list, diagnostics, in.ignored, in.folder_uri);
  }
  if (in.fix_all) append_fix_all(list, in.uri, in.text, fixes, *in.lines);
  return std::move(list).finish();
}

rt::Task<jsonrpc::RequestResult> handle_code_action(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    json::value params) {
  // The request gate and the activity stamp come first: editor work counts even when its
  // parameters cannot be read.
  auto& state = *handle->state;
  co_await server::await_prior_notifications(slot, state.notification_ordering);
  state.stamp_activity();
  protocol::CodeActionParams request;
  try {
    request = protocol::read_code_action_params(std::move(params));
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("CodeActionParams", e);
  }
  state.code_action_counter.fetch_add(1, std::memory_order_relaxed);

  std::string uri = request.uri;
  if (auto parsed = boost::urls::parse_uri_reference(uri)) {
    if (auto canonical = paths::canonical_file_uri(*parsed)) uri = std::string(canonical->buffer());
  }
  auto text = co_await navigation::document_text(*handle, uri);
  if (!text || !*text) co_return json::value(nullptr);
  std::string encoding;
  {
    std::shared_lock lock(state.settings_mutex);
    encoding = state.settings.position_encoding;
  }
  if (encoding.empty()) encoding = "utf-16";

  // The store's line starts of the open text serve every position of the answer (a text read
  // from disk gets its own, and is counted as the editor shows a file: without a byte-order mark);
  // no line is split until an edit names it.
  SharedLineStarts starts;
  auto source = support::paths::TextSource::Disk;
  {
    std::lock_guard lock(state.document_store_mutex);
    starts = state.document_store.cached_line_starts(uri, *text);
    if (state.document_store.open_document_text(uri)) source = support::paths::TextSource::Editor;
  }
  if (!starts) starts = build_line_starts(**text);
  const lines::LineStartsView doc_lines(**text, *starts, encoding, source);

  AnswerInputs in;
  in.uri = uri;
  in.text = **text;
  in.lines = &doc_lines;
  in.quick_fixes = analysis::code_action::kind_requested(request.only, "quickfix");
  in.fix_all = analysis::code_action::kind_requested(request.only, "source.fixAll");
  std::vector<json::value> created;
  if (in.quick_fixes) {
    // Only a payload naming a localisation key can give one of these actions.
    const bool names_key = std::any_of(request.diagnostics.begin(), request.diagnostics.end(), [](const auto& d) {
      const auto* data = d.data();
      const auto fix = data != nullptr ? payload::read_fix_payload(*data) : std::nullopt;
      return fix && fix->create_loc_key;
    });
    if (names_key) created = co_await create_loc_key::create_loc_key_actions(handle, request.diagnostics, uri, encoding);
    std::shared_lock lock(state.settings_mutex);
    in.ignored = state.settings.ignored_error_codes;
    if (!state.settings.roots.workspace_folders.empty()) {
      in.folder_uri = paths::path_text_to_file_url_text(state.settings.roots.workspace_folders.front().string(),
                                                        paths::kNativeStyle);
    }
  }
  co_return jsonrpc::EncodedResult{code_action_answer(in, request.diagnostics, created)};
}

}  // namespace qelvok::lsp::code_action
