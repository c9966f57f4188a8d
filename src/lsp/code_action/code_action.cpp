#include "lsp/code_action/code_action.hpp"

#include <mutex>
#include <shared_mutex>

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
#include "support/ui_texts.hpp"

namespace qelvok::lsp::code_action {

namespace json = boost::json;
using analysis::code_action::FixCandidate;
namespace i18n = support::i18n;

namespace {

json::value changes_edit(std::string_view uri, json::array edits) {
  json::object changes;
  changes[uri] = std::move(edits);
  return json::object{{"changes", std::move(changes)}};
}

json::array text_edits(const std::vector<FixEdit>& edits, const lines::DocumentLines& lines) {
  json::array out;
  out.reserve(edits.size());
  for (const auto& edit : edits) out.push_back(json::value_from(payload::to_text_edit(edit, lines)));
  return out;
}

}  // namespace

std::vector<json::value> quick_fix_actions(std::string_view uri, const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                           const lines::DocumentLines& lines) {
  std::vector<json::value> actions;
  for (const auto& diagnostic : diagnostics) {
    if (!diagnostic.data) continue;
    auto fix = payload::read_fix_payload(*diagnostic.data);
    if (!fix || fix->edits.empty()) continue;
    json::object action;
    action["title"] = fix->title;
    action["kind"] = "quickfix";
    action["diagnostics"] = json::array{diagnostic.raw};
    action["edit"] = changes_edit(uri, text_edits(fix->edits, lines));
    actions.push_back(std::move(action));
  }
  return actions;
}

std::vector<json::value> ignore_code_actions(const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                             const std::vector<std::string>& ignored,
                                             const std::optional<std::string>& folder_uri) {
  std::vector<json::value> actions;
  if (!folder_uri) return actions;
  std::vector<std::optional<std::string>> codes;
  codes.reserve(diagnostics.size());
  for (const auto& diagnostic : diagnostics) codes.push_back(diagnostic.code);
  for (const auto first : analysis::code_action::ignore_code_firsts(codes, ignored)) {
    const std::string& code = *codes[first];
    const auto title = i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionIgnoreCode), {code});
    json::array listed;
    for (const auto& diagnostic : diagnostics) {
      if (diagnostic.code == code) listed.push_back(diagnostic.raw);
    }
    json::object action;
    action["title"] = title;
    action["kind"] = "quickfix";
    action["diagnostics"] = std::move(listed);
    action["command"] = json::object{{"title", title},
                                     {"command", "qelvok.ignoreDiagnosticCode"},
                                     {"arguments", json::array{json::string(*folder_uri), json::string(code)}}};
    actions.push_back(std::move(action));
  }
  return actions;
}

std::optional<json::value> fix_all_action(std::string_view uri, const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                          std::string_view text, const lines::DocumentLines& lines) {
  std::vector<FixCandidate> candidates;
  std::vector<std::size_t> contributors;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (!diagnostics[i].data) continue;
    auto fix = payload::read_fix_payload(*diagnostics[i].data);
    if (!fix || fix->edits.empty()) continue;
    contributors.push_back(i);
    for (auto& edit : fix->edits) candidates.push_back(FixCandidate{static_cast<std::uint32_t>(i), std::move(edit)});
  }
  if (candidates.empty()) return std::nullopt;
  const auto plan = analysis::code_action::plan_fixes(text, candidates);
  json::array listed;
  for (const auto i : contributors) {
    if (!plan.fix_dropped[i]) listed.push_back(diagnostics[i].raw);
  }
  std::vector<FixEdit> accepted;
  accepted.reserve(plan.accepted.size());
  for (const auto i : plan.accepted) accepted.push_back(candidates[i].edit);
  json::object action;
  action["title"] = i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionFixAll),
                                            {std::to_string(accepted.size())});
  action["kind"] = "source.fixAll";
  action["diagnostics"] = std::move(listed);
  action["edit"] = changes_edit(uri, text_edits(accepted, lines));
  return json::value(std::move(action));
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
    request = json::value_to<protocol::CodeActionParams>(params);
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params(std::string("invalid CodeActionParams: ") + e.what());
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

  // One line table serves the quick fixes and the fix-all (a large document is split once).
  const auto doc_lines = lines::DocumentLines::create(**text, encoding);
  std::vector<json::value> actions;
  if (analysis::code_action::kind_requested(request.only, "quickfix")) {
    auto quick = quick_fix_actions(uri, request.diagnostics, doc_lines);
    actions.insert(actions.end(), std::make_move_iterator(quick.begin()), std::make_move_iterator(quick.end()));
    auto created = co_await create_loc_key::create_loc_key_actions(handle, request.diagnostics, uri, encoding);
    actions.insert(actions.end(), std::make_move_iterator(created.begin()), std::make_move_iterator(created.end()));
    std::vector<std::string> ignored;
    std::optional<std::string> folder_uri;
    {
      std::shared_lock lock(state.settings_mutex);
      ignored = state.settings.ignored_error_codes;
      if (!state.settings.roots.workspace_folders.empty()) {
        folder_uri = paths::path_text_to_file_url_text(state.settings.roots.workspace_folders.front().string(),
                                                       paths::kNativeStyle);
      }
    }
    auto ignore = ignore_code_actions(request.diagnostics, ignored, folder_uri);
    actions.insert(actions.end(), std::make_move_iterator(ignore.begin()), std::make_move_iterator(ignore.end()));
  }
  if (analysis::code_action::kind_requested(request.only, "source.fixAll")) {
    if (auto all = fix_all_action(uri, request.diagnostics, **text, doc_lines)) actions.push_back(std::move(*all));
  }
  if (actions.empty()) co_return json::value(nullptr);
  json::array out;
  out.reserve(actions.size());
  for (auto& action : actions) out.push_back(protocol::sorted_json(std::move(action)));
  co_return json::value(std::move(out));
}

}  // namespace qelvok::lsp::code_action
